// Page-lifetime choices of the Edit page that other editors set: the previewed LED state of
// selected keys, the shift key whose borrowed labels the drawing shows, and the colour shown
// while a key colour picker is dragged ({state, ids, colour}).
export const edit_view_state = { ledPreview: 'idle', shiftPreview: null, ledOverride: null };

// The drawing of the unit ({key, shape, handle}; built by the Edit page), kept from one redraw to
// the next while what it shows keeps its shape, and the repaints of one part of it that need no
// rebuild.
export const kept_drawing = { key: null, shape: null, handle: null };

// Repaints only the key colours of the kept drawing (the light preview's frames).
export function drawing_leds_set(colours) {
  if (!kept_drawing.handle?.root.isConnected) return false;
  kept_drawing.handle.set_live({ ledColors: colours });
  return true;
}

// Repaints only the display of the kept drawing (its path of lit pixels).
export function drawing_display_set(path) {
  if (!kept_drawing.handle?.root.isConnected) return false;
  kept_drawing.handle.set_live({ oledPath: path });
  return true;
}
