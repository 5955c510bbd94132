// orvane-shell-bridge: common
// The page's bridge object. The page is inside the application exactly when this object exists at
// start. A front door's own script supplies `transport` (how a call reaches the program).
(() => {
  const callbacks = new Map();
  let nextId = 1;
  const shell = {
    transport: null,
    invoke(cmd, args = {}, options = {}) {
      if (!shell.transport) return Promise.reject('the shell bridge is not connected');
      return shell.transport(cmd, args, options);
    },
    transformCallback(fn, once = false) {
      const id = nextId++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    deliver(id, payload) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(payload);
    },
  };
  Object.defineProperty(window, '__ORVANE_SHELL__', { value: shell, writable: false, configurable: false });
})();
