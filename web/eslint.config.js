// The page's lint step. Above all it refuses every way of turning text into markup: outside
// texts (unit names, ports, paths, received OSC, release notes, error details) must reach the
// document as text nodes.
import js from '@eslint/js';
import globals from 'globals';

const MARKUP = 'Build elements with createElement and textContent; text never becomes markup.';

// The page's rooms (see src/main.js): base/ stands alone, frame/ stands on base/, and each area
// stands on its own room, base/ and (its views) frame/. An import that leaves a room for anything
// else is refused; the page's style sheets and generated assets are open to all.
const AREAS = ['edit', 'device', 'updates', 'osc', 'bench', 'prefs'];
const ROOMS = 'Rooms: base/ imports base/ only; frame/ imports base/ and frame/; an area imports its own room, base/ and (views) frame/, never another area.';
const leaving = (...open) => ({ regex: `^\\.\\./(?!(?:${['\\.\\./(?:styles|generated)', ...open].join('|')})/)`, message: ROOMS });
// A path that steps into a folder and back out again would slip past the check above.
const winding = { regex: '(?:^|/)(?!\\.\\.(?:/|$))[^/]+/\\.\\.(?:/|$)', message: 'Write an import path without a detour (no "x/.." and no "./..").' };
const rooms = (files, ...open) => ({ files, rules: { 'no-restricted-imports': ['error', { patterns: [leaving(...open), winding] }] } });

export default [
  { ignores: ['node_modules/**', '../dist/**'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      'no-restricted-properties': [
        'error',
        { property: 'innerHTML', message: MARKUP },
        { property: 'outerHTML', message: MARKUP },
        { property: 'insertAdjacentHTML', message: MARKUP },
        { property: 'createContextualFragment', message: MARKUP },
        { object: 'document', property: 'write', message: MARKUP },
        { object: 'document', property: 'writeln', message: MARKUP },
      ],
      'no-restricted-syntax': [
        'error',
        {
          selector: "MemberExpression[computed=true][property.value=/^(innerHTML|outerHTML|insertAdjacentHTML|createContextualFragment|write|writeln)$/]",
          message: MARKUP,
        },
        { selector: "CallExpression[callee.property.name='parseFromString']", message: MARKUP },
      ],
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  rooms(['src/base/**'], 'base'),
  rooms(['src/frame/**'], 'base', 'frame'),
  ...AREAS.map((area) => rooms([`src/${area}/**`], 'base', 'frame', area)),
  // An area's models stand on base/ alone, not on the frame.
  ...AREAS.map((area) => rooms([`src/${area}/**/*_model.js`], 'base', area)),
];
