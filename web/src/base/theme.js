// The colour theme: dark by default, light by preference or, for "system", by the system's.
import { theme_read } from './widgets_model.js';

const KEY = 'orvane-yarro.theme';

export function theme_preference() {
  try {
    return theme_read(globalThis.localStorage?.getItem(KEY));
  } catch {
    return 'system';
  }
}

export function theme_apply(pref = theme_preference()) {
  const root = document.documentElement;
  if (pref === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', pref);
}

export function theme_set(pref) {
  try {
    globalThis.localStorage?.setItem(KEY, pref);
  } catch {
    // the choice holds for this run only
  }
  theme_apply(theme_read(pref));
}
