import { Slot } from '@radix-ui/react-slot'
import { cva, type VariantProps } from 'class-variance-authority'
import { forwardRef, type ButtonHTMLAttributes, type MouseEvent } from 'react'
import { withClasses } from '@/lib/utils'

export const buttonVariants = cva(
  [
    'inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap text-sm font-medium outline-none select-none',
    'transition-[color,background-color,box-shadow,opacity,transform] focus-visible:ring-[3px] focus-visible:ring-ring',
    'active:not-aria-[haspopup]:translate-y-px aria-disabled:pointer-events-none aria-disabled:opacity-50',
    "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
  ],
  {
    variants: {
      variant: {
        default: 'bg-primary text-primary-foreground hover:bg-primary/80',
        destructive:
          'bg-destructive/10 text-destructive hover:bg-destructive/20 dark:bg-destructive/20 dark:hover:bg-destructive/30',
        ghost: 'hover:bg-muted',
        link: 'text-primary underline-offset-4 hover:underline',
        outline: 'bg-tint hover:bg-tint-strong',
        secondary: 'bg-secondary text-secondary-foreground hover:bg-secondary/80',
      },
      size: {
        default: 'h-8 px-3',
        lg: 'h-9 px-4',
        sm: 'h-7 px-2.5 text-[0.8rem]',
        xs: 'h-6 px-2 text-xs',
        icon: 'size-8',
        'icon-lg': 'size-9',
        'icon-sm': 'size-7',
        'icon-xs': 'size-6',
      },
      shape: {
        default: 'rounded-lg',
        round: 'rounded-full',
      },
    },
    defaultVariants: { variant: 'default', size: 'default', shape: 'default' },
  },
)

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement>, VariantProps<typeof buttonVariants> {
  asChild?: boolean
}

/**
 * A disabled button stays focusable (it is marked aria-disabled rather than
 * disabled), so keyboard users do not lose their place; presses are ignored.
 */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { className, variant, size, shape, asChild = false, disabled, onClick, type, ...props },
  ref,
) {
  const Comp = asChild ? Slot : 'button'
  const handleClick = (event: MouseEvent<HTMLButtonElement>) => {
    if (disabled) {
      event.preventDefault()
      event.stopPropagation()
      return
    }
    onClick?.(event)
  }
  return (
    <Comp
      ref={ref}
      data-slot="button"
      type={asChild ? type : (type ?? 'button')}
      aria-disabled={disabled || undefined}
      data-disabled={disabled ? '' : undefined}
      className={withClasses(buttonVariants({ variant, size, shape }), className)}
      onClick={handleClick}
      {...props}
    />
  )
})
