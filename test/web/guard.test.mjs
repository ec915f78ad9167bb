// Pages that are not the service's own, in Chromium against the built program: a server on another
// loopback port that the user's tab reaches after using the page receives no key and can run no query
// or open no channel with what it gets; a page opened without the key, or with the key of an earlier
// run, shows one line and asks the service for nothing; the page is not served at a loopback name,
// whose origin an earlier holder of the port may own; a host name re-pointed at the loopback gets 403
// even with the key; no file is written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, root, newPage } from './browser.mjs';
import { startService, callApi } from './service.mjs';

const noKeyLine = 'Open the address that the service printed when it started: it holds the key of this run';

let service;
let browser;
let other; // the other loopback port's server
const reached = []; // every request the other server got: {url, headers}
let scratch;
let target; // the file every attempt tries to write
let payload; // a query request that saves to target

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmarin-guard-'));
  target = path.join(scratch, 'stolen.csv');
  payload = JSON.stringify({ sessionId: 0, query: `select * from '${path.join(root, 'test', 'data', 'people.csv')}'`,
    fileIO: 288, savePath: target });
  service = await startService();
  browser = await launchBrowser(['--host-resolver-rules=MAP evil.test 127.0.0.1']);
  // The other server serves an empty page and keeps what it is sent; the attempts are scripts run in it.
  other = http.createServer((req, res) => {
    reached.push({ url: req.url, headers: req.headers });
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await new Promise((resolve) => (other ? other.close(resolve) : resolve()));
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// Run in a page of another origin: every way a page can send the query request or reach the channel,
// and what it can read of the service's key. Resolves to what the page could observe of each.
async function attempt({ service: base, socket, payload: body }) {
  const seen = {};
  try {
    const r = await fetch(`${base}/query/`, { method: 'POST', credentials: 'include',
      headers: { 'Content-Type': 'application/json' }, body });
    seen.json = r.status;
  } catch (e) {
    seen.json = 'refused';
  }
  try {
    const r = await fetch(`${base}/query/`, { method: 'POST', mode: 'no-cors', credentials: 'include',
      headers: { 'Content-Type': 'text/plain' }, body });
    seen.plain = r.type;
  } catch (e) {
    seen.plain = 'refused';
  }
  // A form needs no script's permission: its text/plain body can be shaped like JSON.
  await new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.name = 'sink';
    document.body.append(frame);
    const form = document.createElement('form');
    form.method = 'POST';
    form.action = `${base}/query/`;
    form.enctype = 'text/plain';
    form.target = 'sink';
    const field = document.createElement('input');
    field.name = body.slice(0, -1) + ',"x":"';
    field.value = '"}';
    form.append(field);
    document.body.append(form);
    frame.onload = resolve;
    form.submit();
    setTimeout(resolve, 3000);
  });
  seen.socket = await new Promise((resolve) => {
    const ws = new WebSocket(socket, ['velmarin']);
    ws.onmessage = (e) => resolve(`message ${e.data}`);
    ws.onclose = () => resolve('closed');
    setTimeout(() => resolve('no answer'), 3000);
  });
  seen.stored = [sessionStorage.length, localStorage.length, document.cookie];
  return seen;
}

// How many queries the service has run so far.
const queriesRun = () => (service.output.match(/^webquery /gm) ?? []).length;

// The statuses the service gave to requests for its query route (a refused preflight aside).
function watchQueries(page) {
  const statuses = [];
  page.on('response', (r) => {
    if (new URL(r.url()).pathname === '/query/' && r.request().method() !== 'OPTIONS') statuses.push(r.status());
  });
  return statuses;
}

// Every request and channel a page starts, as "METHOD path" and "ws path".
function watchTraffic(page) {
  const seen = [];
  page.on('request', (r) => seen.push(`${r.method()} ${new URL(r.url()).pathname}`));
  page.on('websocket', (ws) => seen.push(`ws ${new URL(ws.url()).pathname}`));
  return seen;
}

test('a server on another port that the user\'s tab reaches after the page receives no key and can do nothing', async () => {
  const tab = await newPage(browser);
  await tab.goto(service.address);
  await tab.getByText('◀ 0/0 ▶').waitFor();
  assert.equal(new URL(tab.url()).hash, '', 'the key leaves the address bar');
  await tab.locator('textarea').fill(`select name from '${path.join(root, 'test', 'data', 'people.csv')}' where age > 50`);
  await tab.getByRole('button', { name: 'Submit Query' }).click();
  await tab.locator('.grid-body td', { hasText: 'Farid' }).waitFor();
  assert.deepEqual(await browser.context.cookies(), [], 'no cookie is set');
  const ran = queriesRun();

  const port = other.address().port;
  // The same tab goes on to the other server, by both names of the loopback, and tries the service by
  // a loopback name and by the page's own name.
  const pageName = new URL(service.origin).hostname;
  for (const origin of [`http://localhost:${port}`, `http://127.0.0.1:${port}`]) {
    for (const name of ['localhost', pageName]) {
      const statuses = watchQueries(tab);
      await tab.goto(`${origin}/`);
      const seen = await tab.evaluate(attempt, { service: `http://${name}:${service.httpPort}`,
        socket: `ws://${name}:${service.wsPort}/socket/`, payload });
      assert.deepEqual(seen, { json: 'refused', plain: 'opaque', socket: 'closed', stored: [0, 0, ''] }, origin);
      assert.ok(statuses.length >= 2 && statuses.every((s) => s === 401), `${origin}, ${name}: ${statuses}`);
    }
  }
  assert.ok(reached.length >= 2);
  assert.equal(JSON.stringify(reached).includes(service.token), false, 'the other server never saw the key');
  assert.ok(reached.every((r) => r.headers.cookie === undefined), 'nor any cookie');
  await tab.close();
  assert.equal(queriesRun(), ran);
  assert.equal(fs.existsSync(target), false);
});

test('a page without the key, with one of an earlier run, or at a loopback name shows one line and asks for nothing', async () => {
  const stale = service.token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
  const cases = [
    [`${service.origin}/`, ['GET /', 'GET /main.js', 'GET /main.css']],
    [`${service.origin}/#token=${stale}`, ['GET /', 'GET /main.js', 'GET /main.css', 'GET /info']],
    // At a loopback name the service answers with the line alone, even for the key of this run.
    [`http://localhost:${service.httpPort}/#token=${service.token}`, ['GET /']],
    [`http://127.0.0.1:${service.httpPort}/`, ['GET /']],
  ];
  for (const [address, asked] of cases) {
    const page = await browser.context.newPage();
    const traffic = watchTraffic(page);
    await page.goto(address);
    await page.getByText(noKeyLine, { exact: true }).waitFor();
    await page.waitForTimeout(500);
    const own = traffic.filter((t) => !t.endsWith('/manifest.json') && !t.endsWith('/favicon.ico'));
    assert.deepEqual(own.sort(), asked.sort(), address);
    assert.equal(await page.locator('textarea').count(), 0);
    await page.close();
  }
});

test('a host name re-pointed at the loopback gets 403, even with the key', async () => {
  const page = await browser.context.newPage();
  const ran = queriesRun();
  const base = `http://evil.test:${service.httpPort}`;
  for (const address of [`${base}/#token=${service.token}`, `${base}/main.js`, `${base}/info?info=getState`]) {
    const reply = await page.goto(address);
    assert.equal(reply.status(), 403, address);
  }
  // Once re-pointed, the name's pages are the service's own origin to the browser: still refused.
  const statuses = watchQueries(page);
  const seen = await page.evaluate(attempt, { service: base, socket: `ws://evil.test:${service.wsPort}/socket/`, payload });
  assert.equal(seen.socket, 'closed');
  assert.equal(seen.json, 403);
  assert.ok(statuses.length >= 2 && statuses.every((s) => s === 403), String(statuses));
  const withKey = await page.evaluate(async ({ base: b, token, body }) => (await fetch(`${b}/query/`, { method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` }, body })).status,
  { base, token: service.token, body: payload });
  assert.equal(withKey, 403);
  await page.close();
  assert.equal(queriesRun(), ran);
  assert.equal(fs.existsSync(target), false);
});

test('the same request with the key writes the file', async () => {
  // Shows the attempts above were refused by the service's checks, not by a fault of the request.
  const reply = await callApi(service, '/query/', payload);
  assert.equal(reply.status, 200);
  assert.equal((await reply.json()).status, 2);
  assert.match(fs.readFileSync(target, 'utf8'), /^name,age,city,born\nAlice,34,Lisbon,1991-03-14\n/);
});
