// Asks the desktop program for the TF2 detection while the main script is still on its
// way. The detection is the first thing the window shows from the program; asked here,
// its answer is usually back before the first render, which then shows it at once
// instead of waiting for the render to mount the status line and ask. The main script
// takes this call over (src/app/startup.ts), so the program still sees one detection.
// Nothing happens outside the desktop shell.
(function () {
  var ipc = window.__ORVEX_IPC__;
  if (!ipc || typeof ipc.invoke !== 'function') return;
  var call = { settled: false, ok: false, value: undefined, promise: undefined };
  try {
    call.promise = Promise.resolve(ipc.invoke('detect_game', {}));
  } catch (error) {
    call.promise = Promise.reject(error);
  }
  call.promise.then(
    function (value) {
      call.settled = true;
      call.ok = true;
      call.value = value;
    },
    function () {
      call.settled = true;
    },
  );
  Object.defineProperty(window, '__ORVEX_EARLY_DETECTION__', { value: call, configurable: true });
})();
