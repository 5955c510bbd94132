import { describe, expect, it } from 'vitest';
import { control_messages, issue_place, issue_text, message_clashes } from '../../../src/edit/issues_model.js';
import { issue_about_selection, selection_marks } from '../../../src/frame/layout_model.js';

const preset = (extra = {}) => ({ name: '', fader: [], pot: [], key: [], ...extra });
const config = (p, device = {}) => ({ device: { midi_channel: 1, ...device }, preset: [p, ...Array.from({ length: 7 }, () => preset())] });
const fader = (index, extra = {}) => ({ index, enabled: true, channel: 0, ...extra });
const key = (id, mode, extra = {}) => ({ id, mode, channel: 0, behavior: 'momentary', ...extra });

describe('message signatures and clashes', () => {
  it.each([
    ['a fader with its default CC', 'fader', '2', preset(), ['cc:1:17']],
    ['a disabled fader sends nothing but its note zones', 'fader', '1', preset({ fader: [fader(1, { enabled: false, extra: [{ kind: 'zone', mode: 'note', note: 40, channel: 3 }, { cc: 9, channel: 0 }] })] }), ['note:3:40']],
    ['a split pot adds its left CC on its left channel', 'pot', '1', preset({ pot: [{ index: 1, enabled: true, channel: 2, mode: 'split', channel_left: 5 }] }), ['cc:2:20', 'cc:5:21']],
    ['a CC zone gives nothing', 'fader', '1', preset({ fader: [fader(1, { cc: 3, extra: [{ kind: 'zone', mode: 'cc', cc: 4, channel: 0 }] })] }), ['cc:1:3']],
    ['a key with no note plays its default', 'key', 'pad:4:1', preset({ key: [key('pad:4:1', 'note', { channel: 10 })] }), ['note:10:36']],
    ['an unlisted key plays its default on channel 10', 'key', 'fn:1', preset(), ['note:10:52']],
    ['a shift key has no messages', 'key', 'pad:1:1', preset({ key: [key('pad:1:1', 'shift', { extra: [{ mode: 'cc', cc: 3, channel: 0 }] })] }), []],
    ['a program key and its extra note', 'key', 'pad:1:1', preset({ key: [key('pad:1:1', 'program', { extra: [{ mode: 'note', note: 60, channel: 2 }, { mode: 'program', program: 3, channel: 0 }] })] }), ['pc:1:0', 'note:2:60']],
  ])('%s', (_, kind, id, p, signatures) => {
    expect(control_messages(config(p), 1, kind, id)).toEqual(signatures);
  });

  it('marks two faders on CC 7 with the short and the long text', () => {
    const clashes = message_clashes(config(preset({ fader: [fader(1, { cc: 7 }), fader(2, { cc: 7 })] })), 1);
    expect(clashes.get('fader:1')).toEqual({ text: 'CC 7 on channel 1 is sent by 2 controls', short: 'Shares CC 7' });
    expect(clashes.has('fader:2')).toBe(true);
    expect(clashes.has('fader:3')).toBe(false);
  });

  it('joins the texts of a control in two clashes', () => {
    const p = preset({
      fader: [fader(1, { cc: 7, extra: [{ cc: 8, channel: 0 }] }), fader(2, { cc: 7 }), fader(3, { cc: 8 })],
    });
    expect(message_clashes(config(p), 1).get('fader:1').text).toBe('CC 7 on channel 1 is sent by 2 controls; CC 8 on channel 1 is sent by 2 controls');
  });

  it('lets a disabled fader note zone clash with a key on that note', () => {
    const p = preset({ fader: [fader(1, { enabled: false, extra: [{ kind: 'zone', mode: 'note', note: 36, channel: 10 }] })] });
    expect(message_clashes(config(p), 1).get('key:pad:4:1')).toEqual({ text: 'Note 36 on channel 10 is sent by 2 controls', short: 'Shares Note 36' });
  });

  it('keeps the fine half of a 14-bit CC out of its signature', () => {
    const p = preset({ fader: [fader(1, { cc: 1, resolution: '14bit' })], key: [key('pad:1:1', 'cc', { cc: 33 })] });
    expect(message_clashes(config(p), 1).size).toBe(0);
  });
});

describe('issue places and texts', () => {
  const p = preset({
    name: 'Drums',
    fader: [fader(3)],
    pot: [{ index: 2, enabled: true, channel: 0, mode: 'split' }],
    key: [key('pad:1:1', 'note'), key('fn:1', 'note'), key('pad:4:1', 'note'), key('pad:2:2', 'cc', { extra: [{ mode: 'cc', cc: 1, channel: 0 }] })],
  });
  const c = config(p);

  it.each([
    ['osc.send_port', { text: 'Osc' }],
    ['device.name', { text: 'Device' }],
    ['', { text: '' }],
    ['preset[0]', { text: 'Preset 1 Drums', preset: 1 }],
    ['preset[1].name', { text: 'Preset 2', preset: 2 }],
    ['preset[0].fader[0].cc', { text: 'Preset 1 Drums, Fader 3', preset: 1, kind: 'fader', id: '3' }],
    ['preset[0].pot[0].cc_left', { text: 'Preset 1 Drums, Knob 2', preset: 1, kind: 'pot', id: '2' }],
    ['preset[0].key[2].note', { text: 'Preset 1 Drums, Key 1', preset: 1, kind: 'key', id: 'pad:4:1' }],
    ['preset[0].key[9].note', { text: 'Preset 1 Drums', preset: 1 }],
  ])('places %s', (path, place) => {
    expect(issue_place(c, path)).toEqual(place);
  });

  it.each([
    ['`mode = "keyboard"` needs `keystroke`, `text` or `macro`', 'Type a shortcut, text or macro'],
    ['keystroke is empty', 'Type a shortcut, text or macro'],
    ['keyboard text must not be empty without a keystroke', 'Type the text'],
    ['a macro is 1 to 128 characters', 'Type a macro of 1 to 128 characters'],
    ['`mode = "cc"` needs `cc`', 'Choose a CC'],
    ['`mode = "program"` needs `program`', 'Choose a program'],
    ['CC 7 on channel 1 is used by preset[0].fader[0], preset[0].key[3]', 'CC 7 on channel 1 is used by Fader 3, Key 10'],
    ['note 36 on channel 10 is played by pad:4:1, preset[0].key[3].extra[0]', 'Note 36 on channel 10 is played by Key 1, Key 10 message 2'],
    ['14-bit CC 1 sends its LSB on CC 33, which is also used by preset[0].fader[0].extra[1]', '14-bit CC 1 sends its LSB on CC 33, which is also used by Fader 3 message 2'],
    ['`preset[0].pot[0].cc_left` clashes with preset[0].pot[0].cc', 'Knob 2 left clashes with Knob 2'],
    ['preset[0].fader[7] is unknown', 'Preset[0].fader[7] is unknown'],
    ['shift selects no controls', 'Shift selects no controls'],
    ['fn:1 and ch:4 and pad:1:4', 'Key 17 and Key 24 and Key 16'],
  ])('rewrites %s', (message, text) => {
    expect(issue_text(c, message)).toBe(text);
  });
});

describe('issues about the selection', () => {
  const p = preset({ key: [key('pad:1:1', 'note'), key('pad:3:3', 'keyboard')], fader: [fader(2)] });
  const c = config(p);
  it.each([
    ['a warning at the selected key record', { kind: 'key', ids: ['pad:3:3'] }, { path: 'preset[0].key[1].keystroke', message: 'keystroke is empty' }, true],
    ['a warning naming the key id', { kind: 'key', ids: ['pad:4:1'] }, { path: 'preset[0]', message: 'note 36 on channel 10 is played by pad:4:1, pad:1:1' }, true],
    ['a warning about another control', { kind: 'key', ids: ['pad:1:1'] }, { path: 'preset[0].key[1]', message: 'x' }, false],
    ['a fader found by its index', { kind: 'fader', ids: ['2'] }, { path: 'preset[0].fader[0].cc', message: 'x' }, true],
    ['another preset', { kind: 'fader', ids: ['2'] }, { path: 'preset[1].fader[0].cc', message: 'x' }, false],
    ['no selection', null, { path: 'preset[0].fader[0].cc', message: 'x' }, false],
  ])('%s', (_, selection, issue, about) => {
    expect(issue_about_selection(issue, selection_marks(selection, c, 1))).toBe(about);
  });
});
