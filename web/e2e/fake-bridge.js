// Injected before the page's scripts in the browser tests: a stand-in for the
// desktop shell's user script. It follows the shell's protocol: a frozen
// window.__ORVEX_IPC__ with `invoke`, and `emit`/`frame` hooks that
// re-dispatch deliveries as "orvex:event" / "orvex:frame" DOM events.
;(() => {
  const calls = []
  let nextEventId = 1
  const detection = {
    steamRoots: ['/home/player/.local/share/Steam'],
    libraries: [],
    candidates: [],
    install: {
      gameDir: '/games/Team Fortress 2',
      tfDir: '/games/Team Fortress 2/tf',
      customDir: '/games/Team Fortress 2/tf/custom',
      patchVersion: '9540000',
      source: 'manual',
    },
    error: null,
    platform: 'linux',
  }
  // While the test keeps this set, reading the detection throws, as a view with a rendering bug would.
  window.__breakRendering = true
  const brittle = {}
  for (const [key, value] of Object.entries(detection)) {
    Object.defineProperty(brittle, key, {
      enumerable: true,
      get() {
        if (key === 'install' && window.__breakRendering) throw new Error('detection could not be read')
        return value
      },
    })
  }
  const answers = {
    detect_game: () => brittle,
    get_settings: () => ({ tf2Path: null, launchOptions: '', concurrency: 4, autoUpdateContent: false, closeToTray: true, siteUrl: 'https://orvex.example', favorites: [] }),
    list_content_packs: () => ({ packs: [], tf2Found: true, offlineReason: null, freeSpace: null }),
    update_status: () => ({ configured: true, currentVersion: '0.1.1', phase: 'idle' }),
    // Its reply is not used: the status comes as "updater://status" events (the test sends them).
    check_for_update: () => null,
    // While the test sets __failReports, the service cannot be reached for reports.
    report_client_error: () => (window.__failReports ? Promise.reject({ code: 'NETWORK', message: 'network error: down' }) : null),
    'plugin:event|listen': () => nextEventId++,
    'plugin:event|unlisten': () => null,
  }
  const ipc = Object.freeze({
    key: 'e2e',
    invoke(cmd, args) {
      calls.push({ cmd, args })
      const answer = answers[cmd]
      return answer ? Promise.resolve(answer(args)) : Promise.reject('Command ' + cmd + ' not allowed by ACL')
    },
    emit(event, payload) {
      window.dispatchEvent(new CustomEvent('orvex:event', { detail: { event, payload } }))
    },
    frame(id, index, payload) {
      window.dispatchEvent(new CustomEvent('orvex:frame', { detail: { id, index, payload } }))
    },
  })
  Object.defineProperty(window, '__ORVEX_IPC__', { value: ipc })
  window.__bridgeCalls = calls
})()
