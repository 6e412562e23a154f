// The desktop tests' page: exercises the bridge and reports what happened by starring
// servers, which the test reads back from settings.json.
const ipc = window.__ORVEX_IPC__
const report = (address, name) => ipc.invoke('toggle_favorite', { address, name })
const status = (text) => { document.getElementById('status').textContent = text }

async function expectRefusal(call, text) {
  try {
    await call()
    return 'accepted'
  } catch (error) {
    return error === text ? 'refused' : 'other:' + String(error).slice(0, 20)
  }
}

// A call that carries a wrong key, sent the way the page's own bridge object sends one.
function callWithKey(key, cmd) {
  return new Promise((resolve, reject) => {
    const id = 1e9 + Math.floor(Math.random() * 1e6)
    window.addEventListener('orvex:bridge-reply', function onReply(e) {
      const r = JSON.parse(e.detail)
      if (r.id !== id) return
      window.removeEventListener('orvex:bridge-reply', onReply)
      r.reply.ok ? resolve(r.reply.value) : reject(r.reply.error)
    })
    window.dispatchEvent(new CustomEvent('orvex:bridge-call', { detail: JSON.stringify({ id, key, cmd, args: {} }) }))
  })
}

// Arguments nested far past any real call: the bridge must answer, with a refusal.
function deepArguments() {
  let deep = 1
  for (let i = 0; i < 20000; i++) deep = [deep]
  return Promise.race([
    expectRefusal(() => ipc.invoke('get_settings', { deep }), 'invalid bridge message'),
    new Promise((resolve) => setTimeout(() => resolve('unanswered'), 10000)),
  ])
}

function foreignFrame() {
  return new Promise((resolve) => {
    window.addEventListener('message', (e) => { if (e.data && e.data.foreign) resolve(e.data.foreign) })
    const frame = document.createElement('iframe')
    frame.setAttribute('sandbox', 'allow-scripts')
    frame.srcdoc = document.getElementById('foreign-frame').innerHTML
    frame.onload = () => frame.contentWindow.postMessage({ key: ipc.key }, '*')
    document.body.appendChild(frame)
  })
}

async function main() {
  const results = []
  const info = await ipc.invoke('app_info', {})
  results.push('app_info=' + info.version)
  results.push('emit=' + await expectRefusal(() => ipc.invoke('plugin:event|emit', { event: 'auth://changed', payload: true }),
    'Command plugin:event|emit not allowed by ACL'))
  results.push('key=' + await expectRefusal(() => callWithKey('0'.repeat(64), 'app_info'), 'Command app_info not allowed by ACL'))
  results.push('foreign=' + await foreignFrame())
  results.push('deep=' + await deepArguments())

  window.addEventListener('orvex:event', (e) => {
    if (e.detail.event !== 'deep-link://new-url') return
    const links = e.detail.payload
    report('127.0.0.1:2', 'event ' + links.length + ' ' + String(links[0]).slice(0, 40))
  })
  await ipc.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' }, handler: 1 })
  status(results.join(' '))
  await report('127.0.0.1:1', results.join(' '))
  // The test asks for more through the settings it starts the program with.
  const settings = await ipc.invoke('get_settings', {})
  if (settings.siteUrl.startsWith('http://127.0.0.1:')) await report('127.0.0.1:3', await streamFrames())
  if (settings.launchOptions === '+quit') await ipc.invoke('quit_app', {})
}

// Reads the service's live stream through a channel: frames must arrive whole, in order.
function streamFrames() {
  return new Promise((resolve) => {
    const frames = []
    let reply
    const finish = () => {
      const texts = frames.filter((f) => f.kind === 'text').map((f) => f.text).join('')
      if (!reply || !texts.includes('data: three')) return
      resolve('frames ' + frames[0].kind + ' status=' + reply.status + ' ' + texts.replace(/\n/g, '|'))
    }
    let next = 0
    window.addEventListener('orvex:frame', (e) => {
      if (e.detail.id !== 5) return
      if (e.detail.index !== next++) resolve('frames out of order')
      frames.push(e.detail.payload)
      finish()
    })
    ipc.invoke('live_stream', { id: 1, onFrame: { __channel__: 5 } }).then((r) => { reply = r; finish() },
      (error) => resolve('live_stream failed ' + JSON.stringify(error)))
  })
}

main().catch((error) => {
  status('failed: ' + String(error))
  report('127.0.0.1:9', 'failed ' + String(error && error.message ? error.message : error).slice(0, 60))
})
