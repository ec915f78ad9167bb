// Row helpers of the result tables and the service addresses, run with `node --test`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sortRows, filterRows, distinctValues, socketUrl, socketPort, isNewerVersion, quotedPath, folderOf, withHistoryEntry,
  takeToken, socketProtocols,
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
    ['out/sub/r.csv', 'out/sub'], ['/out/it\'s/r.csv', "/out/it's"]]) {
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
    sessionStorage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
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
