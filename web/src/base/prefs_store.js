// The page's own preferences in the web view's local storage. A read that fails counts as
// nothing stored; a write that fails is lost.
export function page_pref_read(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function page_pref_write(key, text) {
  try {
    globalThis.localStorage?.setItem(key, text);
  } catch {
    // the preference lasts until the page reloads, if at all
  }
}

// The stored keys, or null when storage cannot be read.
export function page_pref_keys() {
  try {
    const s = globalThis.localStorage;
    if (!s) return null;
    return Array.from({ length: s.length }, (_, i) => s.key(i));
  } catch {
    return null;
  }
}

export function bench_enabled() {
  return page_pref_read('orvane-yarro.bench') === '1';
}
