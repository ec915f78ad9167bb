// Pages that are not the service's own, in Chromium against the built program: a page of another
// loopback origin, even in the browser that holds the service's cookie, runs no query and opens no
// channel, and a host name re-pointed at the loopback gets 403 even with the token; no file is written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, root } from './browser.mjs';
import { startService } from './service.mjs';

let service;
let browser;
let other; // the other loopback origin's server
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
  // The other origin serves an empty page; the attempts are scripts run in it.
  other = http.createServer((req, res) => {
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

// Run in a page of another origin: every way a page can send the query request or reach the channel.
// Resolves to what the page could observe of each.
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
    const ws = new WebSocket(socket);
    ws.onmessage = (e) => resolve(`message ${e.data}`);
    ws.onclose = () => resolve('closed');
    setTimeout(() => resolve('no answer'), 3000);
  });
  return seen;
}

// Run in a page: the type of the first message the channel at `url` sends, or 'closed'.
function firstMessage(url) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url);
    ws.onmessage = (e) => {
      resolve(JSON.parse(e.data).type);
      ws.close();
    };
    ws.onclose = () => resolve('closed');
  });
}

// The statuses the service gave to requests for its query route.
function watchQueries(page) {
  const statuses = [];
  page.on('response', (r) => { if (new URL(r.url()).pathname === '/query/') statuses.push(r.status()); });
  return statuses;
}

test('a page of another loopback origin cannot run a query or open the channel', async () => {
  // The browser holds the service's cookie, as the user's would.
  const own = await browser.context.newPage();
  await own.goto(service.address);
  await own.getByText('◀ 0/0 ▶').waitFor();
  const cookies = await browser.context.cookies(`http://localhost:${service.httpPort}/`);
  assert.equal(cookies.length, 1);
  // Its own page reaches the channel the same way the other pages try below.
  assert.equal(await own.evaluate(firstMessage, `ws://localhost:${service.wsPort}/socket/`), 7);

  const port = other.address().port;
  // Another port of the same name is the same site, so the browser sends the cookie; another name is not.
  for (const origin of [`http://localhost:${port}`, `http://127.0.0.1:${port}`]) {
    const page = await browser.context.newPage();
    const statuses = watchQueries(page);
    await page.goto(`${origin}/`);
    const seen = await page.evaluate(attempt, { service: `http://localhost:${service.httpPort}`,
      socket: `ws://localhost:${service.wsPort}/socket/`, payload });
    assert.deepEqual(seen, { json: 'refused', plain: 'opaque', socket: 'closed' }, origin);
    assert.ok(statuses.length >= 2 && statuses.every((s) => s === 403), `${origin}: ${statuses}`);
    await page.close();
  }
  await own.close();
  assert.doesNotMatch(service.output, /webquery/);
  assert.equal(fs.existsSync(target), false);
});

test('a host name re-pointed at the loopback gets 403, even with the token', async () => {
  const page = await browser.context.newPage();
  const base = `http://evil.test:${service.httpPort}`;
  for (const address of [`${base}/?token=${service.token}`, `${base}/`, `${base}/info?info=getState`]) {
    const reply = await page.goto(address);
    assert.equal(reply.status(), 403, address);
  }
  assert.deepEqual(await browser.context.cookies(base), []);
  // Once re-pointed, the name's pages are the service's own origin to the browser: still refused.
  const statuses = watchQueries(page);
  const seen = await page.evaluate(attempt, { service: base, socket: `ws://evil.test:${service.wsPort}/socket/`, payload });
  assert.equal(seen.socket, 'closed');
  assert.equal(seen.json, 403);
  assert.ok(statuses.length >= 2 && statuses.every((s) => s === 403), String(statuses));
  await page.close();
  assert.doesNotMatch(service.output, /webquery/);
  assert.equal(fs.existsSync(target), false);
});

test('the same request from the page\'s own browser writes the file', async () => {
  // Shows the attempts above were refused by the service's checks, not by a fault of the request.
  const key = await fetch(service.address, { redirect: 'manual' });
  assert.equal(key.status, 303);
  const cookie = key.headers.get('set-cookie').split(';')[0];
  const reply = await fetch(`http://localhost:${service.httpPort}/query/`, { method: 'POST',
    headers: { 'Content-Type': 'application/json', Cookie: cookie, Origin: `http://localhost:${service.httpPort}` },
    body: payload });
  assert.equal(reply.status, 200);
  assert.equal((await reply.json()).status, 2);
  assert.match(fs.readFileSync(target, 'utf8'), /^name,age,city,born\nAlice,34,Lisbon,1991-03-14\n/);
});
