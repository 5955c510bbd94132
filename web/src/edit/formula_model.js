// The light formula language the unit runs for every key: compiling a text into a postfix
// program under the unit's limits (the same rule as the program's check), and running it on
// 16.16 fixed-point numbers so the page's preview shows what the unit will show.
import { page_text } from '../base/texts.js';

export const FORMULA_MAX = 120;
const OPS_MAX = 64;
const CONSTS_MAX = 16;
const DEPTH_MAX = 16;
const OPEN_MAX = 24;
const COSTLY_MAX = 8;
const I32_MAX = 2147483647;
const I32_MIN = -2147483648;
export const PI = 205887;

export const FUNCTIONS = Object.freeze({ sin: 1, cos: 1, wave: 1, fract: 1, floor: 1, abs: 1, sqrt: 1, tri: 1, noise: 1, hash: 1, clamp: 1, min: 2, max: 2, step: 2, smooth: 3, mix: 3 });
export const INPUTS = Object.freeze(['x', 'y', 'r', 'a', 'u', 'v', 't', 'i']);
const PRECEDENCE = Object.freeze({ '<': 1, '>': 1, '+': 2, '-': 2, '*': 3, '/': 3, '%': 3 });
const COSTLY = new Set(['/', '%', 'sqrt', 'noise', 'smooth']);

export const FORMULA_EXAMPLES = Object.freeze([
  ['Rising wave', 'wave(y / 40 - t * 0.5)'],
  ['Rings', 'wave(r / 30 - t)'],
  ['Spiral', 'wave(a + r / 80 - t / 2)'],
  ['Scanner', 'smooth(0.2, 0, abs(u - tri(t / 3)))'],
  ['Fire', 'clamp(noise(t * 2 + u * 3) * 1.4 - v)'],
  ['Rain', 'noise(t * 3 + i * 7) > 0.8'],
  ['Breath', 'wave(t / 4) * 0.8 + 0.1'],
]);

const is_digit = (c) => c >= '0' && c <= '9';
const is_letter = (c) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
const is_space = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r';

// {ok: true, program: [{k:'const'|'input'|'op', v, n}]} or {ok: false, stop}.
export function formula_compile(text) {
  const n = text.length;
  if (n === 0 || n > FORMULA_MAX) return { ok: false, stop: 0 };
  const program = [];
  const stack = [];
  const constants = new Set();
  let expect = true;
  let failed = false;
  let depth = 0;
  let costly = 0;
  const emit = (op) => {
    const takes = op.k === 'op' ? op.n : 0;
    program.push(op);
    if (program.length > OPS_MAX) failed = true;
    if (op.k === 'op' && COSTLY.has(op.v)) costly += 1;
    if (costly > COSTLY_MAX) failed = true;
    if (depth < takes) failed = true;
    depth = Math.max(0, depth - takes) + 1;
    if (depth > DEPTH_MAX) failed = true;
  };
  const constant = (v) => {
    if (!constants.has(v) && constants.size >= CONSTS_MAX) return false;
    constants.add(v);
    emit({ k: 'const', v });
    return true;
  };
  const stop = (at) => ({ ok: false, stop: at });
  // Pops operators down to the nearest group or call; returns it, or null when there is none.
  const pop_to_open = () => {
    while (stack.length > 0) {
      const top = stack[stack.length - 1];
      if (top.k !== 'op') return top;
      emit({ k: 'op', v: top.v, n: top.n });
      stack.pop();
    }
    return null;
  };
  let i = 0;
  while (i < n) {
    const c = text[i];
    const start = i;
    if (is_space(c)) {
      i += 1;
    } else if (is_digit(c) || c === '.') {
      if (!expect) return stop(start);
      let whole = 0;
      let digits = 0;
      while (i < n && is_digit(text[i])) {
        whole = whole * 10 + Number(text[i]);
        digits += 1;
        i += 1;
        if (whole > 32767) return stop(start);
      }
      let frac = 0;
      let counted = 0;
      if (i < n && text[i] === '.') {
        i += 1;
        while (i < n && is_digit(text[i])) {
          if (counted < 6) {
            frac = frac * 10 + Number(text[i]);
            counted += 1;
          }
          digits += 1;
          i += 1;
        }
      }
      if (digits === 0) return stop(start);
      const d = 10 ** counted;
      const value = whole * 65536 + Math.floor((frac * 65536 + Math.floor(d / 2)) / d);
      if (value > I32_MAX || !constant(value)) return stop(start);
      expect = false;
    } else if (is_letter(c)) {
      while (i < n && is_letter(text[i])) i += 1;
      const name = text.slice(start, i);
      if (!expect || name.length >= 8) return stop(start);
      if (name === 'pi') {
        if (!constant(PI)) return stop(start);
        expect = false;
      } else if (INPUTS.includes(name)) {
        emit({ k: 'input', v: name });
        expect = false;
      } else if (Object.hasOwn(FUNCTIONS, name)) {
        let j = i;
        while (j < n && text[j] === ' ') j += 1;
        if (text[j] !== '(' || stack.length >= OPEN_MAX) return stop(start);
        stack.push({ k: 'call', v: name, args: 1 });
        i = j + 1;
        expect = true;
      } else return stop(start);
    } else if (c === '(') {
      if (!expect || stack.length >= OPEN_MAX) return stop(start);
      stack.push({ k: 'group', args: 1 });
      i += 1;
    } else if (c === ',' || c === ')') {
      if (expect) return stop(start);
      const open = pop_to_open();
      if (!open) return stop(start);
      if (c === ',') {
        if (open.k !== 'call') return stop(start);
        open.args += 1;
        expect = true;
      } else {
        if (open.k === 'call') {
          if (open.args !== FUNCTIONS[open.v]) return stop(start);
          emit({ k: 'op', v: open.v, n: open.args });
        } else if (open.args !== 1) return stop(start);
        stack.pop();
      }
      i += 1;
    } else if (Object.hasOwn(PRECEDENCE, c)) {
      if (expect) {
        if (c !== '-' || stack.length >= OPEN_MAX) return stop(start);
        stack.push({ k: 'op', v: 'neg', n: 1, p: 4 });
      } else {
        const p = PRECEDENCE[c];
        while (stack.length > 0 && stack[stack.length - 1].k === 'op' && stack[stack.length - 1].p >= p) {
          const top = stack.pop();
          emit({ k: 'op', v: top.v, n: top.n });
        }
        if (stack.length >= OPEN_MAX) return stop(start);
        stack.push({ k: 'op', v: c, n: 2, p });
        expect = true;
      }
      i += 1;
    } else return stop(start);
  }
  if (expect) return stop(n);
  while (stack.length > 0) {
    const top = stack.pop();
    if (top.k !== 'op') return stop(n);
    emit({ k: 'op', v: top.v, n: top.n });
  }
  if (failed || depth !== 1) return stop(n);
  return { ok: true, program };
}

export function formula_problem(text) {
  if (text.length > FORMULA_MAX) return page_text('code.long', { n: FORMULA_MAX });
  const r = formula_compile(text);
  return r.ok ? null : page_text('code.error', { n: r.stop + 1 });
}

const cache = new Map();
export function formula_cached(text) {
  if (typeof text !== 'string' || text === '') return null;
  if (cache.has(text)) return cache.get(text);
  if (cache.size > 64) cache.clear();
  const r = formula_compile(text);
  const program = r.ok ? r.program : null;
  cache.set(text, program);
  return program;
}

// ---- running ----

const sat = (v) => (v > I32_MAX ? I32_MAX : v < I32_MIN ? I32_MIN : v);
const bsat = (b) => Number(b > 2147483647n ? 2147483647n : b < -2147483648n ? -2147483648n : b);
// floor(a × b / 65536), exactly.
const bfloor_div = (num, den) => {
  let q = num / den;
  if ((num % den !== 0n) && ((num < 0n) !== (den < 0n))) q -= 1n;
  return q;
};
const mul = (a, b) => bsat(bfloor_div(BigInt(a) * BigInt(b), 65536n));
const div = (a, b) => (b === 0 ? 0 : bsat((BigInt(a) * 65536n) / BigInt(b)));

const SIN = Array.from({ length: 257 }, (_, j) => Math.round(65536 * Math.sin((2 * Math.PI * j) / 256)));
export function fx_sin(x) {
  const f = x & 65535;
  const k = f >> 8;
  const w = f & 255;
  return SIN[k] + Math.floor(((SIN[k + 1] - SIN[k]) * w) / 256);
}
const fx_cos = (x) => fx_sin(sat(x + 16384));
const fract = (x) => x & 65535;

export function isqrt(n) {
  if (n <= 0) return 0;
  let r = Math.floor(Math.sqrt(n));
  while (r * r > n) r -= 1;
  while ((r + 1) * (r + 1) <= n) r += 1;
  return r;
}

export function hash32(x) {
  let h = x >>> 0;
  h ^= h >>> 16;
  h = Math.imul(h, 0x7feb352d) >>> 0;
  h ^= h >>> 15;
  h = Math.imul(h, 0x846ca68b) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

const fx_hash = (x) => hash32(x >> 16) & 65535;
function smoothstep(e) {
  if (e <= 0) return 0;
  if (e >= 65536) return 65536;
  return mul(mul(e, e), sat(3 * 65536 - 2 * e));
}

function apply(op, a, b, c) {
  switch (op) {
    case 'neg': return sat(-a);
    case '+': return sat(a + b);
    case '-': return sat(a - b);
    case '*': return mul(a, b);
    case '/': return div(a, b);
    case '%': {
      if (b === 0) return 0;
      const q = div(a, b);
      const fq = q - (q & 65535);
      return bsat(BigInt(a) - (BigInt(fq) * BigInt(b)) / 65536n);
    }
    case '<': return a < b ? 65536 : 0;
    case '>': return a > b ? 65536 : 0;
    case 'min': return Math.min(a, b);
    case 'max': return Math.max(a, b);
    case 'step': return b >= a ? 65536 : 0;
    case 'sin': return fx_sin(a);
    case 'cos': return fx_cos(a);
    case 'wave': return Math.trunc((65536 - fx_cos(a)) / 2);
    case 'fract': return fract(a);
    case 'floor': return a - fract(a);
    case 'abs': return a < 0 ? sat(-a) : a;
    case 'sqrt': return a <= 0 ? 0 : isqrt(a * 65536);
    case 'tri': {
      const f = fract(a);
      return f < 32768 ? 2 * f : 2 * (65536 - f);
    }
    case 'hash': return fx_hash(a);
    case 'noise': {
      const h0 = fx_hash(a);
      const h1 = fx_hash(sat(a + 65536));
      return h0 + bsat(bfloor_div(BigInt(h1 - h0) * BigInt(smoothstep(fract(a))), 65536n));
    }
    case 'clamp': return Math.min(65536, Math.max(0, a));
    case 'smooth':
      if (b === a) return c >= b ? 65536 : 0;
      return smoothstep(bsat((BigInt(c - a) * 65536n) / BigInt(b - a)));
    case 'mix': return sat(a + bsat(bfloor_div(BigInt(b - a) * BigInt(c), 65536n)));
    default: return 0;
  }
}

export function formula_run(program, inputs) {
  if (!program) return 0;
  const values = [];
  for (const op of program) {
    if (op.k === 'const') values.push(op.v);
    else if (op.k === 'input') values.push(inputs[op.v] ?? 0);
    else {
      const args = values.splice(values.length - op.n, op.n);
      values.push(apply(op.v, args[0], args[1], args[2]));
    }
  }
  return values.length ? values[values.length - 1] : 0;
}
