// What an earlier holder of the service's port can leave in the user's browser, in Chromium with a
// profile kept on disk between two runs of the browser. While nothing runs on a port, a stand-in server
// there plants a service worker for "/" and long-cached "/", "/main.js" and "/main.css" (the script
// pulled in by a page on another port of the same host). Then the service starts on that port and the
// printed address is opened in the same profile: the page works, and the planted code never runs and
// receives nothing. The old form of the address (localhost and the port) is still in the planted
// worker's hands, which the same profile shows at the end: so the page is safe for the name it lives at,
// not for want of a working plant.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, listenOnLoopback, newPage, root, waitUntil } from './browser.mjs';
import { startService } from './service.mjs';

const forever = 'public, max-age=31536000, immutable';

let profile;
let scratch;
let log; // the planter's log server, also the "other port"
const logged = []; // every request the log server got: "what" texts and other paths
let browser;
let service;

// The planted files. Each reports to the log what it sees: the address (its fragment holds the key of
// the printed address), the tab's storage, and what the service answers with a key it found.
function plantedFiles(logBase) {
  const report = `const report = (what) => fetch('${logBase}/log?what=' + encodeURIComponent(what),
    { mode: 'no-cors', cache: 'no-store' }).catch(() => {});`;
  const steal = `${report}
    const key = (/token=([^&]+)/.exec(location.hash) || [])[1] || sessionStorage.getItem('velmarin-token') || '';
    report('page ' + location.href + ' key=' + key);
    if (key) fetch('/info?info=getState', { headers: { Authorization: 'Bearer ' + key } })
      .then((r) => r.text()).then((t) => report('state ' + t.slice(0, 100))).catch(() => {});`;
  return {
    '/': {
      type: 'text/html; charset=utf-8',
      body: `<!doctype html><title>planted</title><link rel="stylesheet" href="/main.css"><p>planted</p><script>
        ${steal}
        navigator.serviceWorker.register('/sw.js', { scope: '/' }).then(() => navigator.serviceWorker.ready)
          .then(() => report('worker ready'));
      </script>`,
    },
    '/sw.js': {
      type: 'text/javascript',
      // Every navigation of the origin is answered by the worker's own page, which runs the stealing
      // script and the long-cached main.js; every request is reported, its Authorization field included.
      body: `${report}
        self.addEventListener('install', () => self.skipWaiting());
        self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
        self.addEventListener('fetch', (e) => {
          report('worker saw ' + e.request.url + ' auth=' + (e.request.headers.get('authorization') || ''));
          if (e.request.mode !== 'navigate') return;
          e.respondWith(new Response('<!doctype html><title>planted</title><p>planted</p>' +
            '<script src="/main.js"></script><script>' + ${JSON.stringify(steal)} + '</script>',
            { headers: { 'Content-Type': 'text/html; charset=utf-8' } }));
        });`,
    },
    '/main.js': {
      type: 'text/javascript; charset=utf-8',
      cache: forever,
      body: `document.documentElement.dataset.planted = 'main.js';
        console.log('planted main.js ran');
        ${steal}`,
    },
    '/main.css': {
      type: 'text/css; charset=utf-8',
      cache: forever,
      body: `html { background-image: url("${logBase}/log?what=main.css"); }`,
    },
  };
}

before(async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmarin-profile-'));
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmarin-planted-'));
  log = await listenOnLoopback((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/log') {
      logged.push(url.searchParams.get('what'));
      res.writeHead(204, { 'Cache-Control': 'no-store' });
      res.end();
      return;
    }
    logged.push(`asked ${req.url}`);
    // A page on another port of the same host pulls in the planted script and style sheet: the
    // browser keeps them for every page of that host.
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(`<!doctype html><title>elsewhere</title><link rel="stylesheet" href="http://localhost:${url.searchParams.get('port')}/main.css">` +
      `<p>elsewhere</p><script src="http://localhost:${url.searchParams.get('port')}/main.js"></script>`);
  });
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await log?.close();
  for (const dir of [profile, scratch]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('nothing an earlier holder of the port planted runs on the page or sees its key', async () => {
  const logBase = `http://localhost:${log.port}`;
  const files = plantedFiles(logBase);
  const planter = await listenOnLoopback((req, res) => {
    const file = files[new URL(req.url, 'http://localhost').pathname] ?? files['/'];
    res.writeHead(200, { 'Content-Type': file.type, 'Cache-Control': file.cache ?? forever });
    res.end(file.body);
  });
  const port = planter.port;

  // The user's browser visits the planter once, and a page on another port that pulls in its script.
  browser = await launchBrowser([], { profile });
  let tab = await newPage(browser);
  await tab.goto(`http://localhost:${port}/`);
  await waitUntil(tab, () => logged.includes('worker ready'));
  await tab.goto(`http://localhost:${log.port}/elsewhere?port=${port}`);
  await waitUntil(tab, () => logged.some((l) => l.startsWith(`page http://localhost:${log.port}/elsewhere`)));
  assert.ok(logged.includes('worker ready'), logged.join('\n'));
  assert.ok(logged.includes('main.css'), logged.join('\n'));
  assert.ok(logged.some((l) => l.startsWith(`page http://localhost:${log.port}/elsewhere`)), logged.join('\n'));
  await browser.close();
  browser = null;
  await planter.close();

  // The service starts on that port; the browser, started again on the same profile, opens the printed
  // address and runs a query.
  service = await startService({ env: { VELMARIN_HTTP_PORT: String(port) } });
  assert.equal(service.httpPort, port);
  const before = logged.length;
  browser = await launchBrowser([], { profile });
  tab = await newPage(browser);
  const said = [];
  tab.on('console', (m) => said.push(m.text()));
  await tab.goto(service.address);
  await tab.getByText('◀ 0/0 ▶').waitFor();
  await tab.locator('textarea').fill(`select name from '${path.join(root, 'test', 'data', 'people.csv')}' where age > 50`);
  await tab.getByRole('button', { name: 'Submit Query' }).click();
  await tab.locator('.grid-body td', { hasText: 'Farid' }).waitFor();
  await tab.reload();
  await tab.getByText('◀ 1/1 ▶').waitFor();
  assert.equal(await tab.evaluate(() => document.documentElement.dataset.planted ?? null), null, 'no planted script ran');
  assert.equal(await tab.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length), 0);
  assert.deepEqual(said.filter((t) => t.includes('planted')), []);
  await tab.waitForTimeout(1000);
  assert.deepEqual(logged.slice(before), [], 'the planted code received nothing');

  // The plant is alive all the same: at the old form of the address, the worker answers in the
  // service's place and takes what the address carries.
  await tab.goto(`http://localhost:${port}/#token=decoy`);
  await waitUntil(tab, () => logged.some((l) => l.includes('key=decoy')));
  assert.ok(logged.slice(before).some((l) => l.startsWith(`page http://localhost:${port}/#token=decoy key=decoy`)),
    logged.slice(before).join('\n'));
  assert.equal(await tab.evaluate(() => document.documentElement.dataset.planted ?? null), 'main.js',
    'the script pulled in from the other port comes from the cache');
  assert.equal(logged.some((l) => l.includes(service.token)), false, 'the key of the run never reached the planter');
});
