// Row helpers of the result tables and the service addresses, run with `node --test`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sortRows, filterRows, distinctValues, socketUrl, socketPort, isNewerVersion, quotedPath, folderOf, withHistoryEntry,
  takeToken, socketProtocols, access, requestJson, rowLayout, columnLayout, spanWindow, shownLine, widestLine, firstLine,
  lineBreaks, cellLines, hasLineBreak,
} from '../src/utils.js';

const column = (rows) => rows.map((r) => r[0]);

test('a numeric column sorts by value with empty cells last in both directions', () => {
  const rows = [['10'], [''], ['-2.5'], ['9'], [''], ['inf'], ['nan'], ['-inf'], ['0']];
  assert.deepEqual(column(sortRows(rows, 0, true, true)), ['-inf', '-2.5', '0', '9', '10', 'inf', '', '', 'nan']);
  assert.deepEqual(column(sortRows(rows, 0, true, false)), ['inf', '10', '9', '0', '-2.5', '-inf', '', '', 'nan']);
});

test('a text column sorts as text, missing cells as empty text', () => {
  const rows = [['9'], ['10'], ['b'], ['B'], []];
  assert.deepEqual(column(sortRows(rows, 0, false, true)), [undefined, '10', '9', 'B', 'b']);
  assert.deepEqual(column(sortRows(rows, 0, false, false)), ['b', 'B', '9', '10', undefined]);
});

test('sorting leaves the given rows in place', () => {
  const rows = [['2'], ['1']];
  sortRows(rows, 0, true, true);
  assert.deepEqual(rows, [['2'], ['1']]);
});

test('a filter compares upper-cased texts, and "*" keeps every row', () => {
  const rows = [['1', 'Lisbon'], ['1.0', 'lisbon'], ['2', 'Riga']];
  assert.deepEqual(filterRows(rows, 1, 'LISBON'), [rows[0], rows[1]]);
  assert.deepEqual(filterRows(rows, 0, '1'), [rows[0]]);
  assert.equal(filterRows(rows, 0, '*'), rows);
});

test('the values offered by a filter are distinct and sorted as texts', () => {
  assert.deepEqual(distinctValues([['b'], ['10'], ['b'], ['9'], ['']], 0), ['', '10', '9', 'b']);
});

test('the WebSocket address uses the page host and the port the service names', () => {
  assert.equal(socketUrl({ protocol: 'http:', hostname: '127.0.0.1' }, 8061), 'ws://127.0.0.1:8061/socket/');
  assert.equal(socketUrl({ protocol: 'http:', hostname: '[::1]' }, 40000), 'ws://[::1]:40000/socket/');
  assert.equal(socketUrl({ protocol: 'https:', hostname: 'localhost' }, 8061), 'wss://localhost:8061/socket/');
  assert.equal(socketPort({ wsPort: 8061 }), 8061);
  for (const state of [{}, { wsPort: '8061' }, { wsPort: 0 }, { wsPort: 70000 }, { wsPort: 80.5 }, null]) {
    assert.equal(socketPort(state), null);
  }
});

test('versions compare as texts, and an unknown version is never older', () => {
  assert.equal(isNewerVersion('1.60', '1.61'), true);
  assert.equal(isNewerVersion('1.60', '1.100'), false);
  assert.equal(isNewerVersion('', '9.99'), false);
  assert.equal(isNewerVersion('1.60', undefined), false);
});

test('a path is quoted with the kind of quote it does not hold', () => {
  assert.equal(quotedPath('/data/a b.csv'), "'/data/a b.csv'");
  assert.equal(quotedPath("/data/it's.csv"), '"/data/it\'s.csv"');
  assert.equal(quotedPath('/data/say "hi".csv'), '\'/data/say "hi".csv\'');
  assert.equal(quotedPath('/data/it\'s "x".csv'), null);
});

test('the folder of a typed save path', () => {
  for (const [typed, folder] of [['/out/result.csv', '/out'], ['/result.csv', '/'], ['result.csv', '.'],
    ['out/sub/r.csv', 'out/sub'], ['/out/it\'s/r.csv', "/out/it's"], ['~/r.csv', '~/'], ['~/out/r.csv', '~/out'],
    ['/out/~/r.csv', '/out/~']]) {
    assert.equal(folderOf(typed), folder, typed);
  }
});

test('a reply joins the history in the order its query was submitted', () => {
  const saved = [{ query: '' }, { query: 'old' }];
  // The latest submission's reply moves the position to it.
  assert.deepEqual(withHistoryEntry(saved, 1, { query: 'a', serial: 1 }, true),
    { queryHistory: [...saved, { query: 'a', serial: 1 }], historyPosition: 2 });
  // The reply of submission 1 after that of submission 2: placed before it, the position stays on 2.
  const later = [...saved, { query: 'b', serial: 2 }];
  assert.deepEqual(withHistoryEntry(later, 2, { query: 'a', serial: 1 }, false),
    { queryHistory: [...saved, { query: 'a', serial: 1 }, { query: 'b', serial: 2 }], historyPosition: 3 });
  // Before the latest reply came: appended, the position stays where it was.
  assert.deepEqual(withHistoryEntry(saved, 1, { query: 'a', serial: 1 }, false),
    { queryHistory: [...saved, { query: 'a', serial: 1 }], historyPosition: 1 });
});

// A window with an address and a session storage, as takeToken sees it.
function fakeWindow(href, stored = {}) {
  const url = new URL(href);
  const storage = new Map(Object.entries(stored));
  return {
    location: { hash: url.hash, pathname: url.pathname, search: url.search },
    sessionStorage: {
      getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v), removeItem: (k) => storage.delete(k),
    },
    history: { replaceState(state, title, to) { this.address = to; } },
    storage,
  };
}

test('the key moves from the address fragment into the tab\'s storage and out of the address bar', () => {
  const key = '0123456789abcdef0123456789abcdef';
  const first = fakeWindow(`http://localhost:8060/?a=1#token=${key}`);
  assert.equal(takeToken(first), key);
  assert.equal(first.storage.get('velmarin-token'), key);
  assert.equal(first.history.address, '/?a=1');
  // A reload finds it in the storage; a newer address replaces it.
  assert.equal(takeToken(fakeWindow('http://localhost:8060/', { 'velmarin-token': key })), key);
  const newer = 'ffffffffffffffffffffffffffffffff';
  assert.equal(takeToken(fakeWindow(`http://localhost:8060/#token=${newer}`, { 'velmarin-token': key })), newer);
  // Nothing else is a key.
  for (const hash of ['', '#token=123', `#token=${key}x`, `#tok=${key}`, `#token=${key.toUpperCase()}`]) {
    const w = fakeWindow(`http://localhost:8060/${hash}`);
    assert.equal(takeToken(w), '', hash);
    assert.equal(w.history.address, undefined, hash);
  }
  assert.deepEqual(socketProtocols(key), ['velmarin', `velmarin.token.${key}`]);
});

// Once the service is gone (the channel closed, then a request refused or unanswered), or it refused
// the key, the page drops the key from memory and storage and sends nothing more; while the channel
// is open, an error status is only a failed request.
test('the page drops its key once its service is gone, and then sends nothing', async () => {
  const key = '0123456789abcdef0123456789abcdef';
  const realFetch = globalThis.fetch;
  const cases = [
    { closed: false, answer: 404, kept: true },
    { closed: false, answer: 500, kept: true },
    { closed: false, answer: 401, kept: false },
    { closed: false, answer: 403, kept: false },
    { closed: true, answer: 200, kept: true },
    { closed: true, answer: 404, kept: false },
    { closed: true, answer: 502, kept: false },
    { closed: true, answer: 'no answer', kept: false },
  ];
  try {
    for (const c of cases) {
      const w = fakeWindow(`http://x.localhost:8060/#token=${key}`);
      access.token = takeToken(w);
      access.channelClosed = c.closed;
      let lost = 0;
      access.onRefused = () => { lost += 1; };
      const sent = [];
      globalThis.fetch = async (path, init) => {
        sent.push(init.headers.Authorization);
        if (c.answer === 'no answer') throw new TypeError('Failed to fetch');
        return { status: c.answer, json: async () => ({}) };
      };
      await requestJson('/info?info=getState').catch(() => {});
      assert.deepEqual(sent, [`Bearer ${key}`], JSON.stringify(c));
      assert.equal(access.token === key, c.kept, JSON.stringify(c));
      assert.equal(w.storage.has('velmarin-token'), c.kept, JSON.stringify(c));
      assert.equal(lost, c.kept ? 0 : 1, JSON.stringify(c));
      if (c.kept) continue;
      await assert.rejects(requestJson('/info?info=fileClick', { path: '/', mode: 'open' }));
      assert.equal(sent.length, 1, `${JSON.stringify(c)}: nothing sent once the key is gone`);
    }
  } finally {
    globalThis.fetch = realFetch;
    access.token = '';
    access.channelClosed = false;
    access.onRefused = () => {};
  }
});

test('rows without line breaks are all one height, and a row is found by its height', () => {
  const layout = rowLayout([['a'], ['b'], ['c']], [], 23, 18);
  assert.equal(layout.total, 69);
  assert.deepEqual([0, 1, 2, 3].map(layout.top), [0, 23, 46, 69]);
  assert.deepEqual([-5, 0, 22.9, 23, 68, 500].map(layout.indexAt), [0, 0, 0, 1, 2, 2]);
  assert.equal(rowLayout([], [], 23, 18).total, 0);
});

test('a row is as tall as the most lines of its cells in the columns that break', () => {
  const rows = [['1', 'a'], ['2', 'b\nc'], ['3\n4\n5', 'd'], ['6', '']];
  const both = rowLayout(rows, [0, 1], 23, 18);
  assert.deepEqual([0, 1, 2, 3, 4].map(both.top), [0, 23, 64, 123, 146]);
  assert.deepEqual([0, 40, 64, 122, 123, 1000].map(both.indexAt), [0, 1, 2, 2, 3, 3]);
  // A hidden column's lines count for nothing.
  const second = rowLayout(rows, [1], 23, 18);
  assert.deepEqual([0, 1, 2, 3, 4].map(second.top), [0, 23, 64, 87, 110]);
});

test('the rows rendered hold those in view and a margin, and stay while the view is among them', () => {
  const layout = rowLayout(Array.from({ length: 1000 }, () => ['x']), [], 20, 18);
  const first = spanWindow(layout, 0, 200, 200, null);
  assert.deepEqual(first, { first: 0, end: 21 });
  assert.equal(spanWindow(layout, 10, 200, 200, first), first, 'every row in view is rendered');
  assert.deepEqual(spanWindow(layout, 300, 200, 200, first), { first: 5, end: 36 });
  assert.deepEqual(spanWindow(layout, 19900, 200, 200, null), { first: 985, end: 1000 });
  assert.deepEqual(spanWindow(rowLayout([], [], 20, 18), 0, 200, 200, null), { first: 0, end: 0 });
  // Fewer rows than the rendered ones end at: rendered anew.
  const few = rowLayout([['x'], ['y']], [], 20, 18);
  assert.deepEqual(spanWindow(few, 0, 200, 200, first), { first: 0, end: 2 });
});

test('the shown columns lie one after another, and those rendered hold the view and a margin to either side', () => {
  const widths = [100, 40, 300, 60, 50, 200];
  const all = columnLayout(widths, [0, 1, 2, 3, 4, 5]);
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6].map(all.top), [0, 100, 140, 440, 500, 550, 750]);
  assert.deepEqual([-1, 0, 99, 100, 439, 440, 749, 5000].map(all.indexAt), [0, 0, 0, 1, 2, 3, 5, 5]);
  // Hidden columns take no room.
  const some = columnLayout(widths, [0, 3, 5]);
  assert.equal(some.total, 360);
  assert.deepEqual([0, 1, 2, 3].map(some.top), [0, 100, 160, 360]);
  assert.equal(columnLayout(widths, []).total, 0);
  assert.deepEqual(spanWindow(columnLayout(widths, []), 0, 300, 300, null), { first: 0, end: 0 });
  // A view of 100 px with 100 px to either side.
  const start = spanWindow(all, 0, 100, 100, null);
  assert.deepEqual(start, { first: 0, end: 3 });
  assert.equal(spanWindow(all, 130, 100, 100, start), start, 'every column in view is rendered');
  assert.deepEqual(spanWindow(all, 450, 100, 100, start), { first: 2, end: 6 });
  assert.deepEqual(spanWindow(all, 640, 100, 100, null), { first: 4, end: 6 });
  assert.deepEqual(spanWindow(all, 650, 100, 100, null), { first: 5, end: 6 });
});

test('a cell\'s line is shown with runs of blanks as one and none at its ends', () => {
  assert.equal(shownLine('  a \t b\r  '), 'a b');
  assert.equal(shownLine('\u00a0a'), '\u00a0a');
});

test('every character that ends a line breaks a cell\'s text, and a carriage return does not', () => {
  for (const [text, parts] of [
    ['a\nb\n\nc', ['a', 'b', '', 'c']],
    ['abc', ['abc']],
    ['a\vb\fc', ['a', 'b', 'c']],
    ['a\u0085b', ['a', 'b']],
    ['a\u2028b\u2029c\n', ['a', 'b', 'c', '']],
    ['a\r\nb', ['a\r', 'b']],
    ['a\rb\u000bc', ['a\rb', 'c']],
  ]) {
    assert.deepEqual(cellLines(text), parts, JSON.stringify(text));
    assert.equal(lineBreaks(text), parts.length - 1, JSON.stringify(text));
    assert.equal(hasLineBreak(text), parts.length > 1, JSON.stringify(text));
  }
  const rows = [['a\u2028b'], ['c'], ['d\fe\vf']];
  assert.deepEqual([0, 1, 2, 3].map(rowLayout(rows, [0], 23, 18).top), [0, 41, 64, 123]);
});

test('the widest line is found measuring only the lines that could be wider', () => {
  // Each character is 10 wide when measured; the estimate adds 12 for "W", as kerning would not.
  const measured = [];
  const measure = (line) => {
    measured.push(line);
    return line.length * 10;
  };
  const estimate = (line) => [...line].reduce((sum, c) => sum + (c === 'W' ? 12 : 10), 0);
  const texts = ['aa', 'WWWW', 'aaaaa\nbb', 'aaaa', null, 'b  b', 7];
  assert.equal(widestLine(texts, estimate, measure), 50);
  assert.deepEqual(measured, ['aaaaa']);
  measured.length = 0;
  // Each line of a value is measured alone, whatever ends it.
  assert.equal(widestLine(['aa\u2028aaaa', 'aaa\u0085a\fa'], estimate, measure), 40);
  assert.deepEqual(measured, ['aaaa']);
  measured.length = 0;
  assert.equal(widestLine(['WWWWW', 'aaaaaa', 'aaaaa'], estimate, measure), 60);
  assert.deepEqual(measured, ['WWWWW', 'aaaaaa']);
  measured.length = 0;
  // Blanks that the table collapses are measured collapsed.
  assert.equal(widestLine(['  x    y  '], estimate, measure), 30);
  assert.deepEqual(measured, ['x y']);
  assert.equal(widestLine([], estimate, measure), 0);
  assert.equal(widestLine(['', null], estimate, measure), 0);
  // Lines whose estimate is no more than the least width are never measured.
  measured.length = 0;
  assert.equal(widestLine(['aaa', 'WW', 'aa\naaaa'], estimate, measure, 45), 45);
  assert.deepEqual(measured, []);
  assert.equal(widestLine(['aaaa', 'WWWW'], estimate, measure, 45), 45);
  assert.deepEqual(measured, ['WWWW']);
  assert.equal(widestLine(['aaaa', 'WWWW', 'aaaaaa'], estimate, measure, 45), 60);
});

test('a query is named by its first line, cut short', () => {
  assert.equal(firstLine('  select 1  '), 'select 1');
  assert.equal(firstLine('\n select a\nfrom b'), 'select a …');
  assert.equal(firstLine('x'.repeat(100), 10), `${'x'.repeat(10)} …`);
});
