// Starts the built program as the local service for the browser tests: on ports the system chooses,
// without opening a browser, with a private home and settings folder, and reads the address it prints.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildRoot, root } from './browser.mjs';

// scripts/test.sh names the optimised build's program; by hand, the same folder is found the way
// scripts/build-env.sh names it.
export function programPath() {
  if (process.env.VELMARIN_BIN) return process.env.VELMARIN_BIN;
  const hash = crypto.createHash('sha1').update(root).digest('hex').slice(0, 12);
  return path.join(buildRoot, `${hash}-release`, 'velmarin');
}

// Resolves to {address, origin, token, httpPort, wsPort, pid, home, output, exited, stop}: `address` is
// the printed one with its token in the fragment, `origin` the page's origin of this run (a fresh name
// under localhost), `pid` the service's process id, `output` collects what the service writes (both streams),
// `exited` resolves to the exit status, and `stop` ends the service and removes its home.
export async function startService({ env = {}, cwd = root } = {}) {
  const program = programPath();
  if (!fs.existsSync(program)) throw new Error(`${program} is missing: build it first (bash scripts/test.sh)`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velmarin-home-'));
  const child = spawn(program, [], {
    cwd,
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      VELMARIN_HTTP_PORT: '0',
      VELMARIN_WS_PORT: '0',
      VELMARIN_NO_BROWSER: '1',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  const started = new Promise((resolve, reject) => {
    const look = () => {
      const page = output.match(
        /^Go to ((http:\/\/[a-z2-7]{16}\.localhost:(\d+))\/#token=([0-9a-f]{32})) to use graphic interface$/m);
      const socket = output.match(/^WebSocket channel on port (\d+)$/m);
      if (page && socket) {
        resolve({ address: page[1], origin: page[2], httpPort: Number(page[3]), token: page[4], wsPort: Number(socket[1]) });
      }
    };
    // Both streams are read to their end, so the service never blocks on a full pipe.
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (text) => {
        output += text;
        look();
      });
    }
    exited.then((status) => reject(new Error(`the service ended (${status}) before it printed its address:\n${output}`)));
    setTimeout(() => reject(new Error(`the service printed no address within 20 s:\n${output}`)), 20000);
  });
  let printed;
  try {
    printed = await started;
  } catch (e) {
    child.kill('SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
    throw e;
  }
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    fs.rmSync(home, { recursive: true, force: true });
  };
  return { ...printed, pid: child.pid, home, get output() { return output; }, exited, stop };
}

// Writes six million rows (n, label, score) to `file`: a scan of it takes seconds, far longer than
// a stop takes to come.
export function writeBigCsv(file) {
  const out = fs.openSync(file, 'w');
  const block = Array.from({ length: 10000 }, (_, i) => `${i},row ${i} of the block,${i * 7 % 1000}.25\n`).join('');
  fs.writeSync(out, 'n,label,score\n');
  for (let i = 0; i < 600; i++) fs.writeSync(out, block);
  fs.closeSync(out);
}

// A request to the service's API from outside a browser, as the page makes it: the token as bearer, and
// for a body JSON from the page's own origin. Sent to localhost, as a program may: only a browser resolves
// the page's own name by itself. Resolves to the fetch reply.
export function callApi(service, path, body, fields = {}) {
  const headers = { Authorization: `Bearer ${service.token}`, ...fields };
  const init = { headers, redirect: 'manual' };
  if (body !== undefined) {
    init.method = 'POST';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    headers['Content-Type'] ??= 'application/json';
    headers.Origin ??= service.origin;
  }
  for (const [name, value] of Object.entries(headers)) if (value === undefined) delete headers[name];
  return fetch(`http://localhost:${service.httpPort}${path}`, init);
}
