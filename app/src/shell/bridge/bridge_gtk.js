// orvane-shell-bridge: gtk
// Calls go to the window's script message handler, which answers each one.
(() => {
  const shell = window.__ORVANE_SHELL__;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane;
  if (!handler) return;
  shell.door = 'window';
  shell.transport = async (cmd, args) => {
    const bytes = args instanceof Uint8Array || args instanceof ArrayBuffer;
    const payload = bytes ? { bytes: Array.from(new Uint8Array(args)) } : { args: args ?? {} };
    const reply = await handler.postMessage(JSON.stringify({ cmd, ...payload }));
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.value;
  };
})();
