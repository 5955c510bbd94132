// Page-lifetime choices of the Edit page that other editors set: the previewed LED state of
// selected keys, the shift key whose borrowed labels the drawing shows, and the colour shown
// while a key colour picker is dragged ({state, ids, colour}).
export const edit_view_state = { ledPreview: 'idle', shiftPreview: null, ledOverride: null };
