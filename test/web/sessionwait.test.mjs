// A query submitted before the page has its session id waits for the id and is then sent with it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, servePage, fakeSocket, waitUntil, openTab, closeAll } from './browser.mjs';

let browser;
let site;
let socket;
let page;
const queries = [];
const problems = [];

before(async () => {
  socket = await fakeSocket('127.0.0.1', { holdId: true });
  site = await servePage((req, url, body) => {
    if (url.pathname === '/query/') {
      const q = JSON.parse(body);
      queries.push(q);
      return { body: { entries: [], status: 2, originalQuery: q.query, clipped: false, message: '' } };
    }
    if (url.pathname === '/info' && url.searchParams.get('info') === 'getState') {
      return { body: { version: '1.60', configpath: '/c/config.txt', notifyUpdate: false, wsPort: socket.port } };
    }
    return url.pathname === '/info' ? { body: {} } : null;
  }, socket.port);
  browser = await launchBrowser();
  page = await openTab(browser, site.url, problems);
});

after(() => closeAll(browser, site, socket));

test('a submit made before the session id comes is sent once it comes, with that id', async () => {
  await waitUntil(page, () => socket.connections() > 0);
  assert.equal(socket.connections(), 1, 'the page opened its channel');
  await page.locator('textarea').fill('select 1');
  await page.getByRole('button', { name: 'Submit Query' }).click();
  await page.waitForTimeout(500);
  assert.deepEqual(queries, [], 'nothing is sent without an id');
  socket.giveIds();
  await waitUntil(page, () => queries.length > 0);
  assert.equal(queries.length, 1);
  assert.equal(queries[0].sessionId, 4242);
  assert.equal(queries[0].query, 'select 1');
  assert.deepEqual(problems, []);
});
