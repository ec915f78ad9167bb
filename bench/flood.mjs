// What a flood of requests without the token costs the service: connections that each send
// `POST /query/` with an 8 MB body and no token, each opened again as soon as it ends, while the
// service's resident memory is sampled and the owner's page is loaded, as a browser loads it at the
// printed address: `/`, then `main.js` and `main.css` side by side, then the token-bearing getState
// request. The page is timed without the flood first, then during it.
//
// usage: node bench/flood.mjs [--connections N] [--loads N] [--settle S]
//   --connections N  flooding connections held open at once (default 384, the slots of a port)
//   --loads N        timed loads of the page, without the flood and during it (default 10)
//   --settle S       seconds of flood before the first timed load (default 3)
// environment:
//   VELMARIN_BIN  the program (default: the optimised build of this clone; bash scripts/run.sh
//                 builds it)
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { Worker } from 'node:worker_threads';
import { startService } from '../test/web/service.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const connections = option('--connections', 384);
const loads = option('--loads', 10);
const settle = option('--settle', 3);
const bodyBytes = 8000000;

const service = await startService();
const pageHost = new URL(service.origin).host;

// The service's resident memory now and its peak so far, in MiB, from /proc/<pid>/status.
function memory() {
  const status = fs.readFileSync(`/proc/${service.pid}/status`, 'utf8');
  const kib = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]);
  return { rss: kib('VmRSS') / 1024, hwm: kib('VmHWM') / 1024 };
}

// CPU seconds the service has used so far (user and system), from /proc/<pid>/stat; the clock
// ticks are 100 a second on Linux.
function cpuSeconds() {
  const fields = fs.readFileSync(`/proc/${service.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// One GET on `agent`; resolves to the status once the whole reply is read.
function get(agent, target, host, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: service.httpPort, path: target, agent,
      headers: { Host: host, ...headers } }, (res) => {
      res.on('data', () => {});
      res.on('end', () => resolve(res.statusCode));
      res.on('error', reject);
    });
    req.setTimeout(60000, () => req.destroy(new Error(`no reply to ${target} within 60 s`)));
    req.on('error', reject);
    req.end();
  });
}

// Milliseconds to load the page as a new visit does (its own connections, kept alive between its
// requests), or the error that stopped it.
async function loadPage() {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 6 });
  const from = performance.now();
  try {
    const statuses = [await get(agent, '/', pageHost)];
    statuses.push(...await Promise.all([get(agent, '/main.js', pageHost), get(agent, '/main.css', pageHost)]));
    statuses.push(await get(agent, '/info?info=getState', pageHost, { Authorization: `Bearer ${service.token}` }));
    if (statuses.some((s) => s !== 200)) return { error: `statuses ${statuses.join(' ')}` };
    return { ms: performance.now() - from };
  } catch (e) {
    return { error: e.message };
  } finally {
    agent.destroy();
  }
}

async function timeLoads() {
  const times = [];
  const errors = [];
  for (let i = 0; i < loads; i++) {
    const r = await loadPage();
    if (r.error) errors.push(r.error);
    else times.push(r.ms);
  }
  times.sort((a, b) => a - b);
  return { times, errors };
}

// The flood: each connection sends its head and then its body as fast as the service takes it,
// reads what comes back, and is opened again once it ends. It runs on threads of its own, so that
// the page's requests are not timed behind the flood's own work in this thread.
const floodThread = `
  const net = require('node:net');
  const { parentPort, workerData: { port, connections, bodyBytes } } = require('node:worker_threads');
  const head = 'POST /query/ HTTP/1.1\\r\\nHost: localhost:' + port + '\\r\\nContent-Type: application/json\\r\\n' +
    'Content-Length: ' + bodyBytes + '\\r\\n\\r\\n';
  const body = Buffer.alloc(bodyBytes, 'x');
  const tally = { opened: 0, byStatus: {}, noReply: 0, bodiesSent: 0 };
  let flooding = true;
  function flood() {
    if (!flooding) return;
    const sock = net.connect(port, '127.0.0.1');
    tally.opened++;
    let reply = '';
    sock.on('data', (d) => { if (reply.length < 64) reply += d.toString('latin1'); });
    sock.on('error', () => {});
    sock.on('close', () => {
      const status = reply.match(/^HTTP\\/1\\.1 (\\d{3})/);
      if (status) tally.byStatus[status[1]] = (tally.byStatus[status[1]] ?? 0) + 1;
      else if (flooding) tally.noReply++;
      setImmediate(flood);
    });
    sock.write(head);
    sock.write(body, (error) => {
      if (error) return;
      tally.bodiesSent++;
      sock.end();
    });
  }
  for (let i = 0; i < connections; i++) flood();
  parentPort.on('message', () => {
    flooding = false;
    parentPort.postMessage(tally);
    process.exit(0);
  });
`;
const threads = 4;
function startFlood() {
  return Array.from({ length: threads }, (_, i) => new Worker(floodThread, {
    eval: true,
    workerData: { port: service.httpPort, connections: Math.floor((connections + i) / threads), bodyBytes },
  }));
}
async function stopFlood(workers) {
  const tallies = await Promise.all(workers.map((w) => new Promise((resolve) => {
    w.once('message', resolve);
    w.postMessage('stop');
  })));
  const tally = { opened: 0, byStatus: {}, noReply: 0, bodiesSent: 0 };
  for (const t of tallies) {
    for (const key of ['opened', 'noReply', 'bodiesSent']) tally[key] += t[key];
    for (const [status, n] of Object.entries(t.byStatus)) tally.byStatus[status] = (tally.byStatus[status] ?? 0) + n;
  }
  return tally;
}

const idle = memory();
const before = await timeLoads();
const startedAt = memory();
let peakRss = startedAt.rss;
const sampler = setInterval(() => { peakRss = Math.max(peakRss, memory().rss); }, 20);
const loadAtStart = os.loadavg();
const cpuFrom = cpuSeconds();
const floodFrom = performance.now();
const workers = startFlood();
await new Promise((resolve) => setTimeout(resolve, settle * 1000));
const during = await timeLoads();
const floodSeconds = (performance.now() - floodFrom) / 1000;
const tally = await stopFlood(workers);
const end = memory();
const cpu = cpuSeconds() - cpuFrom;
clearInterval(sampler);
const loadAtEnd = os.loadavg();
await service.stop();

const ms = (xs, at) => (xs.length ? xs[Math.min(xs.length - 1, Math.floor(at * (xs.length - 1)))].toFixed(0) : '-');
console.log(`program ${process.env.VELMARIN_BIN ?? '(this clone\'s optimised build)'}`);
console.log(`${os.cpus().length} cores; load average ${loadAtStart.map((x) => x.toFixed(1)).join(' ')} at the flood's ` +
  `start, ${loadAtEnd.map((x) => x.toFixed(1)).join(' ')} at its end`);
console.log(`flood: ${connections} connections at once, ${tally.opened} opened in ${floodSeconds.toFixed(1)} s, ` +
  `${tally.bodiesSent} whole bodies sent; replies ${JSON.stringify(tally.byStatus)}, ${tally.noReply} without one; ` +
  `the service used ${cpu.toFixed(1)} s of CPU`);
console.log(`resident MiB: ${idle.rss.toFixed(1)} idle, ${peakRss.toFixed(1)} at most while flooded ` +
  `(sampled every 20 ms), ${end.rss.toFixed(1)} at the end; peak (VmHWM) ${end.hwm.toFixed(1)}`);
for (const [what, r] of [['without the flood', before], ['during the flood', during]]) {
  console.log(`page load ${what}: median ${ms(r.times, 0.5)} ms, min ${ms(r.times, 0)}, max ${ms(r.times, 1)} ` +
    `(${r.times.length} of ${loads} loaded${r.errors.length ? `; failed: ${[...new Set(r.errors)].join('; ')}` : ''})`);
}
