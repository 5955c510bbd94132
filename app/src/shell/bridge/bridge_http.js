// orvane-shell-bridge: http
// Calls go to the loopback door with the per-run token; events arrive by long polling.
(() => {
  const shell = window.__ORVANE_SHELL__;
  const key = 'orvane-shell-token';
  const fromAddress = new URLSearchParams(location.search).get('token');
  if (fromAddress) sessionStorage.setItem(key, fromAddress);
  const token = fromAddress || sessionStorage.getItem(key) || '';
  const auth = { Authorization: 'Bearer ' + token };
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));

  shell.transport = async (cmd, args) => {
    const bytes = args instanceof Uint8Array || args instanceof ArrayBuffer;
    const response = await fetch('/ipc/' + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { ...auth, 'Content-Type': bytes ? 'application/octet-stream' : 'application/json' },
      body: bytes ? args : JSON.stringify(args ?? {}),
    });
    const text = await response.text();
    let value = text;
    try {
      value = JSON.parse(text);
    } catch (_) {
      // not JSON: the text itself is the answer
    }
    if (response.ok) return value;
    throw value;
  };

  (async () => {
    for (;;) {
      try {
        const response = await fetch('/ipc-events', { headers: auth });
        if (!response.ok) {
          await pause(1000);
          continue;
        }
        for (const m of await response.json()) shell.deliver(m.id, m.payload);
      } catch (_) {
        await pause(1000);
      }
    }
  })();
})();
