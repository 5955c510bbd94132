// The page's lint step. Above all it refuses every way of turning text into markup: outside
// texts (unit names, ports, paths, received OSC, release notes, error details) must reach the
// document as text nodes.
import js from '@eslint/js';
import globals from 'globals';

const MARKUP = 'Build elements with createElement and textContent; text never becomes markup.';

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
];
