// The built page in Chromium against the built program serving it, on ports the system chose: real
// queries over the files in test/data, their errors, the file browser, saving, the password prompt,
// stopping a long query, and the page state the service keeps across a reload.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, artifacts, root, newPage, waitUntil } from './browser.mjs';
import { startService, writeBigCsv } from './service.mjs';

const people = path.join(root, 'test', 'data', 'people.csv');

let service;
let browser;
let page;
let scratch; // files the queries make
let big; // six million rows
const dialogs = [];
const problems = [];

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmarin-page-'));
  big = path.join(scratch, 'big.csv');
  writeBigCsv(big);
  // A short password wait, so a prompt left unanswered times out within the test.
  service = await startService({ env: { VELMARIN_PASSWORD_WAIT_MS: '4000' } });
  browser = await launchBrowser();
  page = await newPage(browser);
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss();
  });
});

after(async () => {
  await browser?.close();
  await service?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

beforeEach(() => {
  dialogs.length = 0;
});

const gridRows = async () => {
  const rows = await page.locator('.grid-body tr').all();
  return Promise.all(rows.map((r) => r.locator('td').allTextContents()));
};
const gridHead = async (n) => page.locator('.grid-head tr').nth(n).locator('th').allTextContents();

async function submit(text) {
  await page.locator('textarea').fill(text);
  await page.getByRole('button', { name: 'Submit Query' }).click();
}

// The alerts shown so far, once at least one came.
async function alerts() {
  await waitUntil(page, () => dialogs.length > 0);
  return [...dialogs];
}

// Waits until the grid shows a result whose first row is `first`.
async function resultStarting(first) {
  await page.locator('.grid-body tr').first().locator('td').first().filter({ hasText: first }).waitFor();
}

test('the printed address opens the page, which runs queries and restores them after a reload', async () => {
  await page.goto(service.address);
  assert.equal(new URL(page.url()).hash, '', 'the token leaves the address bar');
  assert.equal(await page.title(), 'Velmarin Tool');
  await page.getByText('◀ 0/0 ▶').waitFor();

  const first = `select name, age, born from '${people}' where age > 40`;
  await submit(first);
  await resultStarting('Chiara');
  assert.deepEqual(await gridHead(0), ['name', 'age', 'born']);
  assert.deepEqual(await gridHead(1), ['1 - Text', '2 - Int', '3 - Date']);
  assert.deepEqual(await gridRows(), [['Chiara', '45', '1980-11-23'], ['Farid', '51', '1974-09-17'],
    ['Hugo', '41', '1984-06-25']]);
  await page.getByText('Rows: 3').waitFor();

  // Shift+Enter, and a relative path: the service reads it from the folder it was started in.
  const second = "select city, age / 2 as half from 'test/data/people.csv' where city = 'Lisbon'";
  await page.locator('textarea').fill(second);
  await page.locator('textarea').press('Shift+Enter');
  await resultStarting('Lisbon');
  assert.deepEqual(await gridHead(0), ['city', 'half']);
  assert.deepEqual(await gridHead(1), ['1 - Text', '2 - Int']);
  assert.deepEqual(await gridRows(), [['Lisbon', '17'], ['Lisbon', '20']]);
  await page.getByText('◀ 2/2 ▶').waitFor();

  // Sorting acts on the real result's numbers.
  const third = "select name, age, city, born from 'test/data/people.csv'";
  await submit(third);
  await page.getByText('Rows: 8').waitFor();
  await page.locator('.grid-head th', { hasText: 'age' }).click();
  assert.deepEqual((await gridRows()).map((r) => r[1]), ['22', '27', '30', '34', '38', '41', '45', '51']);
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'service-results.png'), clip: { x: 0, y: 0, width: 1280, height: 552 } });

  // The tab keeps the token: a reload works without it in the address.
  await page.reload();
  assert.equal(new URL(page.url()).hash, '');
  await page.getByText('◀ 3/3 ▶').waitFor();
  assert.equal(await page.locator('textarea').inputValue(), third);
  await page.locator('.history-arrow').first().click();
  await page.locator('.history-arrow').first().click();
  assert.equal(await page.locator('textarea').inputValue(), first);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(problems, []);
});

test('a query that fails shows the service\'s own message in an alert', async () => {
  const cases = [
    [`select name from '${path.join(scratch, 'absent.csv')}'`, `Could not find file ${path.join(scratch, 'absent.csv')}`],
    ['select from', "Expected file. Found: 'END Of INPUT'"],
  ];
  for (const [query, message] of cases) {
    dialogs.length = 0;
    await submit(query);
    const shown = await alerts();
    assert.deepEqual(shown, [message], query);
  }
  await page.getByText(/^◀ 1\/3 ▶$/).waitFor(); // a failed query joins no history
});

test('the file browser lists the service\'s folders and a double click adds the path to the query', async () => {
  await page.locator('textarea').fill('select name from  where age < 25');
  await page.locator('textarea').evaluate((t) => t.setSelectionRange(17, 17));
  await page.getByRole('button', { name: 'Browse Files' }).click();
  await page.getByText('Double click a file you want to query').waitFor();
  assert.equal(await page.locator('.browser-path').inputValue(), root);
  await page.getByText(path.join(root, 'test'), { exact: true }).click();
  await page.getByText(path.join(root, 'test', 'data'), { exact: true }).click();
  await page.getByText(people, { exact: true }).dblclick();
  await page.getByText('Added file to query').waitFor();
  assert.equal(await page.locator('textarea').inputValue(), `select name from  '${people}'  where age < 25`);
  await page.getByRole('button', { name: 'Submit Query' }).click();
  await resultStarting('Elena');
  assert.deepEqual(await gridRows(), [['Elena']]);
});

test('saving writes the result to the typed file and says so', async () => {
  const target = path.join(scratch, 'older.csv');
  await page.locator('textarea').fill(`select name, city from '${people}' where age > 40`);
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText("To save, type a file path that ends with '.csv' and hit Enter.").waitFor();
  await page.locator('.browser-path').fill(target);
  await page.locator('.browser-path').press('Enter');
  await page.getByText(`Saved to ${target}`).waitFor();
  assert.equal(fs.readFileSync(target, 'utf8'), 'name,city\nChiara,Milan\nFarid,Lyon\nHugo,Lisbon\n');
});

test('an encrypting query asks the page for its password, and gives up when none comes', async () => {
  const query = `select name, encrypt(name) as sealed from '${people}' where age < 25`;
  await submit(`select name from '${people}' where age < 0;\n  ${query}`);
  await page.getByText('Enter encryption password').waitFor();
  assert.equal(await page.locator('.passprompt-query').textContent(), query, 'the prompt names the query that asks');
  await page.locator('.passprompt input').fill('secret');
  await page.locator('.passprompt input').press('Enter');
  await page.locator('.passprompt').waitFor({ state: 'detached' });
  await page.locator('.grid-head th', { hasText: 'sealed' }).waitFor();
  assert.deepEqual(await page.locator('.grid-head').last().locator('tr').first().locator('th').allTextContents(),
    ['name', 'sealed']);
  const [[name, sealed], ...more] = await gridRows();
  assert.deepEqual(more, []);
  assert.equal(name, 'Elena');
  // Each band shows its own query, without the blanks that followed the ";" before it.
  assert.deepEqual(await page.locator('.result-query').allTextContents(), [`select name from '${people}' where age < 0`, query]);
  assert.ok(sealed !== '' && sealed !== 'Elena', sealed);
  assert.deepEqual(dialogs, []);

  dialogs.length = 0;
  await submit(query);
  await page.getByText('Enter encryption password').waitFor();
  assert.deepEqual(await alerts(), ['Timed out while waiting for encryption password']);
  await page.locator('.passprompt').waitFor({ state: 'detached' });
});

test('the band of each result shows its own query, without the blanks and lines before it', async () => {
  const queries = [`select name from '${people}' where age > 50`, `select city\nfrom '${people}' where age < 25`,
    `select age from '${people}' where name = 'Bruno'`];
  await submit(`  ${queries[0]};  \n\n  ${queries[1]};\t${queries[2]}\n`);
  await page.locator('.result-query').nth(2).waitFor();
  assert.deepEqual(await page.locator('.result-query').evaluateAll((bands) => bands.map((b) => b.innerText)), queries);
  assert.deepEqual(dialogs, []);
});

// The number of entries in the query history.
const historyLength = async () => Number((await page.locator('.history').textContent()).match(/\/(\d+)/)[1]);

// Clicks "End Query Early" until the reply of `query`, the latest submission, has come: a stop that
// comes while the query still compiles finds no machine to end, and the user clicks again. A note
// that an earlier query stopped says nothing about this one.
async function stopUntilStopped(query) {
  const replied = page.locator('.result-query', { hasText: query });
  for (let i = 0; i < 40 && await replied.count() === 0; i++) {
    await page.getByRole('button', { name: 'End Query Early' }).click();
    await page.waitForTimeout(300);
  }
  await replied.waitFor();
  await page.locator('.topmessage', { hasText: 'Query stopped' }).waitFor();
}

test('a password reaches the query that asked, with a long query of the same page running; cancelling ends it', async () => {
  const entries = await historyLength();
  await submit(`select n, label from '${big}' where label like '%of%the%block%x'`);
  await page.getByText(/^Read \d+ lines/).waitFor();
  await submit(`select name, encrypt(name) as sealed from '${people}' where age < 25`);
  await page.getByText('Enter encryption password').waitFor();
  await page.locator('.passprompt input').fill('secret');
  await page.locator('.passprompt input').press('Enter');
  await page.locator('.grid-head th', { hasText: 'sealed' }).waitFor();
  assert.deepEqual(dialogs, []);
  // The long query ends, stopped or done, before the next part: its reply joins the history behind
  // the later one's, and no reply of it is left to come during the later tests.
  for (let i = 0; i < 40 && await historyLength() < entries + 2; i++) {
    await page.getByRole('button', { name: 'End Query Early' }).click();
    await page.waitForTimeout(300);
  }
  assert.equal(await historyLength(), entries + 2);

  dialogs.length = 0;
  await submit(`select encrypt(name) from '${people}'`);
  await page.getByText('Enter encryption password').waitFor();
  await page.getByRole('button', { name: 'Cancel' }).click();
  assert.deepEqual(await alerts(), ['Query cancelled at the password prompt']);
  await page.locator('.passprompt').waitFor({ state: 'detached' });
});

test('"End Query Early" stops a long query', async () => {
  const query = `select n, label from '${big}' where label like '%of%the%block%y'`;
  await submit(query);
  await stopUntilStopped(query);
  assert.deepEqual(dialogs, []);
  assert.match(service.output, /stopped queries/);
});

test('"End Query Early" ends a query that waits for a pipe\'s writer, and the alert says so', async () => {
  const pipe = path.join(scratch, 'waiting.csv');
  assert.equal(spawnSync('mkfifo', [pipe]).status, 0);
  const entries = await historyLength();
  await submit(`select * from '${pipe}'`);
  // A stop that comes before the query is known to the service finds nothing to end.
  for (let i = 0; i < 40 && dialogs.length === 0; i++) {
    await page.getByRole('button', { name: 'End Query Early' }).click();
    await page.waitForTimeout(300);
  }
  assert.deepEqual(await alerts(), [`Stopped while waiting for the pipe ${pipe}`]);
  assert.equal(await historyLength(), entries, 'a stopped wait joins no history');
});

test('the help box holds the reference tables and the service\'s settings file', async () => {
  await page.getByRole('button', { name: 'Help' }).click();
  await page.getByText(`Some settings can be configured by editing the config file ${
    path.join(service.home, '.config', 'velmarin', 'config.txt')}`).waitFor();
  await page.getByText(/^version \d/).waitFor();
  await page.getByRole('button', { name: 'Show list of functions' }).click();
  await page.getByRole('button', { name: 'Show list of preset date formats' }).click();
  const tables = page.locator('.help table');
  assert.equal(await tables.nth(0).locator('tbody tr').count(), 60);
  assert.equal(await tables.nth(1).locator('tbody tr').count(), 43);
  await page.screenshot({ path: path.join(artifacts, 'service-help.png') });
  await page.mouse.click(5, 890);
  await page.locator('.help').waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
});

test('a double click adds a path that holds a quote so that the program reads the same path', async () => {
  const folder = path.join(scratch, 'quotes');
  fs.mkdirSync(folder);
  const names = ["it's.csv", 'say "hi".csv', 'it\'s "both".csv'];
  for (const name of names) fs.copyFileSync(people, path.join(folder, name));
  const [single, double, both] = names.map((name) => path.join(folder, name));
  const browse = async () => {
    await page.getByRole('button', { name: 'Browse Files' }).click();
    await page.locator('.browser-path').fill(folder);
    await page.locator('.browser-path').press('Enter');
    await page.getByText(both, { exact: true }).waitFor();
  };
  for (const [file, quoted] of [[single, `"${single}"`], [double, `'${double}'`]]) {
    await page.locator('textarea').fill('select name from  where age > 50');
    await page.locator('textarea').evaluate((t) => t.setSelectionRange(17, 17));
    await browse();
    await page.getByText(file, { exact: true }).dblclick();
    await page.getByText('Added file to query').waitFor();
    assert.equal(await page.locator('textarea').inputValue(), `select name from  ${quoted}  where age > 50`);
    await page.getByRole('button', { name: 'Submit Query' }).click();
    await page.locator('.result-query', { hasText: file }).waitFor();
    assert.deepEqual(await gridRows(), [['Farid']]);
  }
  await page.locator('textarea').fill('select name from ');
  await browse();
  await page.getByText(both, { exact: true }).dblclick();
  await page.getByText(`A query cannot name ${both}: its path holds both ' and "`).waitFor();
  assert.equal(await page.locator('textarea').inputValue(), 'select name from ');
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
  assert.deepEqual(dialogs, []);
});

test('a listing that comes back late never replaces the folder asked for after it', async () => {
  const folder = path.join(scratch, 'late');
  fs.mkdirSync(folder);
  const file = path.join(folder, 'only.csv');
  fs.copyFileSync(people, file);
  const isListing = (url) => url.searchParams.get('info') === 'fileClick';
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  let first = true;
  const hold = async (r) => {
    if (first) {
      first = false;
      await held; // the opening listing's reply waits until the typed folder's has come
    }
    await r.continue();
  };
  await page.route(isListing, hold);
  try {
    await page.getByRole('button', { name: 'Browse Files' }).click();
    await page.locator('.browser-path').fill(folder);
    await page.locator('.browser-path').press('Enter');
    await page.getByText(file, { exact: true }).waitFor();
    const late = page.waitForResponse((r) => isListing(new URL(r.url())));
    release();
    await (await late).finished();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))));
    assert.equal(await page.locator('.browser-path').inputValue(), folder);
    await page.getByText(file, { exact: true }).waitFor({ timeout: 1000 });
  } finally {
    release();
    await page.unroute(isListing, hold);
  }
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
  assert.deepEqual(dialogs, []);
});

test('a slow query\'s reply that comes after a later one\'s never replaces the later result', async () => {
  const label = async () => (await page.locator('.history').textContent()).trim();
  const [, n] = (await label()).match(/(\d+)\/\1/).map(Number);
  const slow = `select n from '${big}' where sha256(label) = 'x' or label like '%of%the%block%x'`;
  const fast = `select name from '${people}' where age > 50`;
  await submit(slow);
  await page.locator('.topmessage', { hasText: / lines/ }).waitFor(); // the slow query runs
  await submit(fast);
  await page.getByText(`◀ ${n + 1}/${n + 1} ▶`).waitFor();
  assert.deepEqual(await gridRows(), [['Farid']]);
  await page.getByText(`◀ ${n + 2}/${n + 2} ▶`).waitFor({ timeout: 60000 }); // the slow reply came
  assert.deepEqual(await gridRows(), [['Farid']]);
  assert.equal(await page.locator('.result-query').textContent(), fast);
  assert.equal(await page.locator('textarea').inputValue(), fast);
  await page.locator('.history-arrow').first().click();
  assert.equal(await page.locator('textarea').inputValue(), slow);
  await page.locator('.history-arrow').last().click();
  assert.deepEqual(dialogs, []);
});

// Saves the query box's queries to `file` through the save browser.
async function saveTo(file) {
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.browser-path').fill(file);
  await page.locator('.browser-path').press('Enter');
}

// Save opens the save browser on the folder of `file`, listing it, without a word of an error.
async function saveListsFolderOf(file) {
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText(file, { exact: true }).waitFor();
  assert.equal(await page.locator('.browser-path').inputValue(), path.dirname(file));
  assert.doesNotMatch(await page.locator('.topmessage').textContent(), /not a directory/);
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
}

test('after a save, Save lists the folder of the saved file, also after a reload', async () => {
  const target = path.join(scratch, 'result.csv');
  await page.locator('textarea').fill(`select name from '${people}' where age > 50`);
  await saveTo(target);
  await page.getByText(`Saved to ${target}`).waitFor();
  await saveListsFolderOf(target);
  await page.reload();
  await page.getByText(/^◀ \d+\/\d+ ▶$/).waitFor();
  await saveListsFolderOf(target);
});

test('a submission without a result says in the message line what it did', async () => {
  const cases = [
    [`add folk '${people}'`, 'Added alias folk'],
    ['select name from folk where age > 50; drop folk', 'Dropped alias folk'],
    ['-- only a comment', 'Nothing ran: the query holds only comments'],
  ];
  for (const [query, note] of cases) {
    await submit(query);
    await page.locator('.topmessage', { hasText: note }).waitFor();
    await page.locator('.history', { hasText: /^◀ (\d+)\/\1 ▶$/ }).waitFor();
    assert.equal(await page.locator('textarea').inputValue(), query);
  }
  assert.equal(await page.locator('.result').count(), 0);
  assert.deepEqual(dialogs, []);
});

test('a refused save says why in the message line, and the next Save lists the folder of the last save that worked', async () => {
  const kept = path.join(scratch, 'kept.csv');
  const refused = path.join(scratch, 'missing', 'x.csv');
  await page.locator('textarea').fill(`select name from '${people}' where age > 50`);
  await saveTo(kept);
  await page.locator('.topmessage', { hasText: `Saved to ${kept}` }).waitFor();
  await page.locator('.browser').waitFor({ state: 'detached' });
  await saveTo(refused);
  await page.locator('.topmessage', { hasText: `Could not open ${refused} for writing` }).waitFor();
  assert.deepEqual(dialogs, []);
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
  await saveListsFolderOf(kept);
});

test('"~/" in a save path is the home folder, as in a query, and the next Save lists it', async () => {
  const typed = '~/at-home.csv';
  const written = path.join(service.home, 'at-home.csv');
  await page.locator('textarea').fill(`select name from '${people}' where age > 50`);
  await saveTo(typed);
  await page.locator('.topmessage', { hasText: `Saved to ${written}` }).waitFor();
  assert.equal(fs.readFileSync(written, 'utf8'), 'name\nFarid\n');
  await page.locator('.browser').waitFor({ state: 'detached' });
  await saveListsFolderOf(written);
  // The path field takes "~/" too.
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.browser-path').fill('~/');
  await page.locator('.browser-path').press('Enter');
  await waitUntil(page, async () => await page.locator('.browser-path').inputValue() === service.home);
  assert.equal(await page.locator('.browser-path').inputValue(), service.home);
  await page.getByText(written, { exact: true }).waitFor();
  await page.mouse.click(640, 5);
  await page.locator('.browser').waitFor({ state: 'detached' });
  assert.deepEqual(dialogs, []);
});

test('the note of a replaced query stays off the message line and goes with its history entry', async () => {
  // Every row of the big file, cut at the row limit, over seconds.
  const slow = `select n from '${big}' where sha256(label) <> 'x' and label like '%of%the%block%'`;
  const fast = `select name from '${people}' where age > 50`;
  const n = await historyLength();
  await submit(slow);
  await page.locator('.topmessage', { hasText: / lines/ }).waitFor();
  await submit(fast);
  await page.getByText(`◀ ${n + 1}/${n + 1} ▶`).waitFor();
  await page.getByText(`◀ ${n + 2}/${n + 2} ▶`).waitFor({ timeout: 120000 }); // the slow reply came
  await page.waitForTimeout(300);
  assert.equal(await page.locator('.topmessage').textContent(), '');
  assert.deepEqual(await gridRows(), [['Farid']]);
  await page.locator('.history-arrow').first().click();
  assert.equal(await page.locator('textarea').inputValue(), slow);
  assert.equal(await page.locator('.topmessage').textContent(), 'Only showing first 20000 results');
  await page.locator('.history-arrow').last().click();
  assert.equal(await page.locator('.topmessage').textContent(), '');
  assert.deepEqual(dialogs, []);
});

test('after the service restarts, a query shows only the line that says to open the printed address', async () => {
  const first = await startService();
  let second = null;
  const other = await newPage(browser);
  const seen = [];
  other.on('dialog', (d) => {
    seen.push(d.message());
    d.dismiss();
  });
  try {
    await other.goto(first.address);
    await other.getByText('◀ 0/0 ▶').waitFor();
    await other.locator('textarea').fill(`select name from '${people}' where age > 50`);
    await other.getByRole('button', { name: 'Submit Query' }).click();
    await other.getByText('◀ 1/1 ▶').waitFor();
    await first.stop();
    second = await startService({ env: { VELMARIN_HTTP_PORT: String(first.httpPort) } });
    await other.getByRole('button', { name: 'Submit Query' }).click();
    await other.getByText('Open the address that the service printed when it started: it holds the key of this run').waitFor();
    await other.waitForTimeout(300);
    assert.deepEqual(seen, []);
  } finally {
    await other.close();
    await first.stop();
    await second?.stop();
  }
});
