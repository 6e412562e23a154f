import { Component, type ErrorInfo, type ReactNode } from 'react'
import { Button } from '@/components/ui/button'
import { reportError } from '@/lib/errors/reporter'

interface State {
  error: unknown
  failed: boolean
}

/** Catches anything that throws while rendering and shows this in place of the whole interface. */
export class CrashScreen extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null, failed: false }

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true }
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    reportError(error)
  }

  private retry = () => this.setState({ error: null, failed: false })

  render() {
    if (!this.state.failed) return this.props.children
    return (
      <main role="alert" className="flex h-full flex-col items-center justify-center gap-3 bg-background p-6 text-center text-foreground">
        <h1 className="text-lg font-semibold">Something went wrong</h1>
        <p className="max-w-md text-sm text-muted-foreground">
          Orvex Desktop hit an unexpected error. Your files were not changed.
        </p>
        <div className="flex gap-2">
          <Button onClick={this.retry}>Try again</Button>
          <Button variant="outline" onClick={() => window.location.reload()}>
            Reload
          </Button>
        </div>
      </main>
    )
  }
}
