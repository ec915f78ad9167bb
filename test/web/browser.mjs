// Shared by the browser tests: Debian's Chromium driven by playwright-core (from web/node_modules),
// a small server of the built page, and the folder where screenshots are kept.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const dist = path.join(root, 'web', 'dist');

const require = createRequire(path.join(root, 'web', 'package.json'));
const { chromium } = require('playwright-core');

// The user's own build folders, named as scripts/build-env.sh names them.
export const buildRoot = process.env.VELMARIN_BUILD_ROOT ||
  path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'velmarin-build');

// Screenshots are test artifacts, kept outside the repository, beside the user's build folders.
export const artifacts = process.env.VELMARIN_ARTIFACTS || path.join(buildRoot, 'web-artifacts');

// Never a browser of the tool's own: the system's Chromium, with a fresh profile that is removed on close,
// or with the given `profile` folder, which is kept (what one run of the browser leaves there, the next
// finds). `extraArgs` are further command-line flags (a host resolver rule, for one).
export async function launchBrowser(extraArgs = [], { profile: kept } = {}) {
  const profile = kept ?? fs.mkdtempSync(path.join(os.tmpdir(), 'velmarin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extraArgs],
  });
  const close = async () => {
    await context.close();
    if (!kept) fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// A new tab of the browser whose steps wait up to `timeout` ms. Loading a page may take longer: a
// fresh browser's first page on a busy machine can take several seconds.
export async function newPage(browser, timeout = 15000) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(timeout);
  page.setDefaultNavigationTimeout(Math.max(timeout, 30000));
  return page;
}

// Listens on 127.0.0.1 and ::1 at `port`, or at one port the system chooses (0), as the service does: a
// browser may try either for localhost. Resolves to the port and a close function.
export async function listenOnLoopback(handler, port = 0) {
  for (let attempt = 0; ; attempt += 1) {
    const four = http.createServer(handler);
    await new Promise((resolve) => four.listen(port, '127.0.0.1', resolve));
    const chosen = four.address().port;
    const six = http.createServer(handler);
    try {
      await new Promise((resolve, reject) => {
        six.once('error', reject);
        six.listen(chosen, '::1', resolve);
      });
    } catch (e) {
      await new Promise((resolve) => four.close(resolve));
      if (port === 0 && attempt < 20) continue;
      throw e;
    }
    const close = async () => {
      for (const s of [four, six]) {
        s.closeAllConnections();
        await new Promise((resolve) => s.close(resolve));
      }
    };
    return { port: chosen, close };
  }
}

// Closes each of the things a test opened that is open (a browser, stand-ins), in order.
export async function closeAll(...things) {
  for (const thing of things) await thing?.close();
}

// A new tab of the browser on `url` that notes every error its page throws in `problems`, and
// dismisses its alerts, noting each text in `dialogs`, or in `problems` as "alert: <text>" when no
// list is given for them.
export async function openTab(browser, url, problems, dialogs = null) {
  const page = await newPage(browser);
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('dialog', (d) => {
    if (dialogs) dialogs.push(d.message());
    else problems.push(`alert: ${d.message()}`);
    d.dismiss();
  });
  await page.goto(url);
  return page;
}

// Waits, while the page runs, until `done()` holds or `timeout` ms have passed: a test that counts
// what came then tells a slow machine from a missing message.
export async function waitUntil(page, done, timeout = 15000) {
  for (const end = Date.now() + timeout; !(await done()) && Date.now() < end;) await page.waitForTimeout(20);
}

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
};

// The policy the service sends with the page's files (sitePolicy in src/app/embedsite.cpp).
export function sitePolicy(host, socketPort) {
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; manifest-src 'self'; " +
    `connect-src 'self' ws://${host.startsWith('[') ? '*' : host}:${socketPort}; base-uri 'none'; ` +
    "form-action 'none'; frame-ancestors 'none'";
}

// The key the stand-ins expect, as the service expects the one it printed.
export const standinToken = '0123456789abcdef0123456789abcdef';

// Serves the built page the way the service does (a known path gets its file, any other path the page),
// with the same headers; the API paths (/info, /query/) answer 401 unless the request carries
// standinToken as its bearer. `api(request, url, body)` may answer a request first by returning
// {status, body} or a promise of it.
// Listens on host; resolves to {url, requests, close}: url carries the key in its fragment, as the
// printed address does; requests lists every path asked for.
export function servePage(api = () => null, socketPort = 8061, host = '127.0.0.1') {
  const files = new Map();
  for (const name of fs.readdirSync(dist)) {
    if (!name.startsWith('.')) files.set('/' + name, fs.readFileSync(path.join(dist, name)));
  }
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    requests.push(req.method + ' ' + req.url);
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', async () => {
      const isApi = url.pathname === '/info' || url.pathname === '/query/';
      const answer = isApi && req.headers.authorization !== `Bearer ${standinToken}`
        ? { status: 401, body: { error: 'no key' } } : await api(req, url, body);
      if (answer) {
        res.writeHead(answer.status ?? 200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
        res.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body));
        return;
      }
      const name = files.has(url.pathname) ? url.pathname : '/index.html';
      res.writeHead(200, {
        'Content-Type': contentTypes[path.extname(name)] ?? 'application/octet-stream',
        'X-Content-Type-Options': 'nosniff',
        'Content-Security-Policy': sitePolicy(req.headers.host.replace(/:\d+$/, ''), socketPort),
        'Cache-Control': 'no-store',
      });
      res.end(files.get(name));
    });
  });
  return new Promise((resolve) => {
    server.listen(0, host, () => {
      resolve({
        url: `http://${host.includes(':') ? `[${host}]` : host}:${server.address().port}/#token=${standinToken}`,
        requests,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(done);
        }),
      });
    });
  });
}

// A stand-in for the service's WebSocket channel: admits a page that offers standinToken as the service
// wants it (else 403), gives it the id 4242 when it connects (or, with `holdId`, when the test calls
// giveIds), keeps what pages send, and sends what a test asks to every open page. Text frames under
// 64 KiB only.
export function fakeSocket(host = '127.0.0.1', { holdId = false } = {}) {
  const sockets = new Set();
  const received = [];
  const server = http.createServer();
  server.on('upgrade', (req, socket) => {
    const offered = (req.headers['sec-websocket-protocol'] ?? '').split(',').map((p) => p.trim());
    if (!offered.includes('velmarin') || !offered.includes(`velmarin.token.${standinToken}`)) {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    const accept = crypto.createHash('sha1')
      .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\nSec-WebSocket-Protocol: velmarin\r\n\r\n`);
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => sockets.delete(socket));
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (pending.length < 2) return;
        let len = pending[1] & 0x7f;
        let at = 2;
        if (len === 126) { len = pending.readUInt16BE(2); at = 4; }
        if (pending.length < at + 4 + len) return;
        const mask = pending.subarray(at, at + 4);
        const data = Buffer.from(pending.subarray(at + 4, at + 4 + len)).map((b, i) => b ^ mask[i % 4]);
        const opcode = pending[0] & 0x0f;
        pending = pending.subarray(at + 4 + len);
        if (opcode === 1) received.push(JSON.parse(data.toString()));
        if (opcode === 8) socket.end();
      }
    });
    if (!holdId) send(socket, { id: 4242, type: 7 });
  });
  function send(socket, message) {
    const data = Buffer.from(JSON.stringify(message));
    const head = data.length < 126 ? Buffer.from([0x81, data.length]) : Buffer.from([0x81, 126, data.length >> 8, data.length & 0xff]);
    socket.write(Buffer.concat([head, data]));
  }
  return new Promise((resolve) => {
    server.listen(0, host, () => resolve({
      port: server.address().port,
      received,
      send: (message) => { for (const s of sockets) send(s, message); },
      giveIds: () => { for (const s of sockets) send(s, { id: 4242, type: 7 }); },
      connections: () => sockets.size,
      close: () => {
        for (const s of sockets) s.destroy();
        return new Promise((done) => server.close(done));
      },
    }));
  });
}
