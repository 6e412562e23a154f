import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '@/test/fake-bridge'
import type { ClientErrorReport } from '@/lib/types'
import { REPORT_LIMIT, installErrorReporting, reportError, resetErrorReporting } from './reporter'

let bridge: FakeBridge
const reports = () =>
  bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'report_client_error').map(([, args]) => args.report as ClientErrorReport)

beforeEach(() => {
  resetErrorReporting()
  bridge = installFakeBridge({ report_client_error: () => null })
})

afterEach(() => {
  removeFakeBridge()
  window.history.replaceState(null, '', '/')
})

describe('reportError', () => {
  it('sends at most five reports per page load, and five more after a reload', () => {
    for (let i = 1; i <= 6; i++) reportError(new Error(`failure ${i}`))
    expect(reports().map((r) => r.message)).toEqual(['failure 1', 'failure 2', 'failure 3', 'failure 4', 'failure 5'])
    expect(REPORT_LIMIT).toBe(5)
    resetErrorReporting()
    reportError(new Error('after reload'))
    expect(reports()).toHaveLength(6)
  })

  it('reports one error object once, but two equal errors twice', () => {
    const once = new Error('same')
    reportError(once)
    reportError(once)
    reportError(new Error('same'))
    expect(reports()).toHaveLength(2)
  })

  it.each([
    ['a plain text', 'socket closed', { message: 'socket closed', name: 'Error' }],
    ['an error without a message', new TypeError(''), { message: 'TypeError', name: 'TypeError' }],
    ['an error with a request id', Object.assign(new Error('bad gateway'), { requestId: 'req-1' }), { message: 'bad gateway', requestId: 'req-1' }],
    ['an error without a request id', new RangeError('out'), { name: 'RangeError', requestId: null }],
  ])('builds the report of %s', (_label, value, expected) => {
    reportError(value)
    const [report] = reports()
    expect(report).toMatchObject(expected)
    expect(typeof report.stack).toBe('string')
  })

  it.each([
    ['#servers', 'servers'],
    ['', '/'],
  ])('takes the route from the hash %j', (hash, route) => {
    window.history.replaceState(null, '', '/' + hash)
    reportError(new Error('x'))
    expect(reports()[0].route).toBe(route)
  })
})

// That a report which cannot be sent leaves no unhandled rejection is checked in a real
// browser (e2e/preview.test.mjs): jsdom fires no "unhandledrejection" for promises at all.

describe('window listeners', () => {
  it('reports uncaught errors and unhandled rejections', () => {
    installErrorReporting(window)
    const error = new Error('uncaught')
    window.dispatchEvent(new ErrorEvent('error', { error, message: 'uncaught' }))
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent
    Object.defineProperty(rejection, 'reason', { value: 'rejected with a text' })
    window.dispatchEvent(rejection)
    expect(reports().map((r) => r.message)).toEqual(['uncaught', 'rejected with a text'])
  })
})
