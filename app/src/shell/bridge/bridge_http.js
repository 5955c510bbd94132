// orvane-shell-bridge: http
// Calls go to the loopback door with the per-run token; events arrive by long polling. The page
// names itself to the door, so every open page receives its own deliveries.
(() => {
  const shell = window.__ORVANE_SHELL__;
  const key = 'orvane-shell-token';
  const fromAddress = new URLSearchParams(location.search).get('token');
  if (fromAddress) sessionStorage.setItem(key, fromAddress);
  const token = fromAddress || sessionStorage.getItem(key) || '';
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  const headers = { Authorization: 'Bearer ' + token, 'X-Orvane-Page': page };
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));

  shell.transport = async (cmd, args) => {
    const bytes = args instanceof Uint8Array || args instanceof ArrayBuffer;
    const response = await fetch('/ipc/' + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { ...headers, 'Content-Type': bytes ? 'application/octet-stream' : 'application/json' },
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
      const asked = Date.now();
      try {
        const response = await fetch('/ipc-events', { headers });
        if (!response.ok) {
          await pause(1000);
          continue;
        }
        const messages = await response.json();
        for (const m of messages) shell.deliver(m.id, m.payload);
        // An empty answer at once: another page's poll took this one's place. Ask again a little
        // later, so pages over the door's cap take turns instead of pushing each other out.
        if (messages.length === 0 && Date.now() - asked < 1000) await pause(1000);
      } catch (_) {
        await pause(1000);
      }
    }
  })();
})();
