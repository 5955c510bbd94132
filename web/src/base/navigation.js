// Moving between pages and sheets.
import { page_state } from './state.js';
import { clear_passing_notice } from './notices.js';
import { request_redraw } from './redraw.js';

export function show_page(page, preset) {
  page_state.page = page;
  if (preset !== undefined && preset !== null) page_state.editingPreset = preset;
  clear_passing_notice();
  request_redraw();
}

// Keeps the address fragment in step: only the licences sheet has an address of its own.
export function open_sheet(name) {
  page_state.sheet = name;
  const url = new URL(window.location.href);
  if (name === 'licenses') url.hash = '#licenses';
  else if (url.hash === '#licenses') url.hash = '';
  if (url.href !== window.location.href) window.history.replaceState(null, '', url.href);
  request_redraw();
}
