import { fireEvent, render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { StatusDot } from './StatusDot'
import { Button } from './ui/button'

describe('Button', () => {
  it('stays focusable while disabled but ignores presses', () => {
    const onClick = vi.fn()
    render(
      <Button disabled onClick={onClick}>
        Restart to update
      </Button>,
    )
    const button = screen.getByRole('button', { name: 'Restart to update' })
    expect(button.getAttribute('aria-disabled')).toBe('true')
    expect(button.hasAttribute('disabled')).toBe(false)
    button.focus()
    expect(document.activeElement).toBe(button)
    fireEvent.click(button)
    expect(onClick).not.toHaveBeenCalled()
  })

  it('presses through when enabled', () => {
    const onClick = vi.fn()
    render(<Button onClick={onClick}>Later</Button>)
    fireEvent.click(screen.getByRole('button', { name: 'Later' }))
    expect(onClick).toHaveBeenCalledOnce()
  })
})

describe('StatusDot', () => {
  it.each([
    ['ok', 'bg-success'],
    ['warn', 'bg-warning'],
    ['err', 'bg-destructive'],
    ['off', 'bg-muted-foreground/40'],
  ] as const)('%s is drawn in %s and hidden from screen readers', (tone, colour) => {
    const { container } = render(<StatusDot tone={tone} />)
    const dot = container.firstElementChild as HTMLElement
    expect(dot.className).toContain(colour)
    expect(dot.getAttribute('aria-hidden')).toBe('true')
  })
})
