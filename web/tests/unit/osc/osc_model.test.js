import { describe, expect, it } from 'vitest';
import {
  binding_groups,
  binding_source_label,
  builtin_rows,
  destination_add,
  destination_options,
  destination_send_line,
  destination_state,
  learned_address,
  listen_options,
  listen_remark,
  main_host_check,
  mismatch_lines,
  osc_address_chars_check,
  osc_host_parse,
  osc_issue_place,
  osc_issues_by_item,
  osc_passcode_check,
  osc_port_check,
  osc_status_text,
  passcode_set,
  prefix_check,
  qlab_passcode_missing,
  target_delete_message,
  target_host_set,
  target_name_check,
  target_rename,
  target_users,
  template_address_check,
  template_arg_form,
  template_form_set,
  value_format_retire,
} from '../../../src/osc/osc_model.js';

describe('typed hosts and ports', () => {
  it.each([
    ['osc.udp://10.0.0.5:8000/x', { host: '10.0.0.5', port: 8000, error: null }],
    ['OSC.UDP://studio-mac.local/cue', { host: 'studio-mac.local', port: null, error: null }],
    ['  192.168.1.20  ', { host: '192.168.1.20', port: null, error: null }],
    ['１９２．１６８．１．２０：９０００', { host: '192.168.1.20', port: 9000, error: null }],
    ['10。0。0。1', { host: '10.0.0.1', port: null, error: null }],
    ['[::1]', { host: null, port: null, error: 'Use an IPv4 address' }],
    ['fe80::1', { host: null, port: null, error: 'Use an IPv4 address' }],
    ['10.0.0.256', { host: null, port: null, error: 'Not an IP address' }],
    ['10.0.0', { host: null, port: null, error: 'Not an IP address' }],
    ['10..0.1', { host: null, port: null, error: 'Not an IP address' }],
    ['', { host: null, port: null, error: 'Host name or IP' }],
    ['osc.udp://', { host: null, port: null, error: 'Host name or IP' }],
    [':9000', { host: null, port: null, error: 'Host name or IP' }],
    ['my host', { host: null, port: null, error: 'Host name or IP' }],
    ['höst', { host: null, port: null, error: 'Host name or IP' }],
    ['host:0', { host: null, port: null, error: '1 to 65535' }],
    ['host:65536', { host: null, port: null, error: '1 to 65535' }],
    ['host:90a', { host: null, port: null, error: '1 to 65535' }],
  ])('%s', (text, out) => {
    expect(osc_host_parse(text)).toEqual(out);
  });

  it.each([
    ['9000', null], ['１２３４', null], ['65535', null], ['0', '1 to 65535'], ['70000', '1 to 65535'], ['', '1 to 65535'], ['90 00', '1 to 65535'],
  ])('port %s', (text, error) => {
    expect(osc_port_check(text)).toBe(error);
  });

  it.each([['', null], ['1234', null], ['１２３４', null], ['123', '4 digits'], ['12345', '4 digits'], ['12a4', '4 digits']])('passcode %s', (text, error) => {
    expect(osc_passcode_check(text)).toBe(error);
  });

  it('refuses a main host whose port is the receive port, and takes one that differs', () => {
    expect(main_host_check('127.0.0.1:9001', 9001)).toBe('Must differ from receive port');
    expect(main_host_check('127.0.0.1:9002', 9001)).toBeNull();
    expect(main_host_check('[::1]:9002', 9001)).toBe('Use an IPv4 address');
  });
});

describe('address checks', () => {
  it.each([
    ['/cue/1/go', null],
    ['/cué', 'ASCII only'],
    ['/a b', 'No spaces'],
    ['/a#b', 'No # or , in an address'],
    ['/a,b', 'No # or , in an address'],
    ['/a//b', 'No // in an address'],
  ])('characters of %s', (text, error) => {
    expect(osc_address_chars_check(text)).toBe(error);
  });

  it.each([
    ['{prefix}/fader/{n}', null],
    ['/pad/{row}/{col}/{device}', null],
    ['fader/{n}', 'Starts with / or {prefix}'],
    ['/fader/{value}', '{value} is not a placeholder'],
    ['/fader/{n}/{x}{y}', '{x} is not a placeholder'],
    ['/fader/{n', '{n is not a placeholder'],
    ['/fader/ {n}', 'No spaces'],
  ])('template address %s', (text, error) => {
    expect(template_address_check(text)).toBe(error);
  });

  it.each([
    ['', null], ['/orvane', null], ['/stage-1/deck_b', null], ['orvane', 'Starts with /'], ['/', 'Leave off the / at the end'], ['/orvane/', 'Leave off the / at the end'], ['/or vane', 'Letters, digits, / _ -'],
  ])('prefix %j', (text, error) => {
    expect(prefix_check(text)).toBe(error);
  });
});

const mapping = () => ({
  schema_version: 1,
  output: { value_format: 'float' },
  receive: {},
  target: [
    { name: 'QLab', host: '127.0.0.1', port: 53000 },
    { name: 'VRChat', host: '127.0.0.1', port: 9000 },
  ],
  template: [
    { kind: 'fader', enabled: true, address: '{prefix}/fader/{n}', args: [{ value: 'float' }], min: 0, max: 1, target: 'QLab' },
    { kind: 'pad', enabled: true, address: '{prefix}/pad/{n}', args: [{ value: 'float' }], target: '' },
    { kind: 'softkey', enabled: true, address: '{prefix}/softkey/{n}', args: [] },
    { kind: 'pot', enabled: false, address: '{prefix}/pot/{n}', args: [{ value: 'int' }], target: 'QLab' },
    { kind: 'fader', enabled: true, address: '/second', args: [] },
  ],
  binding: [
    { source: 'key:pad:1:1', address: '/go', target: 'QLab', enabled: true, preset: 2 },
    { source: 'fader:2', address: '/vol', target: '', enabled: true },
    { source: 'softkey:1', address: '/sk', target: 'VRChat', enabled: true },
    { source: 'pot:1', address: '', target: 'QLab', enabled: false },
    { source: 'fader:1', address: '/f1', target: 'QLab', enabled: true },
  ],
});

describe('destinations', () => {
  it('offers the main destination, every target, and a missing current name', () => {
    expect(destination_options(mapping().target, '')).toEqual([['', 'Main'], ['QLab', 'QLab'], ['VRChat', 'VRChat']]);
    expect(destination_options(mapping().target, 'Gone').at(-1)).toEqual(['Gone', 'Gone (missing)']);
  });

  it.each([
    ['no entry', { running: true, targets: [] }, { state: 'none', lit: false }],
    ['a good send while running', { running: true, targets: [{ name: 'QLab', at_ms: 1 }] }, { state: 'ok', lit: true }],
    ['a good send while stopped', { running: false, targets: [{ name: 'QLab', at_ms: 1 }] }, { state: 'ok', lit: false }],
    ['a failed send', { running: true, targets: [{ name: 'QLab', error: 'no route' }] }, { state: 'error', lit: false }],
    ['a wrong passcode', { running: true, targets: [{ name: 'QLab', connect: 'wrong_passcode' }] }, { state: 'error', lit: false }],
    ['a refused connection', { running: true, targets: [{ name: 'QLab', connect: 'failed' }] }, { state: 'error', lit: false }],
  ])('dot: %s', (_, report, out) => {
    expect(destination_state(report, 'QLab')).toEqual(out);
  });

  it.each([
    [null, [{ text: 'Nothing sent yet', error: false }]],
    [{ at_ms: 5, error: 'host unreachable' }, [{ text: 'Failed 12:34:56: host unreachable', error: true }]],
    [{ at_ms: 5 }, [{ text: 'Sent 12:34:56', error: false }]],
    [{ at_ms: 5, connect: 'accepted' }, [{ text: 'Sent 12:34:56', error: false }, { text: 'Passcode accepted', error: false }]],
    [{ at_ms: 5, connect: 'wrong_passcode' }, [{ text: 'Sent 12:34:56', error: false }, { text: 'Wrong passcode', error: true }]],
    [{ at_ms: 5, connect: 'failed' }, [{ text: 'Sent 12:34:56', error: false }, { text: 'QLab refused the connection', error: true }]],
  ])('send line of %j', (entry, out) => {
    expect(destination_send_line(entry, () => '12:34:56')).toEqual(out);
  });

  it.each([
    ['a bridge error', { enabled: true }, { error: 'port taken', running: false }, 'Stopped. port taken'],
    ['OSC off', { enabled: false }, { running: false }, 'Off'],
    ['running with targets', { enabled: true }, { running: true }, 'Sending to 3 destinations from Stage'],
    ['idle', { enabled: true }, { running: false }, 'Stage idle'],
  ])('status: %s', (_, osc, report, text) => {
    expect(osc_status_text({ osc }, mapping(), report, 'Stage')).toBe(text);
  });

  it('says "Sending from" with the main destination alone', () => {
    expect(osc_status_text({ osc: { enabled: true } }, { target: [] }, { running: true }, 'Stage')).toBe('Sending from Stage');
  });

  it('asks a QLab destination for its passcode only while OSC is on and none is set', () => {
    const [qlab, vrchat] = mapping().target;
    expect(qlab_passcode_missing(qlab, true)).toBe(true);
    expect(qlab_passcode_missing(qlab, false)).toBe(false);
    expect(qlab_passcode_missing({ ...qlab, passcode: '1234' }, true)).toBe(false);
    expect(qlab_passcode_missing(vrchat, true)).toBe(false);
    expect(qlab_passcode_missing({ name: 'my qlab box', port: 7000 }, true)).toBe(true);
  });

  it('stores a typed target host bare with its port, and a folded passcode', () => {
    const t = { name: 'x', host: '127.0.0.1', port: 7000 };
    expect(target_host_set(t, 'osc.udp://10.0.0.5:8000/x')).toBe(true);
    expect(t).toMatchObject({ host: '10.0.0.5', port: 8000 });
    expect(target_host_set(t, '[::1]')).toBe(false);
    passcode_set(t, ' １２３４ ');
    expect(t.passcode).toBe('1234');
    passcode_set(t, '');
    expect('passcode' in t).toBe(false);
  });

  it('checks names, and renames every message of a target in one change', () => {
    const m = mapping();
    expect(target_name_check('  ', m.target, 0)).toBe('Name needed');
    expect(target_name_check('VRChat', m.target, 0)).toBe('Another destination has this name');
    expect(target_name_check('QLab', m.target, 0)).toBeNull();
    target_rename(m, 0, ' Cues ');
    expect(m.target[0].name).toBe('Cues');
    expect(m.binding.filter((b) => b.target === 'Cues')).toHaveLength(3);
    expect(m.template.filter((t) => t.target === 'Cues')).toHaveLength(2);
    expect(target_users(m, 'Cues')).toBe(5);
  });

  it('words the delete question by count', () => {
    expect(target_delete_message('QLab', 1)).toBe('1 message sends to QLab. It stops sending if QLab is deleted.');
    expect(target_delete_message('QLab', 4)).toBe('4 messages send to QLab. They stop sending if QLab is deleted.');
  });

  it('adds a numbered target on port 7000', () => {
    const m = mapping();
    expect(destination_add(m)).toBe(2);
    expect(m.target[2]).toEqual({ name: 'target 3', host: '127.0.0.1', port: 7000, bundle: false });
    const empty = {};
    expect(destination_add(empty)).toBe(0);
    expect(empty.target[0].name).toBe('target 1');
  });
});

describe('built-in addresses', () => {
  it('lists the first template of each kind in the table order, without the softkey', () => {
    expect(builtin_rows(mapping()).map((r) => [r.kind, r.index])).toEqual([['fader', 0], ['pot', 3], ['pad', 1]]);
  });

  it.each([
    [{ args: [{ value: 'float' }] }, 'float', 'float'],
    [{ args: [{ value: 'float' }] }, 'int7', 'int7'],
    [{ args: [{ value: 'float' }] }, 'raw14', 'raw14'],
    [{ args: [{ value: 'int' }] }, 'int7', 'int'],
    [{ args: [] }, 'float', 'none'],
    [{ args: [{ const_int: 3 }] }, 'float', 'none'],
  ])('form of %j under %s', (template, format, form) => {
    expect(template_arg_form(template, format)).toBe(form);
  });

  it('retires an int7 output format into every template value argument', () => {
    const m = mapping();
    m.output.value_format = 'int7';
    value_format_retire(m);
    expect(m.output.value_format).toBe('float');
    expect(m.template.map((t) => t.args[0] ?? null)).toEqual([{ value: 'int7' }, { value: 'int7' }, null, { value: 'int' }, null]);
  });

  it('sets a form as one argument, or none', () => {
    const t = { args: [{ value: 'float' }, { const_int: 1 }] };
    template_form_set(t, 'bool');
    expect(t.args).toEqual([{ value: 'bool' }]);
    template_form_set(t, 'none');
    expect(t.args).toEqual([]);
  });
});

describe('receiving', () => {
  it('labels listen choices, and a current address that is not here', () => {
    expect(listen_options('all', [], false)).toEqual([['all', 'All networks'], ['localhost', 'This computer']]);
    expect(listen_options('10.0.0.9', [], false).at(-1)).toEqual(['10.0.0.9', '10.0.0.9']);
    expect(listen_options('10.0.0.9', [{ address: '10.0.0.2', interface: 'eth0' }], true).slice(2)).toEqual([
      ['10.0.0.2', '10.0.0.2  eth0'],
      ['10.0.0.9', '10.0.0.9 (not on this computer)'],
    ]);
  });

  it.each([
    ['localhost', { osc: { host: '127.0.0.1' } }, [{ host: '10.0.0.5' }], { error: 'Sending to 10.0.0.5 needs All networks' }],
    ['localhost', { osc: { host: 'localhost' } }, [{ host: '::1' }, { host: '' }], null],
    ['all', { osc: { host: '10.0.0.5' } }, [], { note: 'Devices on your network can set the lights and display' }],
  ])('listen %s remark', (listen, config, targets, out) => {
    expect(listen_remark(listen, config, targets)).toEqual(out);
  });

  it('explains units set to another port or prefix', () => {
    const report = { port: 9001, mismatched: [{ unit: 'Deck B', recv_port: 9100, prefix: '/orvane' }, { unit: 'Deck C', recv_port: 9001, prefix: '' }] };
    expect(mismatch_lines(report, { osc: { prefix: '/show' } })).toEqual(['Deck B set to port 9100, receiving on 9001', 'Deck C set to No prefix, reading /show']);
  });

  it.each([
    [['  /cue/3/go 1', '/later'], '/cue/3/go'],
    [['ping', 'x /no', '/lights/7 f 0.5'], '/lights/7'],
    [['nothing here'], null],
    [[], null],
  ])('learns from %j', (lines, address) => {
    expect(learned_address(lines)).toBe(address);
  });
});

describe('every message', () => {
  it.each([['fader:3', 'Fader 3'], ['pot:2', 'Knob 2'], ['softkey:1', 'Config button 1'], ['key:pad:1:1', 'Key 13'], ['key:fn:2', 'Key 18'], ['key:ch:4', 'Key 24']])('%s reads %s', (source, label) => {
    expect(binding_source_label(source)).toBe(label);
  });

  it('orders by control and groups by preset with headings', () => {
    const m = mapping();
    const config = { preset: [{ name: 'Intro' }, { name: 'Show' }] };
    const groups = binding_groups(m, config, { faders: 4, pots: 4 });
    expect(groups.map((g) => [g.heading, g.rows.map((r) => r.index)])).toEqual([
      ['Every preset', [4, 1, 3, 2]],
      ['Preset 2, Show', [0]],
    ]);
  });

  it('shows no heading for a single group of every preset', () => {
    const m = { binding: [{ source: 'fader:1' }, { source: 'key:pad:4:1' }] };
    expect(binding_groups(m, null, { faders: 4, pots: 4 })).toEqual([{ preset: 0, heading: null, rows: [{ binding: m.binding[0], index: 0 }, { binding: m.binding[1], index: 1 }] }]);
  });
});

describe('mapping issues', () => {
  it('gathers the messages of an item', () => {
    const errors = [
      { rule: 'M05', path: 'binding[1].target', message: 'no target named `X`' },
      { rule: 'M04', path: 'binding[1].address', message: 'an OSC address holds no spaces' },
      { rule: 'M13', path: 'receive.listen', message: 'listen must be `all`, `localhost` or an IPv4 address' },
    ];
    expect(osc_issues_by_item(errors)).toEqual({
      'binding[1]': 'no target named `X`; an OSC address holds no spaces',
      'receive.listen': 'listen must be `all`, `localhost` or an IPv4 address',
    });
  });

  it.each([
    ['binding[1].address', 'Fader 2 /vol'],
    ['binding[9].address', 'binding[9].address'],
    ['target[1].port', 'Destination VRChat'],
    ['target[7].name', 'Destination 8'],
    ['template[2].address', 'Built-in Config button'],
    ['template[3].addresses.pot:1', 'Built-in Knob'],
    ['feedback[0].key', 'Receive /lights'],
    ['receive.listen', 'Receive'],
    ['output.rate_hz', 'Output'],
    ['schema_version', 'schema_version'],
  ])('%s is placed at %s', (path, place) => {
    const m = { ...mapping(), feedback: [{ address: ' /lights ' }] };
    expect(osc_issue_place(path, m)).toBe(place);
  });
});
