// The snip editor page in headless Chromium with the stub bridge: loading the session, saving
// after changes, the whole-snip actions and closing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHarness, settles } from './harness.js';
import { steppedClock, advance, until } from './page-clock.js';

let harness;
before(async () => {
  harness = await openHarness({ stub: true });
});
after(() => harness?.close());

// A snip's meta as edit_session gives it: a w × h source of one colour per snip.
function meta(id, { w = 40, h = 30, doc = null, ...more } = {}) {
  return {
    at: 1,
    copied: false,
    crop: { x: 0, y: 0, w, h },
    doc,
    id,
    mask: null,
    name: `${id}.png`,
    path: `/home/u/Pictures/Vexlo/${id}.png`,
    pointer: null,
    reopened: false,
    scale: 1,
    source: { w, h },
    ...more,
  };
}

// Opens edit.html with the stub answering from `session` (an edit_session answer) and `answers`
// (more stub answers, as functions' source text where they must run in the page). `stepped`
// runs the page's timers only when the test moves its clock on (page-clock.js).
async function open({ session, answers = '{}', width = 1000, height = 700, stepped = false } = {}) {
  const page = await harness.page('about:blank');
  await page.setViewport({ width, height });
  if (stepped) await page.evaluateOnNewDocument(steppedClock, {});
  await page.evaluateOnNewDocument(
    (session, answers) => {
      const define = Object.defineProperty;
      Object.defineProperty = function (obj, prop, desc) {
        if (obj === window && prop === '__stub') {
          const a = desc.value.answers;
          window.__session = session;
          a.edit_session = () => window.__session;
          a.get_view = { settings: { snipStyles: {} } };
          // The source of every snip: a solid colour from its id's first letter.
          a.snip_pixels = ({ id, part }) => {
            const s = window.__session.snips.find((x) => x.id === id);
            if (!s || part !== 'source') return new ArrayBuffer(0);
            const bytes = new Uint8Array(s.source.w * s.source.h * 4);
            const colour = { a: [200, 30, 30], b: [30, 200, 30], c: [30, 30, 200] }[id[0]] ?? [90, 90, 90];
            for (let i = 0; i < bytes.length; i += 4) bytes.set([...colour, 255], i);
            return bytes.buffer;
          };
          a.snip_save = () => ({ copied: false, path: '/home/u/Pictures/Vexlo/x.png' });
          Object.assign(a, (0, eval)(`(${answers})`));
        }
        return define.call(Object, obj, prop, desc);
      };
    },
    session,
    answers,
  );
  await page.goto(`${harness.origin}/edit/edit.html`);
  await page.evaluate(async () => {
    window.__ed = await import('/edit/edit.js');
    await window.__ed.ready;
  });
  return page;
}

const calls = (page, name) =>
  page.evaluate(
    (name) =>
      window.__stub.calls
        .filter((c) => !name || c.name === name)
        .map((c) =>
          c.name === 'snip_save'
            ? { name: c.name, headers: c.args.headers, size: c.args.bytes.length }
            : { name: c.name, args: c.args },
        ),
    name,
  );
const forget = (page) =>
  page.evaluate(() => {
    window.__stub.calls.length = 0;
  });
// Asks the page to close as the window's close button does; gives whether the page kept it open.
const askToClose = (page) =>
  page.evaluate(async () => {
    let prevented = false;
    // The stub hands the close request to the page's handler, as the real bridge does.
    await window.__stub.handled('vexlo:close-requested', {
      preventDefault() {
        prevented = true;
      },
    });
    return prevented;
  });
// One change through the editor's change step: a red rectangle mark.
const addMark = (page) =>
  page.evaluate(() =>
    window.__ed.ed.change((doc) => {
      doc.objects.push({
        id: doc.nextId++,
        type: 'rect',
        x: 5,
        y: 5,
        w: 10,
        h: 10,
        rot: 0,
        style: { fill: 'fill', color: '#FF0000' },
      });
    }),
  );

test('the page loads the session and shows the current snip with its name and size', async () => {
  const page = await open({ session: { current: 'a1', snips: [meta('a1'), meta('b2', { w: 60, h: 20 })] } });
  const seen = await page.evaluate(() => ({
    title: document.title,
    thumbs: [...document.querySelectorAll('.thumb')].map((t) => [t.title, t.getAttribute('aria-selected')]),
    status: document.getElementById('status').textContent,
    empty: document.getElementById('empty').hidden,
  }));
  assert.deepEqual(seen, {
    title: 'Edit snip — a1.png',
    thumbs: [
      ['a1.png', 'true'],
      ['b2.png', 'false'],
    ],
    status: 'Saved · 40 × 30',
    empty: true,
  });
  await page.close();
});

test('a new snip shows from its crop, the rest of its source comes once the page has drawn, and saves wait for it', async () => {
  // A 400 × 300 source cut to 80 × 60: its crop comes red at once, the whole (blue, so a save
  // shows which it was made from) only when the test lets it.
  const snip = meta('a1', { w: 400, h: 300, crop: { x: 100, y: 50, w: 80, h: 60 } });
  const answers = `{
    snip_pixels: ({ part }) => {
      const fill = (w, h, rgb) => {
        const b = new Uint8Array(w * h * 4);
        for (let i = 0; i < b.length; i += 4) b.set([...rgb, 255], i);
        return b.buffer;
      };
      if (part === 'crop') return fill(80, 60, [200, 30, 30]);
      if (part === 'source') return new Promise((give) => { window.__whole = () => give(fill(400, 300, [30, 30, 200])); });
      return new ArrayBuffer(0);
    },
  }`;
  const page = await open({ session: { current: 'a1', snips: [snip] }, answers });
  const centre = () => {
    const c = document.getElementById('canvas');
    return [...c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data];
  };
  await until(page, () => window.__whole);
  const names = (await calls(page)).map((c) => (c.name === 'snip_pixels' ? `pixels ${c.args.part}` : c.name));
  assert.ok(names.indexOf('fw:drawn') >= 0 && names.indexOf('fw:drawn') < names.indexOf('pixels source'), `${names}`);
  assert.deepEqual(await page.evaluate(centre), [200, 30, 30, 255]);
  // A save now waits for the whole source and is made from it.
  await page.click('#copy');
  await until(page, () => document.getElementById('status').textContent.startsWith('Saving'));
  assert.deepEqual(await calls(page, 'snip_save'), []);
  await page.evaluate(() => window.__whole());
  await until(page, () => window.__stub.calls.some((c) => c.name === 'snip_save'));
  const saved = await page.evaluate(() => {
    const { bytes, headers } = window.__stub.calls.find((c) => c.name === 'snip_save').args;
    return { w: headers.w, h: headers.h, first: [...bytes.slice(0, 4)] };
  });
  assert.deepEqual(saved, { w: '80', h: '60', first: [30, 30, 200, 255] });
  // The stage shows the whole source from its next frame.
  await until(page, () => {
    const c = document.getElementById('canvas');
    return (
      c
        .getContext('2d')
        .getImageData(c.width >> 1, c.height >> 1, 1, 1)
        .data.join() === '30,30,200,255'
    );
  });
  await page.close();
});

test('changes are saved one second after the last, as the finished picture and then the document', async () => {
  const page = await open({ session: { current: 'a1', snips: [meta('a1')] }, stepped: true });
  await forget(page);
  // Ten changes within a second of the page's clock.
  for (let i = 0; i < 10; i++) {
    await page.evaluate(() =>
      window.__ed.ed.change((doc) => {
        doc.objects.push({ id: doc.nextId++, type: 'rect', x: 5, y: 5, w: 10, h: 10, rot: 0, style: {} });
      }),
    );
    await advance(page, 80);
  }
  assert.equal(await page.$eval('#status', (s) => s.textContent), 'Edited · 40 × 30');
  await advance(page, 1000 - 80 - 1);
  assert.deepEqual(await calls(page, 'snip_save'), [], 'nothing saved before the second is up');
  await advance(page, 1);
  await until(page, () => window.__stub.calls.some((c) => c.name === 'snip_doc'));
  assert.deepEqual(await calls(page, 'snip_save'), [
    { name: 'snip_save', headers: { id: 'a1', w: '40', h: '30', copy: '0' }, size: 40 * 30 * 4 },
  ]);
  const docs = await calls(page, 'snip_doc');
  assert.equal(docs.length, 1);
  assert.equal(docs[0].args.id, 'a1');
  assert.equal(docs[0].args.doc.objects.length, 10);
  assert.equal(await page.$eval('#status', (s) => s.textContent), 'Saved · 40 × 30');
  await page.close();
});

test('Copy saves once with the copy asked for, and the toast follows the answer', async () => {
  const cases = [
    ['copied', '{ snip_save: () => ({ copied: true, path: null }) }', 'Copied', false],
    ['not copied', '{ snip_save: () => ({ copied: false, path: null }) }', 'Couldn’t copy. Try again.', true],
    [
      'refused',
      '{ snip_save: () => { throw "Couldn\'t copy it. Another app may be using the clipboard."; } }',
      "Couldn't copy it. Another app may be using the clipboard.",
      true,
    ],
  ];
  for (const [name, answers, text, error] of cases) {
    const page = await open({ session: { current: 'a1', snips: [meta('a1')] }, answers, stepped: true });
    await forget(page);
    await addMark(page);
    await page.click('#copy');
    // The toast comes with the answer; the change's own timer, past its second, saves nothing more.
    await until(page, () => !document.getElementById('toast').hidden);
    assert.deepEqual(
      await page.$eval('#toast', (t) => [t.textContent, t.classList.contains('error'), t.hidden]),
      [text, error, false],
      name,
    );
    await advance(page, 1500);
    const saves = await calls(page, 'snip_save');
    assert.deepEqual(
      saves.map((s) => s.headers.copy),
      ['1'],
      name,
    );
    await page.close();
  }
});

test('a failed save keeps the document, says so, and the next change tries again', async () => {
  const page = await open({
    session: { current: 'a1', snips: [meta('a1')] },
    answers:
      '{ snip_save: () => { if (window.__fail) throw "The disk is full."; return { copied: false, path: "/p/a1.png" }; } }',
    stepped: true,
  });
  await page.evaluate(() => {
    window.__fail = true;
  });
  await addMark(page);
  await advance(page, 1000);
  await until(page, () => document.getElementById('status').classList.contains('error'));
  assert.deepEqual(await page.$eval('#status', (s) => [s.textContent, s.title, s.classList.contains('error')]), [
    'Couldn’t save · 40 × 30',
    'The disk is full.',
    true,
  ]);
  assert.equal(await page.evaluate(() => window.__ed.ed.rt().doc.objects.length), 1);
  assert.deepEqual(await calls(page, 'snip_doc'), []);
  // An action waits for its save: when that fails, the action isn't sent.
  await page.click('#pin');
  await until(page, () => document.getElementById('toast').textContent);
  assert.deepEqual(await calls(page, 'snip_action'), []);
  assert.equal(await page.$eval('#toast', (t) => t.textContent), 'The disk is full.');
  await page.evaluate(() => {
    window.__fail = false;
  });
  await addMark(page);
  await advance(page, 1000);
  await until(page, () => document.getElementById('status').textContent.startsWith('Saved'));
  assert.equal(await page.$eval('#status', (s) => s.textContent), 'Saved · 40 × 30');
  const docs = await calls(page, 'snip_doc');
  assert.equal(docs.at(-1).args.doc.objects.length, 2);
  await page.close();
});

test('closing saves every snip first, and a failed save keeps the window open once, with one sentence', async () => {
  const page = await open({
    session: { current: 'a1', snips: [meta('a1'), meta('b1')] },
    answers:
      '{ snip_save: (a) => { if (window.__fail && a.headers.id === "b1") throw "No room."; return { copied: false, path: null }; } }',
  });
  await addMark(page);
  await forget(page);
  await page.click('.thumb:nth-child(2)');
  await until(page, () => window.__stub.calls.some((c) => c.name === 'snip_save'));
  assert.deepEqual(
    (await calls(page, 'snip_save')).map((s) => s.headers.id),
    ['a1'],
    'switching saves the snip left',
  );

  await page.evaluate(() => {
    window.__fail = true;
  });
  await addMark(page);
  assert.equal(await askToClose(page), true, 'a failed save keeps the window');
  assert.deepEqual(await page.$eval('#toast', (t) => [t.textContent, t.classList.contains('error')]), [
    'Couldn’t save b1.png, so the editor stays open; close it again to leave without those changes.',
    true,
  ]);
  assert.equal(await page.evaluate(() => window.__ed.ed.rt().doc.objects.length), 1);
  assert.equal(await askToClose(page), false, 'asked again, it closes');
  await page.close();
});

// Draws a rectangle across the middle of the stage and keeps the button down.
async function dragRectangleWithoutRelease(page) {
  await page.evaluate(() => window.__ed.ed.setTool('rect'));
  const box = await page.$eval('#canvas', (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await page.mouse.move(box.x - 60, box.y - 40);
  await page.mouse.down();
  await page.mouse.move(box.x + 60, box.y + 40, { steps: 3 });
}

test('a mark whose release reaches the page after the close request is in the saved document', async () => {
  const page = await open({ session: { current: 'a1', snips: [meta('a1', { w: 400, h: 300 })] } });
  await dragRectangleWithoutRelease(page);
  // The close request reaches the page just before the release does.
  await page.evaluate(() => {
    window.addEventListener(
      'pointerup',
      () => {
        window.__kept = false;
        window.__closing = window.__stub.handled('vexlo:close-requested', {
          preventDefault() {
            window.__kept = true;
          },
        });
      },
      { capture: true, once: true },
    );
  });
  await page.mouse.up();
  assert.equal(
    await page.evaluate(async () => {
      await window.__closing;
      return window.__kept;
    }),
    false,
    'the window closes',
  );
  const docs = await calls(page, 'snip_doc');
  assert.deepEqual(
    docs.at(-1)?.args.doc.objects.map((o) => o.type),
    ['rect'],
    'the rectangle was saved before the window closed',
  );
  await page.close();
});

test('a close while the button is still held ends the drag two seconds on and saves its mark', async () => {
  const page = await open({ session: { current: 'a1', snips: [meta('a1', { w: 400, h: 300 })] }, stepped: true });
  await dragRectangleWithoutRelease(page);
  await page.evaluate(() => {
    window.__closing = window.__stub.handled('vexlo:close-requested', { preventDefault() {} });
  });
  await advance(page, 1999);
  assert.deepEqual(await calls(page, 'snip_doc'), [], 'nothing saved while the drag may still end');
  await advance(page, 1);
  await page.evaluate(() => window.__closing);
  const docs = await calls(page, 'snip_doc');
  assert.deepEqual(
    docs.at(-1)?.args.doc.objects.map((o) => o.type),
    ['rect'],
  );
  await page.mouse.up();
  await page.close();
});

test("a closed editor has saved its changes and holds none of its snips' pictures", async () => {
  const page = await open({
    session: { current: 'a1', snips: [meta('a1', { w: 400, h: 300 }), meta('b1', { w: 400, h: 300 })] },
    answers: `{ snip_pixels: ({ id }) => {
      const { source } = window.__session.snips.find((s) => s.id === id);
      const bytes = new ArrayBuffer(source.w * source.h * 4);
      new Uint8Array(bytes).fill(128);
      (window.__given ??= []).push(bytes);
      return bytes;
    } }`,
  });
  await addMark(page);
  await forget(page);
  const held = await page.evaluateHandle(() => [...window.__ed.ed.runtimes.values()].map((rt) => rt.src));
  assert.equal(await askToClose(page), false, 'all saved, the window closes');
  assert.deepEqual(
    (await calls(page, 'snip_save')).map((s) => s.headers.id),
    ['a1'],
  );
  assert.deepEqual(
    await page.evaluate(
      (held) => ({
        snips: window.__ed.ed.runtimes.size,
        pictures: held.map((c) => c.width * c.height),
        canvas: document.getElementById('canvas').width,
        given: window.__given.length > 0,
        kept: window.__given.filter((b) => b.byteLength > 0).length,
      }),
      held,
    ),
    { snips: 0, pictures: [0, 0], canvas: 0, given: true, kept: 0 },
  );
  await page.close();
});

test('"edit-session" keeps an edited snip\'s document and history, adds new snips and leaves out broken ones', async () => {
  const page = await open({ session: { current: 'a1', snips: [meta('a1')] } });
  await addMark(page);
  await page.evaluate(() => {
    window.__session = {
      current: 'b1',
      snips: [
        // The program's copy of a1 still has no marks: the page keeps its own.
        { ...window.__session.snips[0], name: 'renamed.png' },
        { ...window.__session.snips[0], id: 'b1', name: 'b1.png' },
        { ...window.__session.snips[0], id: 'c1', name: 'c1.png', source: { w: 41, h: 30 } },
      ],
    };
    // c1's pixels come for a 40 × 30 picture: the wrong size.
    const pixels = window.__stub.answers.snip_pixels;
    window.__stub.answers.snip_pixels = (a) => pixels(a.id === 'c1' ? { ...a, id: 'a1' } : a);
    window.__stub.emit('edit-session', null);
  });
  await until(page, () => document.title === 'Edit snip — b1.png' && document.getElementById('toast').textContent);
  const seen = await page.evaluate(() => {
    const { ed } = window.__ed;
    const a1 = ed.runtimes.get('a1');
    return {
      current: ed.rt().meta.id,
      order: ed.order(),
      title: document.title,
      a1: [a1.meta.name, a1.doc.objects.length, a1.history.canUndo()],
      toast: document.getElementById('toast').textContent,
    };
  });
  assert.deepEqual(seen, {
    current: 'b1',
    order: ['a1', 'b1'],
    title: 'Edit snip — b1.png',
    a1: ['renamed.png', 1, true],
    toast: "Couldn't open c1.png: its picture is the wrong size",
  });
  await page.close();
});

test('deleting asks first; the snip goes to the trash through the program, and the last one leaves nothing', async () => {
  const page = await open({
    session: { current: 'b1', snips: [meta('a1'), meta('b1')] },
    answers: `{ snip_action: (a) => {
      if (a.action === 'delete') {
        window.__session = { current: null, snips: window.__session.snips.filter((s) => s.id !== a.id) };
        setTimeout(() => window.__stub.emit('edit-session', null), 10);
      }
      return null;
    } }`,
    stepped: true,
  });
  const deleteFromMenu = async () => {
    await page.click('#more');
    const items = await page.$$eval('.menu button', (b) => b.map((x) => x.textContent));
    assert.deepEqual(items, ['Copy file', 'Show in folder', 'Revert to original', 'Delete snip…']);
    await page.click('.menu button:last-child');
    return page.$eval('.dialog', (d) => [
      d.querySelector('h2').textContent,
      d.querySelector('p').textContent,
      d.querySelector('p b').textContent,
      document.activeElement.textContent,
    ]);
  };
  assert.deepEqual(await deleteFromMenu(), [
    'Delete snip',
    'Move b1.png to the Trash? Its markup goes too.',
    'b1.png',
    'Cancel',
  ]);
  await page.keyboard.press('Enter');
  await settles(async () => assert.equal(await page.$('.dialog'), null, 'Enter cancels'));
  assert.deepEqual(await calls(page, 'snip_action'), []);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'canvas');

  await deleteFromMenu();
  await addMark(page); // an edit whose save is still waiting when the delete comes
  await page.click('.dialog .danger');
  await until(page, () => window.__stub.calls.some((c) => c.name === 'snip_action'));
  await advance(page, 1300); // past the edit's own save, which must not come
  await until(page, () => document.title === 'Edit snip — a1.png');
  assert.deepEqual(
    (await calls(page, 'snip_action')).map((c) => c.args),
    [{ id: 'b1', action: 'delete' }],
  );
  assert.deepEqual(await calls(page, 'snip_save'), [], 'a deleted snip is not saved');
  assert.deepEqual(
    await page.evaluate(() => [window.__ed.ed.rt().meta.id, document.title]),
    ['a1', 'Edit snip — a1.png'],
    "the editor moves to the session's last snip",
  );

  await deleteFromMenu();
  await page.click('.dialog .danger');
  await until(page, () => window.__stub.calls.filter((c) => c.name === 'snip_action').length === 2);
  await advance(page, 20);
  await until(page, () => document.title === 'Edit snip');
  assert.deepEqual(
    await page.evaluate(() => [
      window.__ed.ed.rt(),
      document.title,
      document.getElementById('empty').textContent,
      document.querySelectorAll('.thumb').length,
    ]),
    [null, 'Edit snip', 'No snips here yet.', 0],
  );
  await page.close();
});

test('revert goes back to the snip as it came, keeping its outline and pointer mark, as one undo step', async () => {
  const mask = [
    [0, 0],
    [30, 0],
    [15, 25],
  ];
  const pointer = { id: 1, type: 'pointer', x: 10, y: 10, w: 4, h: 4, rot: 0, style: {} };
  const doc = {
    v: 1,
    source: { w: 40, h: 30, scale: 1 },
    crop: { x: 0, y: 0, w: 40, h: 30 },
    mask,
    objects: [pointer],
    frame: null,
    nextId: 2,
  };
  // A reopened freehand snip: the program's meta has no outline of its own.
  const page = await open({ session: { current: 'a1', snips: [meta('a1', { doc, reopened: true })] }, stepped: true });
  await addMark(page);
  await page.evaluate(() =>
    window.__ed.ed.change((doc) => {
      doc.objects = doc.objects.filter((o) => o.type !== 'pointer');
      doc.tipDone = true;
    }),
  );
  await page.click('#more');
  await page.click('.menu button:nth-child(3)');
  const after = await page.evaluate(() => window.__ed.ed.rt().doc);
  assert.deepEqual(after.mask, mask);
  assert.deepEqual(
    after.objects.map((o) => [o.type, o.x, o.y]),
    [['pointer', 10, 10]],
  );
  assert.equal(after.tipDone, true);
  await advance(page, 1000); // the save a second after the last change: the revert
  await until(page, () => window.__stub.calls.some((c) => c.name === 'snip_doc'));
  const sent = (await calls(page, 'snip_doc')).at(-1).args.doc;
  assert.deepEqual(
    sent.objects.map((o) => o.type),
    ['pointer'],
    'the pointer mark is saved with the document',
  );
  await page.keyboard.down('Control');
  await page.keyboard.press('z');
  await page.keyboard.up('Control');
  assert.deepEqual(await page.evaluate(() => window.__ed.ed.rt().doc.objects.map((o) => o.type)), ['rect']);
  await page.close();
});

test('styles start from the saved ones and are stored 800 ms after the last change', async () => {
  const page = await open({
    session: { current: 'a1', snips: [meta('a1')] },
    answers: `{ get_view: { settings: { snipStyles: { arrow: { color: '#00FF00' }, tool: 'crop', cropAspect: '16:9',
      recentColors: ['#123456', 'red', '#ABCDEF', '#000000', '#111111', '#222222'] } } } }`,
    stepped: true,
  });
  const seen = await page.evaluate(() => {
    const { ed } = window.__ed;
    return [ed.styles.arrow, ed.tool, ed.cropAspect, ed.recentColors];
  });
  assert.deepEqual(seen, [
    { color: '#00FF00', size: 'M', outline: true, heads: 1, taper: false, curved: false },
    'arrow',
    '16:9',
    ['#123456', '#ABCDEF', '#000000', '#111111'],
  ]);
  await forget(page);
  await page.evaluate(() => window.__ed.ed.setStyle('rect', 'color', '#0A84FF'));
  await advance(page, 400);
  await page.evaluate(() => window.__ed.ed.setTool('pen'));
  await advance(page, 799);
  assert.deepEqual(await calls(page, 'set'), [], 'nothing stored before 800 ms after the last change');
  await advance(page, 1);
  const sets = await calls(page, 'set');
  assert.equal(sets.length, 1);
  const value = sets[0].args.value;
  assert.equal(sets[0].args.key, 'snipStyles');
  assert.deepEqual(
    [value.rect.color, value.tool, value.cropAspect, value.frame.bg, value.eyedropperFor],
    ['#0A84FF', 'pen', '16:9', 'sky', undefined],
  );
  // A refused store is said as the program put it.
  await page.evaluate(() => {
    window.__stub.answers.set = () => {
      throw 'The snip styles are too large to keep.';
    };
    window.__ed.ed.setStyle('rect', 'color', '#FF3B30');
  });
  await advance(page, 800);
  await until(page, () => !document.getElementById('toast').hidden);
  assert.deepEqual(await page.$eval('#toast', (t) => [t.textContent, t.classList.contains('error')]), [
    'The snip styles are too large to keep.',
    true,
  ]);
  await page.close();
});

// Stored documents a person or another program may have broken: what can be used opens, the
// rest is left out with one sentence, and nothing throws or holds the page.
test('a broken stored document opens with what can be used and says what was left out', async () => {
  const rect = (id, x, more = {}) => ({
    id,
    type: 'rect',
    x,
    y: 2,
    w: 10,
    h: 8,
    rot: 0,
    style: { fill: 'fill' },
    ...more,
  });
  const crop = { x: 0, y: 0, w: 40, h: 30 };
  const base = { v: 1, source: { w: 40, h: 30, scale: 1 }, crop, mask: null, frame: null, nextId: 9 };
  const cases = [
    ['source and objects of the wrong type', { ...base, source: 'big', objects: 'many' }, 0],
    [
      'coordinates past any screen',
      {
        ...base,
        objects: [
          rect(1, 1e308),
          rect(2, 3),
          rect(3, 4, { w: -1e308 }),
          { id: 4, type: 'arrow', from: [0, 0], to: [1e308, 5], bend: 0, style: {} },
        ],
      },
      1,
    ],
    ['a crop and a frame of the wrong type', { ...base, crop: [1, 2], frame: 'wide', objects: [rect(1, 3)] }, 1],
    [
      'objects that are no marks',
      { ...base, objects: [null, 7, 'text', { id: 2, type: 'nothing' }, rect(3, 3), rect(3, 5)] },
      2,
    ],
    [
      'a text of three million characters',
      {
        ...base,
        objects: [{ id: 1, type: 'text', x: 1, y: 1, w: 30, h: 10, rot: 0, text: 'word '.repeat(600000), style: {} }],
      },
      1,
    ],
  ];
  for (const [name, doc, kept] of cases) {
    const page = await open({ session: { current: 'a1', snips: [meta('a1', { doc })] } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const seen = await page.evaluate(() => {
      const rt = window.__ed.ed.rt();
      return {
        empty: document.getElementById('empty').hidden ? '' : document.getElementById('empty').textContent,
        objects: rt?.doc.objects.length,
        ids: new Set(rt?.doc.objects.map((o) => o.id)).size,
        crop: rt?.doc.crop,
        nextId: rt?.doc.nextId,
        longest: Math.max(0, ...(rt?.doc.objects ?? []).map((o) => (typeof o.text === 'string' ? o.text.length : 0))),
        toast: document.getElementById('toast').textContent,
      };
    });
    assert.equal(seen.empty, '', name);
    assert.equal(seen.objects, kept, name);
    assert.equal(seen.ids, kept, `${name}: ids stay unique`);
    assert.ok(seen.nextId > Math.max(0, ...[1, 2, 3].slice(0, kept)), name);
    assert.deepEqual(seen.crop, crop, name);
    assert.ok(seen.longest <= 10000, `${name}: a text of ${seen.longest}`);
    assert.equal(seen.toast, 'Parts of a1.png’s marks couldn’t be read and were left out.', name);
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});
