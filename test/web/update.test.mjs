// The update check against the built program: with an update address set, the page asks it once and
// shows the notice with its download link; the service's policy admits that one origin and no other.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser, newPage } from './browser.mjs';
import { startService } from './service.mjs';

let updates; // the update address's server
const asked = [];
let service;
let browser;
let page;
const problems = [];

before(async () => {
  updates = http.createServer((req, res) => {
    asked.push(req.url);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(JSON.stringify({ version: '99.1', notes: ['Faster joins'] }));
  });
  await new Promise((resolve) => updates.listen(0, '127.0.0.1', resolve));
  service = await startService({
    env: {
      VELMARIN_UPDATE_URL: `http://127.0.0.1:${updates.address().port}/latest`,
      VELMARIN_DOWNLOAD_URL: 'https://download.invalid/velmarin',
    },
  });
  browser = await launchBrowser();
  page = await newPage(browser);
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await new Promise((resolve) => updates?.close(resolve));
});

test('the help box asks the set update address once and links to the download page', async () => {
  const reply = await page.goto(service.address);
  assert.match(reply.headers()['content-security-policy'],
    new RegExp(`connect-src 'self' ws://${new URL(service.origin).hostname}:${service.wsPort} ` +
      `http://127\\.0\\.0\\.1:${updates.address().port};`));
  await page.getByRole('button', { name: 'Help' }).click();
  const notice = page.getByRole('link', { name: 'New version available' });
  await notice.waitFor();
  assert.equal(await notice.getAttribute('href'), 'https://download.invalid/velmarin');
  await page.getByText('Faster joins').waitFor();
  const version = (await page.locator('.help-version').textContent()).replace('version ', '');
  assert.deepEqual(asked, [`/latest?d=version2&c=${encodeURIComponent(version)}`]);
  // Reopening the box asks no more.
  await page.mouse.click(5, 890);
  await page.getByRole('button', { name: 'Help' }).click();
  await page.waitForTimeout(1500);
  assert.equal(asked.length, 1);
  assert.deepEqual(problems, []);
});
