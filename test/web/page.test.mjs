// The built page in Chromium, served without the service: it renders, restores the state it is given,
// keeps to its own origin, shows the whole language reference, and sends no query without a session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, servePage, artifacts, newPage } from './browser.mjs';
import { helpExamples } from './examples.mjs';

const state = {
  configpath: '/home/tolvar/.config/velmarin/config.txt',
  notifyUpdate: true,
  version: '1.60',
  history: [{ query: '' }, { query: "select * from 'a.csv'" }, { query: "select c1 from 'b.csv'" }],
  openDirList: { dirs: [], files: [], mode: '', parent: '/home', path: '/home/tolvar' },
  saveDirList: { dirs: [], files: [], mode: '', parent: '/home', path: '/home/tolvar' },
};

let browser;
let site;
let page;
const problems = [];

before(async () => {
  // No WebSocket port in the state: the page gets no session id.
  site = await servePage((req, url) => (url.pathname === '/info' && url.searchParams.get('info') === 'getState'
    ? { body: state } : url.pathname === '/info' || url.pathname === '/query/' ? { body: {} } : null));
  browser = await launchBrowser();
  page = await newPage(browser);
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  await page.goto(site.url);
});

after(async () => {
  await browser?.close();
  await site?.close();
});

test('the page renders under its policy and restores its state', async () => {
  assert.equal(await page.title(), 'Velmarin Tool');
  await page.getByText('◀ 2/2 ▶').waitFor();
  assert.equal(await page.locator('textarea').inputValue(), "select c1 from 'b.csv'");
  await page.getByText('◀').click();
  assert.equal(await page.locator('textarea').inputValue(), "select * from 'a.csv'");
  await page.getByText('◀').click(); // position 1 is the first real entry
  await page.getByText('◀ 1/2 ▶').waitFor();
  assert.deepEqual(problems, []);
});

test('the help box holds the whole reference, and asks no one for a newer version', async () => {
  await page.getByRole('button', { name: 'Help' }).click();
  for (const heading of ['What this software does', 'How to save files', 'How to use the query language',
    'Specifying a file', 'Functions', 'Joining Files', 'Ending queries early, viewing older queries, and exiting',
    'Waiting for results to load', 'Configuration']) {
    await page.getByRole('heading', { name: heading, exact: true }).waitFor();
  }
  await page.getByText(`Some settings can be configured by editing the config file ${state.configpath}`).waitFor();
  await page.getByText('version 1.60', { exact: true }).waitFor();
  // The browser's find sees only what a table keeps in the page; the filter sees every row.
  await page.locator('.help p', { hasText: 'the browser\'s own find in page sees only those rows and columns; ' +
    '"Filter by value" searches all rows.' }).waitFor();
  // The examples shown are those that helpexamples.test.mjs runs.
  const shown = await page.locator('.help pre').allTextContents();
  assert.deepEqual(shown.map((block) => block.split('\n')), helpExamples());
  await page.getByRole('button', { name: 'Show list of functions' }).click();
  await page.getByRole('button', { name: 'Show list of preset date formats' }).click();
  const tables = page.locator('.help table');
  assert.deepEqual(await tables.nth(0).locator('th').allTextContents(), ['Function', 'parameters', 'description']);
  assert.deepEqual(await tables.nth(1).locator('th').allTextContents(),
    ['Format code', 'Resulting format', 'Corresonding format string']);
  assert.equal(await tables.nth(0).locator('tbody tr').count(), 60);
  assert.equal(await tables.nth(1).locator('tbody tr').count(), 43);
  assert.deepEqual(await tables.nth(0).locator('tbody tr').nth(46).locator('td').allTextContents(),
    ['substr', '(<expression>, <2 numbers> or <regex>)', 'substring from index+length or pattern matching']);
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'help.png') });
  await page.waitForTimeout(1500); // the update check would go out after one second
  const origin = new URL(site.url).origin;
  const elsewhere = [];
  page.on('request', (r) => { if (new URL(r.url()).origin !== origin) elsewhere.push(r.url()); });
  await page.waitForTimeout(100);
  assert.deepEqual(elsewhere, []);
  await page.locator('.help').click(); // clicks inside keep it open
  await page.getByText('Waiting for results to load').waitFor();
  await page.mouse.click(5, 890); // below the box
  await page.locator('.help').waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
});

test('a query waits for the session id and is never sent without one', async () => {
  await page.getByRole('button', { name: 'Submit Query' }).click();
  await page.getByText('Query Engine Disconnected!').waitFor();
  assert.equal(site.requests.filter((r) => r.startsWith('POST /query/')).length, 0);
});
