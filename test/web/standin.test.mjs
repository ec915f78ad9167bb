// The built page in Chromium against a stand-in service (HTTP API and WebSocket channel), for what the
// real service cannot be made to do on demand: HTTP error statuses, password requests at chosen moments,
// a channel that stops pinging.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, servePage, fakeSocket, artifacts, waitUntil, openTab, closeAll } from './browser.mjs';

const listing = (p, dirs, files, mode = '') => ({ dirs, files, mode, parent: path.dirname(p), path: p });

const result = {
  numrows: 5, rowlimit: 6666, numcols: 3, types: [5, 1, 5], colnames: ['name', 'age', 'note'],
  vals: [['Chiara', '45', 'x'], ['Alice', '', 'y'], ['Bob', '9', 'line one\nline two'], ['alice', '10', ''],
    ['Dmitri', '', 'z']],
  status: 0, query: "select name, age, note from 'people.csv'",
};

let browser;
let site;
let socket;
let page;
let onQuery; // answers the next query requests: (request body) => reply or promise of one
const posted = []; // bodies of every POST, with their path
const dialogs = [];
const problems = [];

before(async () => {
  socket = await fakeSocket();
  site = await servePage((req, url, body) => {
    if (req.method === 'POST') posted.push({ path: req.url, body: JSON.parse(body) });
    if (url.pathname === '/query/') return onQuery(JSON.parse(body));
    if (url.pathname !== '/info') return null;
    switch (url.searchParams.get('info')) {
      case 'getState':
        return { body: {
          version: '1.60', configpath: '/c/config.txt', notifyUpdate: true, wsPort: socket.port,
          openDirList: listing('/data', ['/data/sub'], ['/data/a.csv', '/data/notes.txt']),
          saveDirList: listing('/out', [], []),
        } };
      case 'fileClick': {
        const { path: p, mode } = JSON.parse(body);
        if (p === '/nowhere') return { body: { error: '/nowhere is not a directory' } };
        if (p === '/data') return { body: listing(p, ['/data/sub'], ['/data/a.csv', '/data/notes.txt'], mode) };
        return { body: listing(p, [], [`${p}/b.csv`, `${p}/it's.csv`, `${p}/it's "both".csv`], mode) };
      }
      default:
        return { body: {} };
    }
  }, socket.port);
  browser = await launchBrowser();
  page = await openTab(browser, site.url, problems, dialogs);
});

after(() => closeAll(browser, site, socket));

// The reply the service gives: a good one with its results and the note of what it did.
const goodReply = (q, entries = [result], note = '') =>
  ({ body: { entries, status: 2, originalQuery: q.query, clipped: false, message: '', note } });

beforeEach(() => {
  onQuery = (q) => goodReply(q);
  posted.length = 0;
  dialogs.length = 0;
});

const queries = () => posted.filter((p) => p.path === '/query/').map((p) => p.body);
const gridColumn = (n) => page.locator(`.grid-body tr td:nth-child(${n})`).allTextContents();

async function submit(text) {
  await page.locator('textarea').fill(text);
  await page.getByRole('button', { name: 'Submit Query' }).click();
}

test('a submitted query carries the session id and its result fills the grid', async () => {
  await submit(result.query);
  await page.locator('.grid-body tr').nth(4).waitFor();
  assert.deepEqual(queries(), [{ sessionId: 4242, query: result.query, fileIO: 0, savePath: '' }]);
  assert.deepEqual(await page.locator('.grid-head tr').nth(0).locator('th').allTextContents(), ['name', 'age', 'note']);
  assert.deepEqual(await page.locator('.grid-head tr').nth(1).locator('th').allTextContents(),
    ['1 - Text', '2 - Int', '3 - Text']);
  assert.equal(await page.locator('.grid-body td').nth(8).innerText(), 'line one\nline two');
  await page.getByText('Rows: 5').waitFor();
  await page.getByText('◀ 1/1 ▶').waitFor();
  const head = await page.locator('.grid-head th').nth(1).boundingBox();
  const cell = await page.locator('.grid-body td').nth(1).boundingBox();
  assert.equal(Math.round(head.width), Math.round(cell.width));
  const saved = posted.find((p) => p.path === '/info?info=setState');
  assert.deepEqual(saved.body, { haveInfo: true, currentQuery: result.query,
    history: [{ query: '' }, { query: result.query }],
    openDirList: listing('/data', ['/data/sub'], ['/data/a.csv', '/data/notes.txt']), saveDirList: listing('/out', [], []) });
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'results.png') });
});

test('sorting, filtering and hiding act on the shown rows', async () => {
  await page.locator('.grid-head th', { hasText: 'age' }).click();
  assert.deepEqual(await gridColumn(2), ['9', '10', '45', '', '']);
  await page.locator('.grid-head th', { hasText: '2 - Int' }).click();
  assert.deepEqual(await gridColumn(2), ['45', '10', '9', '', '']);
  await page.locator('.grid-head th', { hasText: 'name' }).click();
  assert.deepEqual(await gridColumn(1), ['Alice', 'Bob', 'Chiara', 'Dmitri', 'alice']);

  await page.getByText('Filter by value▼').click();
  await page.locator('.tableselect-item', { hasText: 'name' }).click();
  assert.deepEqual(await page.locator('.tableselect-list').nth(1).locator('.tableselect-item').allTextContents(),
    ['*', 'Alice', 'Bob', 'Chiara', 'Dmitri', 'alice']);
  await page.locator('.tableselect-list').nth(1).getByText('alice', { exact: true }).click();
  assert.deepEqual(await gridColumn(1), ['Alice', 'alice']);
  await page.getByText('Rows: 5').waitFor();
  await page.getByText('Filter by value▼').click();
  await page.locator('.tableselect-item', { hasText: 'name' }).click();
  await page.locator('.tableselect-list').nth(1).getByText('*', { exact: true }).click();
  assert.deepEqual(await gridColumn(1), ['Chiara', 'Alice', 'Bob', 'alice', 'Dmitri']);

  await page.getByText('Show/Hide columns▼').click();
  await page.locator('.tableselect-item', { hasText: 'note' }).click();
  assert.deepEqual(await page.locator('.grid-head tr').nth(0).locator('th').allTextContents(), ['name', 'age']);
  assert.equal(await page.locator('.tableselect-hidden').innerText(), 'note');
  await page.locator('.tableselect-item', { hasText: 'note' }).click();
  assert.equal(await page.locator('.grid-head tr').nth(0).locator('th').count(), 3);
  await page.getByText('Show/Hide columns▼').click();
});

test('Shift+Enter submits, and the history arrows step through the queries', async () => {
  await page.locator('textarea').fill('select 2');
  await page.locator('textarea').press('Shift+Enter');
  await page.getByText('◀ 2/2 ▶').waitFor();
  assert.equal(await page.locator('textarea').inputValue(), 'select 2');
  await page.locator('.history-arrow').first().click();
  assert.equal(await page.locator('textarea').inputValue(), result.query);
  await page.locator('.history-arrow').last().click();
  await page.getByText('◀ 2/2 ▶').waitFor();
});

test('error replies and HTTP error statuses become alerts, never a broken page', async () => {
  const cases = [
    [{ body: { entries: [], status: 1, originalQuery: 'x', clipped: false, message: 'Could not find file x' } },
      'Could not find file x'],
    [{ body: { status: 1 } }, 'Could not make query or get error message from query engine'],
    [{ status: 500, body: 'oops' }, 'Could not make query or get error message from query engine (HTTP status 500)'],
    [{ status: 502, body: '' }, 'Could not make query or get error message from query engine (HTTP status 502)'],
    [{ body: 'not json' }, 'Could not make query or get error message from query engine'],
  ];
  for (const [reply, alert] of cases) {
    onQuery = () => reply;
    dialogs.length = 0;
    await submit('x');
    await waitUntil(page, () => dialogs.length > 0);
    assert.deepEqual(dialogs, [alert]);
  }
  await page.getByText('◀ 2/2 ▶').waitFor(); // nothing was added to the history
  assert.equal(await page.locator('.result').count(), 1);
  assert.deepEqual(problems, []);
});

test('the file browser lists folders and a double click adds the path, quoted so it reads back the same', async () => {
  await page.locator('textarea').fill('select * from  where');
  await page.locator('textarea').evaluate((t) => t.setSelectionRange(14, 14));
  await page.getByRole('button', { name: 'Browse Files' }).click();
  await page.getByText('Double click a file you want to query').waitFor();
  assert.deepEqual(posted.at(-1), { path: '/info?info=fileClick', body: { path: '/data', mode: 'open', sessionId: 4242 } });
  await page.getByText('/data/sub', { exact: true }).click();
  await page.getByText('/data/sub/b.csv', { exact: true }).waitFor();
  await page.locator('.browser-path').fill('/nowhere');
  await page.locator('.browser-path').press('Enter');
  await page.getByText('/nowhere is not a directory').waitFor();
  // A path that holds both kinds of quote cannot be named in a query: nothing is added.
  await page.getByText('/data/sub/it\'s "both".csv', { exact: true }).dblclick();
  await page.getByText('A query cannot name /data/sub/it\'s "both".csv: its path holds both \' and "').waitFor();
  assert.equal(await page.locator('textarea').inputValue(), 'select * from  where');
  await page.getByText("/data/sub/it's.csv", { exact: true }).dblclick();
  await page.getByText('Added file to query').waitFor();
  assert.equal(await page.locator('.browser').count(), 0);
  assert.equal(await page.locator('textarea').inputValue(), 'select * from  "/data/sub/it\'s.csv"  where');
});

test('saving runs the queries again into the typed file, and the save browser keeps its folder', async () => {
  await page.locator('textarea').fill('select 1; select 2');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText("To save, type a file path that ends with '.csv' and hit Enter.").waitFor();
  onQuery = (q) => goodReply(q, [result], 'Saved to /out/both-1.csv, /out/both-2.csv');
  await page.locator('.browser-path').fill('/out/both.csv');
  await page.locator('.browser-path').press('Enter');
  await page.locator('.browser').waitFor({ state: 'detached' });
  assert.deepEqual(queries(), [{ sessionId: 4242, query: 'select 1; select 2', fileIO: 288, savePath: '/out/both.csv' }]);
  await page.locator('.topmessage', { hasText: 'Saved to /out/both-1.csv, /out/both-2.csv' }).waitFor();
  await waitUntil(page, () => posted.at(-1)?.path === '/info?info=setState');
  assert.equal(posted.at(-1).body.saveDirList.path, '/out');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.browser-path').waitFor();
  assert.deepEqual(posted.at(-1), { path: '/info?info=fileClick', body: { path: '/out', mode: 'save', sessionId: 4242 } });
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
});

test('a reply that comes after a later submission was made only joins the history', async () => {
  const held = new Map(); // query -> releases its reply
  onQuery = (q) => {
    const reply = goodReply(q, [{ ...result, vals: [[q.query, '1', '']], query: q.query }]);
    if (!q.query.startsWith('held')) return reply;
    return new Promise((resolve) => held.set(q.query, () => resolve(reply)));
  };
  const label = async () => (await page.locator('.history').textContent()).trim();
  const shown = async () => [await page.locator('.grid-body td').first().textContent(), await page.locator('textarea').inputValue()];
  const [, start] = (await label()).match(/(\d+)\/\1/).map(Number);
  const waitHeld = (n) => waitUntil(page, () => held.size >= n);

  // A slow query, then a fast one: the slow reply comes last and is placed before the fast one.
  await submit('held slow');
  await waitHeld(1);
  await submit('fast');
  await page.getByText(`◀ ${start + 1}/${start + 1} ▶`).waitFor();
  assert.deepEqual(await shown(), ['fast', 'fast']);
  held.get('held slow')();
  await page.getByText(`◀ ${start + 2}/${start + 2} ▶`).waitFor();
  assert.deepEqual(await shown(), ['fast', 'fast']);
  assert.equal(await page.locator('.result').count(), 1);
  assert.deepEqual(posted.at(-1).body.history.slice(-2), [{ query: 'held slow' }, { query: 'fast' }]);
  await page.locator('.history-arrow').first().click();
  assert.equal(await page.locator('textarea').inputValue(), 'held slow');

  // An older reply that comes while the latest is still out joins the history, and shows nothing.
  await submit('held one');
  await waitHeld(2);
  await submit('held two');
  await waitHeld(3);
  held.get('held one')();
  await page.getByText(`◀ ${start + 1}/${start + 3} ▶`).waitFor();
  assert.deepEqual(await shown(), ['fast', 'held two']);
  held.get('held two')();
  await page.getByText(`◀ ${start + 4}/${start + 4} ▶`).waitFor();
  assert.deepEqual(await shown(), ['held two', 'held two']);
  assert.deepEqual(problems, []);
});

// Answers queries at once, each with a result and a note of its own, except those whose text begins
// with "held": their replies wait until the test releases them (held.get(text)(reply changes)).
function holdQueries(noteOf) {
  const held = new Map();
  onQuery = (q) => {
    const reply = goodReply(q, [{ ...result, vals: [[q.query, '1', '']], query: q.query }], noteOf(q.query));
    if (!q.query.startsWith('held')) return reply;
    return new Promise((resolve) => held.set(q.query, (body = {}) => resolve({ body: { ...reply.body, ...body } })));
  };
  return held;
}

const message = () => page.locator('.topmessage').textContent();

test('the latest submission owns the message line; a replaced one\'s note goes with its history entry', async () => {
  const held = holdQueries((query) => (query === 'held slow' ? 'Only showing first 10000 results' : `Ran ${query}`));
  const last = await historyLast();
  await submit('held slow');
  await waitUntil(page, () => held.size >= 1);
  socket.send({ text: 'Read 1000 lines', type: 0 }); // the latest submission's progress
  await page.locator('.topmessage', { hasText: 'Read 1000 lines' }).waitFor();
  await submit('fast');
  await page.locator('.topmessage', { hasText: 'Ran fast' }).waitFor();
  // Only the replaced submission runs now: its progress and its closing note are not the line's.
  socket.send({ text: 'Read 2000 lines', type: 0 });
  socket.send({ text: 'Only showing first 10000 results', type: 0 });
  held.get('held slow')();
  await page.getByText(`◀ ${last + 2}/${last + 2} ▶`).waitFor();
  await page.waitForTimeout(200);
  assert.equal(await message(), 'Ran fast');
  assert.equal(await page.locator('.grid-body td').first().textContent(), 'fast');
  // Each entry of this page's submissions shows the note of its own reply.
  await page.locator('.history-arrow').first().click();
  assert.equal(await page.locator('textarea').inputValue(), 'held slow');
  assert.equal(await message(), 'Only showing first 10000 results');
  await page.locator('.history-arrow').last().click();
  assert.equal(await message(), 'Ran fast');
  assert.deepEqual(dialogs, []);
});

test('a replaced submission that fails says so in an alert that names its query', async () => {
  const held = holdQueries((query) => `Ran ${query}`);
  const slow = "held select *\nfrom 'nosuchfile.csv'";
  await submit(slow);
  await waitUntil(page, () => held.size >= 1);
  await submit('fast');
  await page.locator('.topmessage', { hasText: 'Ran fast' }).waitFor();
  held.get(slow)({ entries: [], status: 1, message: 'Could not find file nosuchfile.csv', note: 'Added alias a' });
  await waitUntil(page, () => dialogs.length > 0);
  assert.deepEqual(dialogs, ['The earlier query "held select * …" failed: Could not find file nosuchfile.csv\nAdded alias a']);
  assert.equal(await message(), 'Ran fast');
  assert.equal(await page.locator('.grid-body td').first().textContent(), 'fast');
  assert.equal(await page.locator('textarea').inputValue(), 'fast');
});

test('a refused save says why in the message line, and the next Save lists the folder of the last save that worked', async () => {
  const save = async (file) => {
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('.browser-path').fill(file);
    await page.locator('.browser-path').press('Enter');
  };
  onQuery = (q) => (q.savePath === '/out/a.csv' ? goodReply(q, [result], 'Saved to /out/a.csv')
    : { body: { entries: [], status: 1, originalQuery: q.query, clipped: false, note: '',
      message: `Could not open ${q.savePath} for writing: No such file or directory` } });
  await page.locator('textarea').fill('select 1');
  await save('/out/a.csv');
  await page.locator('.topmessage', { hasText: 'Saved to /out/a.csv' }).waitFor();
  await page.locator('.browser').waitFor({ state: 'detached' });
  // The user lists another folder in the save browser, then saves into a folder that is not there.
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.browser-path').fill('/data');
  await page.locator('.browser-path').press('Enter');
  await page.getByText('/data/a.csv', { exact: true }).waitFor();
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
  await save('/nowhere/x.csv');
  await page.locator('.topmessage', { hasText: 'Could not open /nowhere/x.csv for writing: No such file or directory' }).waitFor();
  assert.deepEqual(dialogs, []);
  // The browser stays, with the path as typed, to be mended.
  assert.equal(await page.locator('.browser-path').inputValue(), '/nowhere/x.csv');
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText('/out/b.csv', { exact: true }).waitFor();
  assert.equal(await page.locator('.browser-path').inputValue(), '/out');
  assert.deepEqual(posted.at(-1), { path: '/info?info=fileClick', body: { path: '/out', mode: 'save', sessionId: 4242 } });
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
});

test('a listing that worked clears a failed save\'s or listing\'s message, and leaves any other', async () => {
  onQuery = (q) => (q.savePath === '' ? goodReply(q, [result], `Ran ${q.query}`)
    : { body: { entries: [], status: 1, originalQuery: q.query, clipped: false, note: '',
      message: `Could not open ${q.savePath} for writing: No such file or directory` } });
  const path = page.locator('.browser-path');
  const line = page.locator('.topmessage');
  await submit('select 9');
  await line.filter({ hasText: 'Ran select 9' }).waitFor();
  // A note that tells no failure stays when a folder is listed.
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.browser-path').waitFor();
  await path.fill('/data');
  await path.press('Enter');
  await page.getByText('/data/a.csv', { exact: true }).waitFor();
  assert.equal(await line.textContent(), 'Ran select 9');
  // A failed save, then a folder listed by Enter.
  await path.fill('/nowhere/x.csv');
  await path.press('Enter');
  await line.filter({ hasText: 'Could not open /nowhere/x.csv for writing' }).waitFor();
  await path.fill('/data/sub');
  await path.press('Enter');
  await page.getByText('/data/sub/b.csv', { exact: true }).waitFor();
  await page.waitForFunction(() => document.querySelector('.topmessage').textContent === '');
  // A failed listing, then a folder listed by a click.
  await path.fill('/nowhere');
  await path.press('Enter');
  await line.filter({ hasText: '/nowhere is not a directory' }).waitFor();
  await page.locator('.browser-up').click();
  await page.getByText('/data/a.csv', { exact: true }).waitFor();
  await page.waitForFunction(() => document.querySelector('.topmessage').textContent === '');
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
  assert.deepEqual(dialogs, []);
});

test('Escape closes either file browser, wherever the focus is, and leaves a password prompt', async () => {
  for (const [button, focus] of [['Save', '.browser-path'], ['Browse Files', 'textarea'], ['Save', null]]) {
    await page.getByRole('button', { name: button }).click();
    await page.locator('.browser').waitFor();
    if (focus) await page.locator(focus).focus();
    await page.keyboard.press('Escape');
    await page.locator('.browser').waitFor({ state: 'detached' });
  }
  const finish = await submitHeld("select encrypt(name) from 'people.csv'");
  socket.send({ type: 6, query: 61 });
  await page.getByText('Enter encryption password').waitFor();
  await page.keyboard.press('Escape');
  await page.waitForTimeout(200);
  assert.equal(await page.locator('.passprompt').count(), 1);
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.locator('.passprompt').waitFor({ state: 'detached' });
  await finish();
});

async function historyLast() {
  return Number(/\/(\d+)/.exec(await page.locator('.history').innerText())[1]);
}

// Submits `text` and holds its request, while the test sends prompts, until it calls the function
// this gives, which answers the request and waits until the page has shown the answer.
async function submitHeld(text) {
  let answer;
  onQuery = (q) => new Promise((resolve) => {
    answer = () => resolve(goodReply(q));
  });
  const last = await historyLast();
  socket.received.length = 0;
  await submit(text);
  return async () => {
    answer();
    await page.locator('.history').filter({ hasText: `/${last + 1} ` }).waitFor();
  };
}

async function received(count) {
  await waitUntil(page, () => socket.received.length >= count);
  return [...socket.received];
}

test('a password answers only prompts of the query in flight, names the query that asked, and is forgotten when it completes', async () => {
  const finish = await submitHeld("select encrypt(name) from 'people.csv'");
  socket.send({ type: 6, query: 11 });
  await page.getByText('Enter encryption password').waitFor();
  await page.locator('.passprompt input').fill('secret');
  await page.locator('.passprompt button', { hasText: 'Submit' }).click();
  await page.locator('.passprompt').waitFor({ state: 'detached' });
  socket.send({ type: 6, query: 12 }); // the second query of the same request is answered at once
  assert.deepEqual(await received(2), [{ type: 6, query: 11, text: 'secret' }, { type: 6, query: 12, text: 'secret' }]);
  socket.send({ type: 6, query: 13 }); // a third asks again
  await page.locator('.passprompt input').fill('other');
  await page.locator('.passprompt input').press('Enter');
  socket.send({ type: 6 }); // a prompt that names no query is not answered
  await finish();
  socket.send({ type: 6, query: 14 }); // no query of this page runs: neither an answer nor a prompt
  await page.getByRole('button', { name: 'End Query Early' }).click();
  assert.deepEqual((await received(4)).slice(2), [{ type: 6, query: 13, text: 'other' }, { type: 3 }]);
  assert.equal(await page.locator('.passprompt').count(), 0);
});

test('a prompt stays through stray clicks until it is answered or cancelled', async () => {
  const finish = await submitHeld("select encrypt(name) from 'people.csv'");
  socket.send({ type: 6, query: 21 });
  await page.getByText('Enter encryption password').waitFor();
  await page.mouse.click(5, 890); // a click elsewhere on the page
  await page.waitForTimeout(200); // it closes the open drop-down 50 ms later, one opened meanwhile too
  await page.getByRole('button', { name: 'Browse Files' }).click();
  await page.getByText('Double click a file you want to query').waitFor();
  await page.mouse.click(5, 890);
  await page.locator('.browser').waitFor({ state: 'detached' });
  await page.waitForTimeout(200);
  assert.equal(await page.locator('.passprompt').count(), 1, 'the prompt outlives the clicks');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.locator('.passprompt').waitFor({ state: 'detached' });
  assert.deepEqual(await received(1), [{ type: 6, query: 21, text: '' }], 'cancelling answers with no password');
  await finish();
});

test('each prompt of a submission starts empty, and prompts that come together are asked in turn', async () => {
  const finish = await submitHeld("select encrypt(name) from 'a.csv'; select decrypt(name) from 'b.csv'");
  socket.send({ type: 6, query: 31 });
  await page.locator('.passprompt input').fill('one');
  await page.locator('.passprompt input').press('Enter');
  await page.locator('.passprompt').waitFor({ state: 'detached' });
  socket.send({ type: 6, query: 32 });
  socket.send({ type: 6, query: 33 });
  await page.getByText('Enter encryption password').waitFor();
  assert.equal(await page.locator('.passprompt input').inputValue(), '', 'a new prompt, with an empty field');
  await page.locator('.passprompt input').fill('two');
  await page.locator('.passprompt input').press('Enter');
  await received(2);
  await page.waitForFunction(() => document.querySelector('.passprompt input')?.value === '');
  await page.locator('.passprompt input').fill('three');
  await page.locator('.passprompt input').press('Enter');
  await page.locator('.passprompt').waitFor({ state: 'detached' });
  assert.deepEqual(await received(3), [{ type: 6, query: 31, text: 'one' }, { type: 6, query: 32, text: 'two' },
    { type: 6, query: 33, text: 'three' }]);
  await finish();
});

test('each prompt names the query that asks, cut to a line, and only Cancel answers it with no password', async () => {
  const finish = await submitHeld("select encrypt(name) from 'a.csv'; select decrypt(name)\nfrom 'b.csv'");
  socket.send({ type: 6, query: 51, querytext: "select encrypt(name) from 'a.csv'" });
  socket.send({ type: 6, query: 52, querytext: " select decrypt(name)\nfrom 'b.csv'" });
  const prompt = page.locator('.passprompt');
  await prompt.locator('.passprompt-query', { hasText: "select encrypt(name) from 'a.csv'" }).waitFor();
  await prompt.locator('input').press('Enter'); // an empty field answers nothing
  await page.waitForTimeout(200);
  assert.equal(await prompt.locator('.passprompt-query').textContent(), "select encrypt(name) from 'a.csv'");
  await prompt.locator('input').fill('one');
  await prompt.locator('input').press('Enter');
  await prompt.locator('.passprompt-query', { hasText: 'select decrypt(name) …' }).waitFor();
  assert.equal(await prompt.locator('.passprompt-query').getAttribute('title'), "select decrypt(name)\nfrom 'b.csv'");
  await page.getByRole('button', { name: 'Cancel' }).click();
  await prompt.waitFor({ state: 'detached' });
  assert.deepEqual(await received(2), [{ type: 6, query: 51, text: 'one' }, { type: 6, query: 52, text: '' }]);
  await finish();
});

test('however long the message, every control of the bar and the query box stays in reach', async () => {
  const paths = Array.from({ length: 8 }, (_, i) => `/home/someone/projects/a/rather/long/folder/name/results-${i + 1}.csv`);
  const notes = [`Saved to ${paths.join(', ')}`, `Saved to /${'deep/'.repeat(40)}result.csv`];
  await page.setViewportSize({ width: 700, height: 900 });
  try {
    for (const note of notes) {
      onQuery = (q) => goodReply(q, [result], note);
      await submit('select 1');
      await page.locator('.topmessage', { hasText: note.slice(0, 40) }).waitFor();
      const controls = page.locator('.topbar button, .history-arrow, .querybox button, .querybox textarea');
      const blocked = await controls.evaluateAll((all) => all.filter((c) => {
        const r = c.getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return r.width === 0 || hit === null || !c.contains(hit);
      }).map((c) => c.textContent || c.tagName));
      assert.deepEqual(blocked, [], note);
      assert.equal(await controls.count(), 9);
      // The whole message can be read: it scrolls within its lines.
      const box = await page.locator('.topmessage').evaluate((m) => ({ client: m.clientHeight, scroll: m.scrollHeight }));
      assert.ok(box.client < 100, `the message line is ${box.client} px high`);
    }
    await page.locator('.querybox-title').click(); // the box closes, and opens again
    await page.locator('.querybox textarea').waitFor({ state: 'hidden' });
    await page.locator('.querybox-title').click();
    await page.locator('.querybox textarea').waitFor();
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('the watchdog reports a channel that stopped pinging', async () => {
  const watched = await browser.context.newPage();
  await watched.clock.install();
  await watched.goto(site.url);
  await watched.getByText('◀ 0/0 ▶').waitFor();
  await watched.waitForTimeout(300); // the channel opens once the state is read
  await watched.clock.runFor(10000);
  socket.send({ type: 1 }); // the next ping is 10 s in: the notice is due 40 s after it
  await watched.waitForTimeout(200);
  await watched.clock.runFor(38000);
  assert.equal(await watched.getByText('Query Engine Disconnected!').count(), 0);
  await watched.clock.runFor(4000);
  await watched.getByText('Query Engine Disconnected!').waitFor();
  await watched.close();
});

test('a page loaded from the IPv6 loopback address reaches its channel under its policy', async () => {
  const socket6 = await fakeSocket('::1');
  const site6 = await servePage((req, url) => (url.pathname === '/info' ? { body: { wsPort: socket6.port } }
    : url.pathname === '/query/' ? onQuery({ query: 'select 6' }) : null), socket6.port, '::1');
  const page6 = await browser.context.newPage();
  try {
    const errors = [];
    page6.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page6.goto(site6.url);
    await page6.locator('textarea').fill('select 6');
    await page6.getByRole('button', { name: 'Submit Query' }).click();
    await page6.locator('.grid-body tr').nth(4).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await page6.close();
    await site6.close();
    await socket6.close();
  }
});

// The service refuses a page of an earlier run: its key (401), or its name or origin (403).
test('a query the service refuses as of an earlier run shows only the line to open the printed address', async () => {
  for (const status of [401, 403]) {
    const seen = [];
    const stale = await openTab(browser, site.url, problems, seen);
    try {
      await stale.getByText('◀ 0/0 ▶').waitFor();
      onQuery = () => ({ status, body: 'refused' });
      await stale.locator('textarea').fill('select 1');
      await stale.getByRole('button', { name: 'Submit Query' }).click();
      await stale.getByText('Open the address that the service printed when it started: it holds the key of this run')
        .waitFor();
      await stale.waitForTimeout(300);
      assert.deepEqual(seen, [], `${status}: no alert`);
      assert.equal(await stale.locator('textarea').count(), 0, `${status}: nothing else is shown`);
    } finally {
      await stale.close();
    }
  }
  assert.deepEqual(problems, []);
});
