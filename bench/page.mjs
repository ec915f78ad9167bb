// Times the page in Chromium against the optimised program: three results of 10,000 rows shown at
// once, then what a user does with them; then six results of 20,000 rows. Each figure is the time from the input event (its
// timeStamp: when the browser took the click or the key) to the end of the first frame painted
// after the page shows what the action asks for.
//
// usage: node bench/page.mjs [--runs N] [--trace DIR]
//   --runs N     timed runs of each action (default 5; keystrokes 4 N)
//   --trace DIR  also record Chromium's trace and a JavaScript profile of the whole run into DIR
//                (trace.json, profile.cpuprofile), and print where the page's main thread spent
//                each action's time: by trace event (self time) and by JavaScript function
// environment:
//   VELMARIN_BIN  the program (default: the optimised build of this clone; bash scripts/run.sh
//                 builds it); the page it serves is the web/dist it was built with
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, newPage } from '../test/web/browser.mjs';
import { startService } from '../test/web/service.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const runs = Number(option('--runs', '5'));
const traceDir = option('--trace', null);

// 50,000 rows of four columns, the same at every run: a query of the whole file gives 10,000 rows,
// the service's row limit.
const cats = ['alder', 'amber', 'aspen', 'basil', 'birch', 'bison', 'cedar', 'cobalt', 'coral', 'crane',
  'cypress', 'dahlia', 'delta', 'ember', 'falcon', 'fern', 'garnet', 'ginger', 'harbor', 'hazel', 'heron',
  'indigo', 'iris', 'jasper', 'juniper', 'kestrel', 'laurel', 'lilac', 'linden', 'lotus', 'maple', 'marble',
  'meadow', 'myrtle', 'nectar', 'onyx', 'opal', 'orchid', 'osprey', 'pebble', 'pine', 'quartz', 'raven',
  'saffron', 'sage', 'sparrow', 'thistle', 'tulip', 'willow', 'zephyr'];
const words = 'the quick brown fox jumps over lazy dog order shipped late early box crate pallet fragile'.split(' ');

function writeData(file) {
  let seed = 20261216; // mulberry32
  const next = (n) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
  const lines = ['id,cat,qty,note'];
  for (let id = 0; id < 50000; id++) {
    const note = Array.from({ length: 2 + next(6) }, () => words[next(words.length)]).join(' ');
    lines.push(`${id},${cats[next(cats.length)]},${1 + next(100)},${note}`);
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
}

// In the page: the time of the next click or key, and a frame loop that, once the armed condition
// holds, notes when that frame's rendering is over (a message posted from a frame callback runs
// after the frame is painted).
const pageHelper = `(() => {
  const b = window.benchTimer = { armed: null };
  for (const type of ['click', 'keydown']) {
    document.addEventListener(type, (e) => {
      const a = b.armed;
      if (a && a.start === null) {
        a.start = e.timeStamp;
        performance.mark('bench-start');
      }
    }, true);
  }
  const frame = () => {
    const a = b.armed;
    if (a && a.start !== null && !a.seen && a.cond()) {
      a.seen = true;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        a.done = performance.now();
        performance.mark('bench-done');
      };
      channel.port2.postMessage(0);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})()`;

let page;
const windows = []; // {action, start, done} in the page's clock, for the trace's summary

// Arms the page's timer with `cond` (the source of a function run in the page), does `act`, and
// gives the milliseconds from its input event to the frame that shows its outcome.
async function timed(action, cond, act) {
  await page.evaluate(`window.benchTimer.armed = { cond: ${cond}, start: null, done: null, seen: false }`);
  await act();
  await page.waitForFunction(() => window.benchTimer.armed.done !== null, null, { timeout: 180000, polling: 20 });
  const { start, done } = await page.evaluate(() => window.benchTimer.armed);
  windows.push({ action, start, done });
  // Let what the action queued settle (the service's state request, a late frame) before the next one.
  await page.waitForTimeout(300);
  return done - start;
}

const results = new Map(); // action -> [ms]
function record(action, ms) {
  if (!results.has(action)) results.set(action, []);
  results.get(action).push(ms);
  process.stderr.write(`${action}: ${ms.toFixed(0)} ms\n`);
}

// Clicks `locator` at its centre, brought into view, without the tool's own checks of the page.
async function clickAt(locator) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmarin-pagebench-'));
const data = path.join(scratch, 'big.csv');
writeData(data);
// Two columns each: the service keeps 20,000 values of a result, so these are 10,000 rows.
const queries = [`select id, cat from '${data}'`, `select id, qty from '${data}'`, `select id, note from '${data}'`].join('; ');

const service = await startService();
const browser = await launchBrowser();
let cdp = null;
try {
  page = await newPage(browser, 180000);
  page.on('dialog', (d) => d.dismiss());
  await page.goto(service.address);
  await page.locator('.history', { hasText: '◀ 0/0 ▶' }).waitFor();
  await page.evaluate(pageHelper);
  if (traceDir) {
    fs.mkdirSync(traceDir, { recursive: true });
    cdp = await browser.context.newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Tracing.start', {
      transferMode: 'ReturnAsStream',
      traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'v8', 'v8.execute', 'blink', 'cc'] },
    });
    await cdp.send('Profiler.start');
  }

  const submit = page.locator('.querybox button', { hasText: 'Submit Query' });
  const textarea = page.locator('textarea');
  await textarea.fill(queries);
  // Shown: three results that the last submission made, each with rows in its grid.
  const shown = `() => { const r = document.querySelectorAll('.result:not([data-bench-old])');
    return r.length === 3 && Array.from(r).every((e) => e.querySelector('.grid-body tr') !== null); }`;
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => document.querySelectorAll('.result').forEach((e) => e.setAttribute('data-bench-old', '')));
    record('first show of three results', await timed('show', shown, () => clickAt(submit)));
  }
  const rowsInPage = await page.evaluate(() => document.querySelectorAll('tr').length);

  // Sorting the first grid by its text column, one way then the other: the first row changes each time.
  const firstCell = () => page.evaluate(() => document.querySelector('.grid-body td').textContent);
  for (let i = 0; i < runs; i++) {
    const before = await firstCell();
    const cond = `() => document.querySelector('.grid-body td').textContent !== ${JSON.stringify(before)}`;
    record('sort 10,000 rows', await timed('sort', cond, () => clickAt(page.locator('.grid-head').first().locator('th', { hasText: '2 - Text' }))));
  }

  // Filtering the first grid on its text column (about 200 rows kept), and back to "*".
  const filterTitle = page.locator('.result').first().locator('.tableselect-title', { hasText: 'Filter by value' });
  const lists = page.locator('.result').first().locator('.tableselect-list');
  for (let i = 0; i < runs; i++) {
    await clickAt(filterTitle);
    await lists.first().locator('.tableselect-item', { hasText: 'cat' }).waitFor();
    const listed = `() => document.querySelectorAll('.result')[0].querySelectorAll('.tableselect-list').length === 2`;
    record('list a column\'s values (50)', await timed('values', listed,
      () => clickAt(lists.first().locator('.tableselect-item', { hasText: 'cat' }))));
    const value = cats[(i * 7) % cats.length];
    const kept = `() => Array.from(document.querySelector('.grid-body').rows).every((r) => r.cells[1].textContent === '${value}')`;
    record('filter on a value', await timed('filter', kept,
      () => clickAt(lists.nth(1).locator('.tableselect-item').filter({ hasText: new RegExp(`^${value}$`) }))));
    await clickAt(filterTitle);
    await clickAt(lists.first().locator('.tableselect-item', { hasText: 'cat' }));
    const all = `() => Array.from(document.querySelector('.grid-body').rows).some((r) => r.cells[1].textContent !== '${value}')`;
    record('filter back to "*"', await timed('unfilter', all,
      () => clickAt(lists.nth(1).locator('.tableselect-item').filter({ hasText: /^\*$/ }))));
  }

  // The values of a column that holds 10,000 of them.
  for (let i = 0; i < runs; i++) {
    await clickAt(filterTitle);
    await lists.first().locator('.tableselect-item', { hasText: 'id' }).waitFor();
    const listed = `() => document.querySelectorAll('.result')[0].querySelectorAll('.tableselect-list').length === 2`;
    record('list a column\'s values (10,000)', await timed('values', listed,
      () => clickAt(lists.first().locator('.tableselect-item', { hasText: 'id' }))));
    await clickAt(filterTitle); // closes the lists
    await lists.first().waitFor({ state: 'detached' });
  }

  // Keystrokes in the query box.
  await clickAt(textarea);
  await page.keyboard.press('End');
  for (let i = 0; i < 4 * runs; i++) {
    const length = await textarea.evaluate((t) => t.value.length);
    const cond = `() => document.querySelector('textarea').value.length !== ${length}`;
    record('keystroke in the query box', await timed('key', cond, () => page.keyboard.press(i % 2 ? 'Backspace' : 'x')));
  }

  // Opening the help box, and closing it.
  const help = page.locator('.topbar button', { hasText: /^(Help|Hide Help)$/ });
  for (let i = 0; i < runs; i++) {
    record('open Help', await timed('help', `() => document.querySelector('.help') !== null`, () => clickAt(help)));
    record('close Help', await timed('unhelp', `() => document.querySelector('.help') === null`, () => clickAt(help)));
  }

  // Six results of one column and 20,000 rows each (the service's limit), then keystrokes beside them.
  await textarea.fill(Array(6).fill(`select id from '${data}'`).join('; '));
  const six = shown.replace('r.length === 3', 'r.length === 6');
  for (let i = 0; i < Math.ceil(runs / 2); i++) {
    await page.evaluate(() => document.querySelectorAll('.result').forEach((e) => e.setAttribute('data-bench-old', '')));
    record('first show of six results', await timed('show6', six, () => clickAt(submit)));
  }
  await clickAt(textarea);
  await page.keyboard.press('End');
  for (let i = 0; i < 2 * runs; i++) {
    const length = await textarea.evaluate((t) => t.value.length);
    const cond = `() => document.querySelector('textarea').value.length !== ${length}`;
    record('keystroke beside six results', await timed('key6', cond, () => page.keyboard.press(i % 2 ? 'Backspace' : 'x')));
  }

  const version = await page.evaluate(() => /Chrome\/([\d.]+)/.exec(navigator.userAgent)?.[1] ?? '');
  console.log(`chromium ${version}; three results of 10,000 rows and 2 columns; ` +
    `${rowsInPage} table rows in the page once shown`);
  console.log('action                              median ms    min ms    max ms   runs');
  for (const [action, list] of results) {
    const sorted = [...list].sort((a, b) => a - b);
    const median = sorted[Math.floor((sorted.length - 1) / 2)];
    console.log(`${action.padEnd(34)} ${median.toFixed(0).padStart(9)} ${sorted[0].toFixed(0).padStart(9)} ` +
      `${sorted.at(-1).toFixed(0).padStart(9)} ${String(sorted.length).padStart(6)}`);
  }

  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    fs.writeFileSync(path.join(traceDir, 'profile.cpuprofile'), JSON.stringify(profile));
    const events = await endTrace(cdp);
    fs.writeFileSync(path.join(traceDir, 'trace.json'), JSON.stringify({ traceEvents: events }));
    summarise(events, profile);
  }
} finally {
  await browser.close();
  await service.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}

async function endTrace(session) {
  const complete = new Promise((resolve) => session.once('Tracing.tracingComplete', resolve));
  await session.send('Tracing.end');
  const { stream } = await complete;
  let text = '';
  for (;;) {
    const chunk = await session.send('IO.read', { handle: stream, size: 1 << 22 });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data;
    if (chunk.eof) break;
  }
  await session.send('IO.close', { handle: stream });
  const parsed = JSON.parse(text);
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

// Per action: the self time of the main thread's trace events and of the JavaScript functions
// sampled, summed over the action's runs, from its "bench-start" mark to its "bench-done" mark.
function summarise(events, profile) {
  const marks = events.filter((e) => e.name === 'bench-start' || e.name === 'bench-done').sort((a, b) => a.ts - b.ts);
  if (marks.length === 0) return;
  const { pid, tid } = marks[0];
  const spans = [];
  for (let i = 0, w = 0; i + 1 < marks.length && w < windows.length; i++) {
    if (marks[i].name === 'bench-start' && marks[i + 1].name === 'bench-done') {
      spans.push({ action: windows[w++].action, from: marks[i].ts, to: marks[i + 1].ts });
    }
  }
  // Complete events of the page's main thread, as a tree by time, for self times.
  const slices = events.filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && e.dur > 0)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map(); // slice -> its time less its children's
  const stack = [];
  for (const s of slices) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= s.ts) stack.pop();
    self.set(s, s.dur);
    if (stack.length) self.set(stack.at(-1), self.get(stack.at(-1)) - Math.min(s.dur, stack.at(-1).ts + stack.at(-1).dur - s.ts));
    stack.push(s);
  }
  // The profile's samples in the same clock as the trace.
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const sampleTimes = [];
  let t = profile.startTime;
  for (const d of profile.timeDeltas) sampleTimes.push((t += d));
  const fn = (n) => {
    const f = n.callFrame;
    const where = f.url ? `${path.basename(f.url)}:${f.lineNumber + 1}:${f.columnNumber + 1}` : '';
    return `${f.functionName || '(anonymous)'} ${where}`.trim();
  };
  const byAction = new Map();
  for (const span of spans) {
    if (!byAction.has(span.action)) byAction.set(span.action, { runs: 0, events: new Map(), functions: new Map() });
    const sum = byAction.get(span.action);
    sum.runs += 1;
    for (const s of slices) {
      if (s.ts < span.from || s.ts >= span.to) continue;
      sum.events.set(s.name, (sum.events.get(s.name) ?? 0) + self.get(s));
    }
    profile.samples.forEach((id, i) => {
      if (sampleTimes[i] < span.from || sampleTimes[i] >= span.to) return;
      const name = fn(nodes.get(id));
      sum.functions.set(name, (sum.functions.get(name) ?? 0) + (profile.timeDeltas[i + 1] ?? 0));
    });
  }
  const top = (map, runsOf) => [...map].sort((a, b) => b[1] - a[1]).slice(0, 8)
    .map(([name, us]) => `    ${(us / 1000 / runsOf).toFixed(1).padStart(8)} ms  ${name}`).join('\n');
  for (const [action, sum] of byAction) {
    console.log(`\n${action}: main thread per run, by trace event (self time)\n${top(sum.events, sum.runs)}`);
    console.log(`  by JavaScript function (self time)\n${top(sum.functions, sum.runs)}`);
  }
}
