// The "Light for all keys" tab of the preset box: the preset's background light, its key-press
// effect, the steps of a sequence, the formula field, and buttons that pick groups of keys for
// the key editor. Every change is one configuration edit of the edited preset.
import { page_state } from '../base/state.js';
import { config_edit } from '../base/edits.js';
import { select_controls } from '../base/selection.js';
import { page_text } from '../base/texts.js';
import { key_ids } from '../base/keys.js';
import { preset_for_edit, preset_or_default } from '../base/assignments.js';
import { FORMULA_EXAMPLES, FORMULA_MAX, formula_problem } from './formula_model.js';
import { SHOWCASE } from './light_preview.js';
import {
  CLOCK_KINDS,
  DIRECTIONS,
  LIGHT_BOUNDS,
  SCENE_KINDS,
  SCENE_MAX,
  ambient_kinds_offered,
  clock_set,
  formula_write,
  light_record_write,
  scene_step_added,
  scene_swap,
  scene_write,
} from '../base/light_model.js';
import { action_button, colour_field, dropdown, element, field_row, fields_group, layer_switch, on_off_switch, section, unit_int_field, validated_text_field } from '../base/widgets.js';

// Page memory: the kinds switching a light on takes, and the formula being typed.
const remembered = { effect: 'ripple', ambient: 'rainbow' };
export const typed_formula = { text: null, preset: null };
let typed_listener = null;
// The preview follows the typed formula without a redraw of the field being typed in.
export function on_typed_formula(fn) {
  typed_listener = fn;
}

export function typed_formula_set(text) {
  const next = text === null ? { text: null, preset: null } : { text, preset: page_state.editingPreset };
  if (next.text === typed_formula.text && next.preset === typed_formula.preset) return;
  Object.assign(typed_formula, next);
  typed_listener?.();
}

// The formula the preview uses for a preset: the typed one while there is one for it.
export function formula_for_preview(n, stored) {
  return typed_formula.text !== null && typed_formula.preset === n ? typed_formula.text : stored;
}

const current_preset = () => preset_or_default(page_state.config?.preset, page_state.editingPreset);

function light_write(field, change) {
  config_edit((c) => light_record_write(preset_for_edit(c, page_state.editingPreset), field, change));
}

function scenes_write(change) {
  config_edit((c) => scene_write(preset_for_edit(c, page_state.editingPreset), change));
}

function number_row(label_key, record, field, write) {
  const [def, min, max, unit] = LIGHT_BOUNDS[field];
  return field_row(page_text(label_key), [unit_int_field(record[field] ?? def, min, max, unit, (v) => write((r) => {
    r[field] = v;
  }))]);
}

function colour_row(label_key, record, field, fallback, write, disabled = false) {
  const f = colour_field(record[field] ?? fallback, (c) => write((r) => {
    r[field] = c;
  }), { label: page_text(label_key) });
  return field_row(page_text(label_key), [disabled ? fields_group(true, [f]) : f]);
}

export function clock_row_build(beats, change) {
  const on = beats !== null && beats !== undefined;
  const [, min, max] = LIGHT_BOUNDS.period_beats;
  return field_row(page_text('ambient.clock'), [
    on_off_switch(on, (v) => change((r) => clock_set(r, v))),
    fields_group(!on, [unit_int_field(beats ?? 4, min, max, page_text('ambient.beats'), (v) => change((r) => {
      r.period_beats = v;
    }))]),
  ]);
}

function direction_row(record, kind, write) {
  const list = kind === 'scan' ? DIRECTIONS.slice(0, 4) : DIRECTIONS;
  return field_row(page_text('ambient.direction'), [
    layer_switch(record.direction ?? 'up', list.map((d) => [d, page_text(`ambient.direction.${d}`)]), (v) => write((r) => {
      r.direction = v;
    })),
  ]);
}

function length_row(record, kind, write) {
  const key = { rainbow: 'ambient.length', wave: 'ambient.length', scan: 'ambient.width', comet: 'ambient.tail' }[kind];
  return key ? number_row(key, record, 'length', write) : null;
}

// The rows of one pattern (a background or a scene step).
function pattern_rows(body, record, kind, write, { step = false } = {}) {
  const second = kind === 'sparkle' ? 'ambient.color2.sparkle' : 'ambient.color2';
  const colours = step ? !['cycle', 'rainbow'].includes(kind) : ['solid', 'code', 'breathe', 'wave', 'scan', 'sparkle', 'comet'].includes(kind);
  const base = step ? !['solid', 'cycle', 'rainbow'].includes(kind) : ['code', 'breathe', 'wave', 'scan', 'sparkle', 'comet'].includes(kind);
  if (colours) body.append(colour_row('ambient.color', record, 'color', '#FFFFFF', write));
  if (base) body.append(colour_row(second, record, 'color2', '#000000', write));
  if (kind === 'code' && !step) {
    body.append(formula_field_build(record));
    return;
  }
  if (kind === 'solid' || kind === 'code') return;
  body.append(number_row(kind === 'showcase' ? 'ambient.period.showcase' : 'ambient.period', record, 'period_ms', write));
  if (CLOCK_KINDS.includes(kind)) body.append(clock_row_build(record.period_beats, write));
  if (['rainbow', 'wave', 'scan'].includes(kind)) body.append(direction_row(record, kind, write));
  const len = length_row(record, kind, write);
  if (len) body.append(len);
}

export function ambient_section_build(container) {
  const ambient = current_preset().ambient ?? { kind: 'none' };
  const on = (ambient.kind ?? 'none') !== 'none';
  const kind = on ? ambient.kind : remembered.ambient;
  const write = (change) => light_write('ambient', change);
  container.append(section('ambient', page_text('ambient.title'), (body) => {
    body.append(field_row(page_text('ambient.switch'), [on_off_switch(on, (v) => write((r) => {
      r.kind = v ? remembered.ambient : 'none';
    }))]));
    const fields = element('div');
    fields.append(field_row(page_text('ambient.kind'), [dropdown(kind, ambient_kinds_offered(kind).map((k) => [k, page_text(`ambient.kind.${k}`)]), (v) => {
      if (AMBIENT_REMEMBERED.has(v)) remembered.ambient = v;
      write((r) => {
        r.kind = v;
      });
    })]));
    if (kind === 'sequence') scene_steps_build(fields);
    else pattern_rows(fields, ambient, kind, write);
    body.append(on ? fields : fields_group(true, [fields]));
  }));
}
const AMBIENT_REMEMBERED = new Set(ambient_kinds_offered(null));

export function effect_section_build(container) {
  const effect = current_preset().effect ?? { kind: 'none' };
  const on = (effect.kind ?? 'none') !== 'none';
  const kind = on ? effect.kind : remembered.effect;
  const write = (change) => light_write('effect', change);
  container.append(section('effect', page_text('effect.title'), (body) => {
    body.append(field_row(page_text('effect.switch'), [on_off_switch(on, (v) => write((r) => {
      r.kind = v ? remembered.effect : 'none';
    }))]));
    const fields = element('div');
    fields.append(field_row(page_text('effect.kind'), [layer_switch(kind, ['ripple', 'cross', 'afterglow'].map((k) => [k, page_text(`effect.kind.${k}`)]), (v) => {
      remembered.effect = v;
      write((r) => {
        r.kind = v;
      });
    })]));
    const custom = effect.color !== null && effect.color !== undefined;
    fields.append(field_row(page_text('effect.color'), [
      layer_switch(custom ? 'custom' : 'key', [['key', page_text('effect.color.key')], ['custom', page_text('effect.color.custom')]], (v) => write((r) => {
        if (v === 'key') delete r.color;
        else r.color = r.color ?? '#FFFFFF';
      })),
      fields_group(!custom, [colour_field(effect.color ?? '#FFFFFF', (c) => write((r) => {
        r.color = c;
      }), { label: page_text('effect.color') })]),
    ]));
    const glow = kind === 'afterglow';
    const tail = effect.color2 !== null && effect.color2 !== undefined;
    fields.append(fields_group(glow, [field_row(page_text('effect.color2'), [
      layer_switch(tail ? 'custom' : 'same', [['same', page_text('effect.color2.same')], ['custom', page_text('effect.color.custom')]], (v) => write((r) => {
        if (v === 'same') delete r.color2;
        else r.color2 = r.color2 ?? '#4020FF';
      })),
      fields_group(!tail, [colour_field(effect.color2 ?? '#4020FF', (c) => write((r) => {
        r.color2 = c;
      }), { label: page_text('effect.color2') })]),
    ])]));
    fields.append(fields_group(glow, [number_row('effect.speed', effect, 'speed', write), number_row('effect.width', effect, 'width', write)]));
    fields.append(number_row('effect.decay', effect, 'decay_ms', write));
    body.append(on ? fields : fields_group(true, [fields]));
  }));
}

export function scene_steps_build(container) {
  const preset = current_preset();
  const steps = preset.scene ?? [];
  steps.forEach((step, i) => {
    const write = (change) => scenes_write((list) => change(list[i]));
    const kind = step.kind ?? 'wave';
    const block = element('div', { class: 'scene-step', 'data-step': String(i + 1) }, [
      element('div', { class: 'scene-step-head' }, [
        element('h4', { class: 'subsection-title', text: page_text('scene.step', { n: i + 1 }) }),
        action_button(page_text('scene.up'), () => scenes_write((l) => l.splice(0, l.length, ...scene_swap(l, i, i - 1))), { disabled: i === 0 }),
        action_button(page_text('scene.down'), () => scenes_write((l) => l.splice(0, l.length, ...scene_swap(l, i, i + 1))), { disabled: i === steps.length - 1 }),
        action_button(page_text('scene.remove'), () => scenes_write((l) => l.splice(i, 1))),
      ]),
    ]);
    block.append(field_row(page_text('ambient.kind'), [dropdown(kind, SCENE_KINDS.map((k) => [k, page_text(`ambient.kind.${k}`)]), (v) => write((r) => {
      r.kind = v;
    }))]));
    pattern_rows(block, step, kind, write, { step: true });
    block.append(number_row('scene.time', step, 'time_ms', write), number_row('scene.blend', step, 'blend_ms', write));
    container.append(block);
  });
  const actions = [action_button(page_text('scene.add'), () => scenes_write((l) => l.splice(0, l.length, ...scene_step_added(l))), { disabled: steps.length >= SCENE_MAX })];
  if (steps.length === 0) {
    actions.push(action_button(page_text('scene.fromShowcase'), () => scenes_write((l) => {
      for (const [look] of SHOWCASE.slice(0, 12)) l.push({ ...look, time_ms: 10000, blend_ms: 3000 });
    })));
  }
  container.append(element('div', { class: 'field-actions' }, actions));
  if (steps.some((s) => s.kind === 'code')) container.append(formula_field_build(preset.ambient ?? {}));
}

function formula_commit(text) {
  typed_formula_set(null);
  config_edit((c) => formula_write(preset_for_edit(c, page_state.editingPreset), text));
}

export function formula_field_build(record) {
  const box = element('div', { class: 'formula-box' });
  const field = validated_text_field(record.code ?? '', (text) => {
    if (text !== '' && formula_problem(text) !== null) return;
    formula_commit(text);
  }, {
    validate: (text) => {
      const problem = text === '' ? null : formula_problem(text);
      if (problem === null && text !== '') typed_formula_set(text);
      else if (typed_formula.text !== null) typed_formula_set(null);
      return problem;
    },
    mono: true,
    size: 44,
    maxLength: FORMULA_MAX + 1,
    placeholder: FORMULA_EXAMPLES[0][1],
  });
  box.append(field_row(page_text('code.formula'), [field]));
  box.append(field_row(page_text('code.examples'), FORMULA_EXAMPLES.map(([name, text]) => action_button(name, () => formula_commit(text)))));
  box.append(field_row(page_text('code.names'), [element('span', { class: 'mono muted formula-names', text: page_text('code.names.list') })]));
  return box;
}

export function light_tab_build(container) {
  ambient_section_build(container);
  effect_section_build(container);
  const groups = [
    ['light.selectAll', key_ids],
    ['light.selectPads', key_ids.slice(0, 16)],
    ['light.selectFn', key_ids.slice(16, 20)],
    ['light.selectCh', key_ids.slice(20, 24)],
  ];
  container.append(field_row(page_text('light.keys'), groups.map(([k, ids]) => action_button(page_text(k), () => select_controls('key', [...ids])))));
}
