import * as SwitchPrimitive from '@radix-ui/react-switch'
import { cva, type VariantProps } from 'class-variance-authority'
import type { ComponentProps } from 'react'
import { cn } from '@/lib/utils'

const switchVariants = cva(
  [
    'peer relative inline-flex shrink-0 items-center rounded-full outline-none transition-colors',
    'focus-visible:ring-[3px] focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50',
    'data-[state=checked]:bg-primary data-[state=unchecked]:bg-foreground/45 dark:data-[state=unchecked]:bg-input/80',
    // A larger hit area than the track itself.
    'after:absolute after:-inset-x-3 after:-inset-y-2',
  ],
  {
    variants: { size: { default: 'h-[18.4px] w-8', sm: 'h-3.5 w-6' } },
    defaultVariants: { size: 'default' },
  },
)

const thumbVariants = cva(
  [
    'pointer-events-none block rounded-full bg-background ring-0',
    'transition-transform duration-[350ms] ease-[cubic-bezier(0.34,1.56,0.64,1)]',
    'data-[state=unchecked]:translate-x-px dark:data-[state=checked]:bg-primary-foreground dark:data-[state=unchecked]:bg-foreground',
  ],
  {
    variants: {
      size: {
        default: 'size-4 data-[state=checked]:translate-x-[calc(100%-2px)]',
        sm: 'size-3 data-[state=checked]:translate-x-[calc(100%-2px)]',
      },
    },
    defaultVariants: { size: 'default' },
  },
)

export function Switch({ className, size, ...props }: ComponentProps<typeof SwitchPrimitive.Root> & VariantProps<typeof switchVariants>) {
  return (
    <SwitchPrimitive.Root data-slot="switch" className={cn(switchVariants({ size }), className)} {...props}>
      <SwitchPrimitive.Thumb data-slot="switch-thumb" className={thumbVariants({ size })} />
    </SwitchPrimitive.Root>
  )
}
