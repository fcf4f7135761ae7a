// Lint rules for the pages (ui/) and their tests (tests/ui/): ESLint's recommended set.
// scripts/test runs it from the top of the tree; how the code is laid out is Prettier's.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/**'] },
  js.configs.recommended,
  {
    rules: {
      // A handler keeps the parameters of its kind, and a rest copy leaves out what it names.
      'no-unused-vars': ['error', { args: 'none', ignoreRestSiblings: true }],
    },
  },
  {
    files: ['ui/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser, vexlo: 'readonly' } },
  },
  // The bridge is a classic script: it makes the global `vexlo` the modules use.
  { files: ['ui/lib/bridge.js'], languageOptions: { sourceType: 'script' } },
  {
    // Tests run under Node and hand functions to the pages, which run them there.
    files: ['tests/ui/**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser, vexlo: 'readonly' } },
  },
];
