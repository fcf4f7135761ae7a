// The command and action names that pages send, against the program's own tables, which
// vexlo_program_names prints (ctest gives its path in VEXLO_PROGRAM_NAMES). The pages are
// read as text: a name is found where it is sent, so every page writes it out there:
//   bridge.invoke('<command>', ...)   bridge.invokeRaw('<command>', ...)
//   send('<action>', ...)             the one function that sends actions (ui/lib/send.js), the
//                                     only place that may invoke "command" itself
// ui/bridge.js passes on whatever it is given and is not read. The events a page listens for
// (or sends to the others) are named from names.js, which the program writes from its table of
// the events it sends:
//   bridge.on(EVENTS.<key>, ...)      bridge.emit(EVENTS.<key>, ...)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { programView, namesDir } from './harness.js';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const program = process.env.VEXLO_PROGRAM_NAMES;

// What one page module sends: { commands, actions } as [line, name] pairs, and the places
// whose name can't be read.
function sentNames(source) {
  // Comments go, their line breaks stay. A "//" counts only after a space or at the start of
  // a line, so one inside an address is left alone.
  const code = source.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' ')).replace(/(^|\s)\/\/.*$/gm, '$1');
  const lineAt = (i) => code.slice(0, i).split('\n').length;
  const literal = /^\s*(?:'([^'\\\n]*)'|"([^"\\\n]*)")/;
  const found = { commands: [], actions: [], unreadable: [] };
  for (const call of code.matchAll(/\.(invoke|invokeRaw)\(|(?<![\w$.])(function\s+)?send\(/g)) {
    const line = lineAt(call.index);
    if (call[2]) continue; // send's own definition
    const name = code.slice(call.index + call[0].length).match(literal);
    const what = call[1] ? 'a command' : 'an action';
    if (!name) {
      found.unreadable.push([line, `${what} whose name isn't written out`]);
      continue;
    }
    const value = name[1] ?? name[2];
    if (!call[1]) {
      found.actions.push([line, value]);
      continue;
    }
    found.commands.push([line, value]);
    const within = [...code.slice(0, call.index).matchAll(/\bfunction\s+([\w$]+)\s*\(/g)].at(-1)?.[1];
    if (value === 'command' && within !== 'send') found.unreadable.push([line, 'an action sent outside send()']);
  }
  return found;
}

// The events one page module listens for or sends: { events, unreadable } as [line, key] and
// [line, why] pairs.
function heardEvents(source) {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' ')).replace(/(^|\s)\/\/.*$/gm, '$1');
  const lineAt = (i) => code.slice(0, i).split('\n').length;
  const found = { events: [], unreadable: [] };
  for (const call of code.matchAll(/(?<![\w$.])(?:bridge|vexlo)\.(on|emit)\(/g)) {
    const key = code.slice(call.index + call[0].length).match(/^\s*EVENTS\.([\w$]+)\b/);
    if (key) found.events.push([lineAt(call.index), key[1]]);
    else
      found.unreadable.push([
        lineAt(call.index),
        `an event ${call[1] === 'on' ? 'heard' : 'sent'} not named from EVENTS`,
      ]);
  }
  return found;
}

function pageModules(dir = uiDir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const file = path.join(dir, e.name);
    if (e.isDirectory()) return pageModules(file);
    return e.name.endsWith('.js') && file !== path.join(uiDir, 'lib', 'bridge.js') ? [file] : [];
  });
}

test('the reading finds each name where it is sent, and every place it cannot read', () => {
  const cases = [
    ['a command', "bridge.invoke('get_view').then(show);", { commands: [[1, 'get_view']] }],
    ['raw bytes, double quotes', 'vexlo.invokeRaw(\n  "snip_save", bytes, {});', { commands: [[1, 'snip_save']] }],
    [
      'actions with and without an argument',
      'send(\'begin\');\nsend("start", id);',
      {
        actions: [
          [1, 'begin'],
          [2, 'start'],
        ],
      },
    ],
    [
      'send itself',
      "function send(name, arg) {\n  return bridge.invoke('command', { name, arg });\n}",
      { commands: [[2, 'command']] },
    ],
    [
      'comments and other sends',
      "// send('old')\n/* bridge.invoke('older') */ socket.send(data); resend(x); const u = 'http://a/b'; // send(y)",
      {},
    ],
    [
      'a command by variable',
      'bridge.invoke(which, {});',
      { unreadable: [[1, "a command whose name isn't written out"]] },
    ],
    [
      'an action by variable',
      "const a = 'stop';\nsend(a);",
      { unreadable: [[2, "an action whose name isn't written out"]] },
    ],
    [
      'an action past send',
      "function copy() {\n  bridge.invoke('command', { name: 'copySaved' });\n}",
      { commands: [[2, 'command']], unreadable: [[2, 'an action sent outside send()']] },
    ],
  ];
  for (const [name, source, expected] of cases) {
    assert.deepEqual(sentNames(source), { commands: [], actions: [], unreadable: [], ...expected }, name);
  }
});

test('the reading finds each event a page hears or sends, and every one not named from EVENTS', () => {
  const cases = [
    [
      'heard and sent',
      'bridge.on(EVENTS.view, show);\nvexlo.emit(\n  EVENTS.snipVideo, v);',
      {
        events: [
          [1, 'view'],
          [2, 'snipVideo'],
        ],
      },
    ],
    ['other objects and comments', "ed.on('switch', f); // bridge.on('old')\nsocket.emit('x');", {}],
    ['a literal name', "bridge.on('view', show);", { unreadable: [[1, 'an event heard not named from EVENTS']] }],
    ['a name by variable', 'vexlo.emit(name, v);', { unreadable: [[1, 'an event sent not named from EVENTS']] }],
  ];
  for (const [name, source, expected] of cases) {
    assert.deepEqual(heardEvents(source), { events: [], unreadable: [], ...expected }, name);
  }
});

test('every event a page hears or sends is one the program sends', { skip: !program && 'run by ctest' }, async () => {
  const { EVENTS } = await import(pathToFileURL(path.join(namesDir, 'names.js')).href);
  const problems = [];
  let heard = 0;
  for (const file of pageModules()) {
    const where = path.relative(uiDir, file);
    const found = heardEvents(fs.readFileSync(file, 'utf8'));
    for (const [line, why] of found.unreadable) problems.push(`${where}:${line}: ${why}`);
    for (const [line, key] of found.events) {
      heard += 1;
      if (!Object.hasOwn(EVENTS, key)) problems.push(`${where}:${line}: the program sends no event ${key}`);
    }
  }
  assert.deepEqual(problems, []);
  assert.ok(heard > 0 && Object.keys(EVENTS).length > 0, 'events were read on both sides');
});

test('every command and action a page sends is one the program knows', { skip: !program && 'run by ctest' }, () => {
  const known = JSON.parse(execFileSync(program, { encoding: 'utf8' }));
  const problems = [];
  let sent = 0;
  for (const file of pageModules()) {
    const where = path.relative(uiDir, file);
    const found = sentNames(fs.readFileSync(file, 'utf8'));
    for (const [line, why] of found.unreadable) problems.push(`${where}:${line}: ${why}`);
    for (const [kind, table] of [
      ['commands', known.commands],
      ['actions', known.actions],
    ]) {
      for (const [line, name] of found[kind]) {
        sent += 1;
        if (!table.includes(name)) problems.push(`${where}:${line}: the program has no ${kind.slice(0, -1)} ${name}`);
      }
    }
  }
  assert.deepEqual(problems, []);
  assert.ok(sent > 0 && known.commands.length > 0 && known.actions.length > 0, 'names were read on both sides');
});

// The page tests start from the View of a program just started, which build_view wrote at build
// time. The menus' fixture adds to it, and may name only the View's keys (and settings), each
// with a value of the kind the program sends; null stands in for any kind.
test(
  "the menus' fixture names only what the program's View has, each of its kind",
  { skip: !program && 'run by ctest' },
  () => {
    const view = programView();
    const menus = JSON.parse(
      fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures/bar-menus-view.json'), 'utf8'),
    );
    const kind = (v) => (v === null ? null : Array.isArray(v) ? 'array' : typeof v);
    const problems = [];
    const compare = (theirs, ours, where) => {
      for (const [key, value] of Object.entries(theirs)) {
        if (!Object.hasOwn(ours, key)) problems.push(`${where}${key}: the program's View has no such key`);
        else if (kind(value) !== null && kind(ours[key]) !== null && kind(value) !== kind(ours[key])) {
          problems.push(`${where}${key}: ${kind(value)} here, ${kind(ours[key])} from the program`);
        }
      }
    };
    compare({ ...menus, settings: {} }, view, '');
    compare(menus.settings ?? {}, view.settings, 'settings.');
    assert.deepEqual(problems, []);
  },
);
