// Times the page in Chromium against the optimised program: three results of 10,000 rows shown at
// once, then what a user does with them; six results of 20,000 rows; and wide results: 200 columns of
// 100 rows and 1,000 columns of 20 rows (the service keeps 20,000 values of a result). Each figure is
// the time from the input event (its timeStamp: when the browser took the click or the key; for a
// scroll, when the page's script set the offsets) to the end of the first frame painted after the
// page shows what the action asks for.
//
// usage: node bench/page.mjs [--runs N] [--cases LIST] [--trace DIR]
//   --runs N      timed runs of each action (default 5; keystrokes 4 N)
//   --cases LIST  which cases, comma-separated, in this order: three, six, wide200, wide1000
//                 (default: all)
//   --trace DIR   also record Chromium's trace and a JavaScript profile of the whole run into DIR
//                 (trace.json, profile.cpuprofile), and print where the page's main thread spent
//                 each action's time: by trace event (self time) and by JavaScript function
// environment:
//   VELMARIN_BIN  the program (default: the optimised build of this clone); the page it serves is
//                 the web/dist it was built with: `bash scripts/run.sh serve` (or scripts/web.sh, then
//                 the build) builds the page first. A program built without the page is refused.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, newPage } from '../test/web/browser.mjs';
import { programPath, startService } from '../test/web/service.mjs';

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

// Whole numbers below a given bound, the same at every run from the same seed (mulberry32).
function numbersBelow(seed) {
  let state = seed;
  return (n) => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
}

function writeData(file) {
  const next = numbersBelow(20261216);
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

const cases = option('--cases', 'three,six,wide200,wide1000').split(',');
const summary = []; // lines printed above the table

const service = await startService();
const browser = await launchBrowser();
let cdp = null;
try {
  page = await newPage(browser, 180000);
  page.on('dialog', (d) => d.dismiss());
  await page.goto(service.address);
  // A program built without the page serves a placeholder that says how to build it: timing it
  // would time nothing of the page.
  await page.locator('.history, body:has-text("built without its web page")').first().waitFor();
  if (await page.locator('.history').count() === 0) {
    throw new Error(`${programPath()} serves no page: build it with bash scripts/web.sh, then build the program again`);
  }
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
  for (const name of cases) {
    if (name === 'three') await threeResults();
    else if (name === 'six') await sixResults();
    else if (/^wide\d+$/.test(name)) await wideResult(Number(name.slice(4)));
    else throw new Error(`no case ${name}`);
  }

  const version = await page.evaluate(() => /Chrome\/([\d.]+)/.exec(navigator.userAgent)?.[1] ?? '');
  console.log(`chromium ${version}`);
  for (const line of summary) console.log(line);
  console.log('action                                        median ms    min ms    max ms   runs');
  for (const [action, list] of results) {
    const sorted = [...list].sort((a, b) => a - b);
    const median = sorted[Math.floor((sorted.length - 1) / 2)];
    console.log(`${action.padEnd(44)} ${median.toFixed(0).padStart(9)} ${sorted[0].toFixed(0).padStart(9)} ` +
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

function submit() {
  return page.locator('.querybox button', { hasText: 'Submit Query' });
}

function textarea() {
  return page.locator('textarea');
}

// Submits the query box's text `runs` times, timing each until `count` results of this submission
// show rows in their grids.
async function showResults(action, label, count, times = runs) {
  const shown = `() => { const r = document.querySelectorAll('.result:not([data-bench-old])');
    return r.length === ${count} && Array.from(r).every((e) => e.querySelector('.grid-body tr') !== null); }`;
  for (let i = 0; i < times; i++) {
    await page.evaluate(() => document.querySelectorAll('.result').forEach((e) => e.setAttribute('data-bench-old', '')));
    record(action, await timed(label, shown, () => clickAt(submit())));
  }
}

// Keystrokes at the end of the query box, typing and deleting in turn.
async function keystrokes(action, label, times) {
  await clickAt(textarea());
  await page.keyboard.press('End');
  for (let i = 0; i < times; i++) {
    const length = await textarea().evaluate((t) => t.value.length);
    const cond = `() => document.querySelector('textarea').value.length !== ${length}`;
    record(action, await timed(label, cond, () => page.keyboard.press(i % 2 ? 'Backspace' : 'x')));
  }
}

// The cells of every table in the page, header cells included.
function cellsInPage() {
  return page.evaluate(() => document.querySelectorAll('td, th').length);
}

async function threeResults() {
  // Two columns each: the service keeps 20,000 values of a result, so these are 10,000 rows.
  await textarea().fill([`select id, cat from '${data}'`, `select id, qty from '${data}'`,
    `select id, note from '${data}'`].join('; '));
  await showResults('first show of three results', 'show', 3);
  summary.push(`three results of 10,000 rows and 2 columns: ${await page.evaluate(() => document.querySelectorAll('tr').length)} ` +
    `table rows, ${await cellsInPage()} cells in the page once shown`);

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

  await keystrokes('keystroke in the query box', 'key', 4 * runs);

  // Opening the help box, and closing it.
  const help = page.locator('.topbar button', { hasText: /^(Help|Hide Help)$/ });
  for (let i = 0; i < runs; i++) {
    record('open Help', await timed('help', `() => document.querySelector('.help') !== null`, () => clickAt(help)));
    record('close Help', await timed('unhelp', `() => document.querySelector('.help') === null`, () => clickAt(help)));
  }
}

// Six results of one column and 20,000 rows each (the service's limit), then keystrokes beside them.
async function sixResults() {
  await textarea().fill(Array(6).fill(`select id from '${data}'`).join('; '));
  await showResults('first show of six results', 'show6', 6, Math.ceil(runs / 2));
  await keystrokes('keystroke beside six results', 'key6', 2 * runs);
}

// A file of `columns` columns, as surveys, sensor logs and exports have them: the row number, then
// numbers, decimals, words, dates and short notes in turn; enough rows for the service's 20,000
// values. Gives the file and the values of its row `last` (the last row a query of it keeps).
function writeWide(file, columns, rows, last) {
  const next = numbersBelow(20261216 + columns);
  const value = (c) => { // c: the column's place from 0, the row number's being 0
    switch (c % 5) {
      case 1: return String(next(100000));
      case 2: return cats[next(cats.length)];
      case 3: return (next(1000000) / 100).toFixed(2);
      case 4: return `2026-${String(1 + next(12)).padStart(2, '0')}-${String(1 + next(28)).padStart(2, '0')}`;
      default: return Array.from({ length: 1 + next(3) }, () => words[next(words.length)]).join(' ');
    }
  };
  const lines = [['n', ...Array.from({ length: columns - 1 }, (_, k) => `q${k + 2}`)].join(',')];
  let kept = null;
  for (let r = 0; r < rows; r++) {
    const row = [String(r), ...Array.from({ length: columns - 1 }, (_, k) => value(k + 1))];
    if (r === last) kept = row;
    lines.push(row.join(','));
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return kept;
}

// One result of `columns` columns: its first show, a jump to its far corner and back, sorts, a filter
// and back, and keystrokes beside it.
async function wideResult(columns) {
  const rows = 20000 / columns; // what the service keeps
  const file = path.join(scratch, `w${columns}.csv`);
  const lastRow = writeWide(file, columns, rows * 20, rows - 1);
  const what = `${columns} columns`;
  await textarea().fill(`select * from '${file}'`);
  await showResults(`first show of ${what} x ${rows} rows`, `show${columns}`, 1);
  summary.push(`${columns} columns x ${rows} rows: ${await cellsInPage()} cells in the page once shown`);

  // Scrolled at once to the last row's last cell, and back to the first row's first cell: the time
  // from the scroll to the frame that shows the cell there.
  const scrollTo = (corner) => () => page.evaluate((end) => {
    window.benchTimer.armed.start = performance.now();
    performance.mark('bench-start');
    const grid = document.querySelector('.grid');
    grid.scrollTop = end ? 1e9 : 0;
    grid.scrollLeft = end ? 1e9 : 0;
  }, corner === 'end');
  const atEnd = `() => { const body = document.querySelector('.grid-body'); const last = body.rows[body.rows.length - 1];
    return last && last.cells[last.cells.length - 1].textContent === ${JSON.stringify(lastRow.at(-1))}; }`;
  const atStart = `() => { const first = document.querySelector('.grid-body').rows[0];
    return first && first.cells[0].textContent === '0'; }`;
  for (let i = 0; i < runs; i++) {
    record(`scroll ${what} to the far corner`, await timed(`corner${columns}`, atEnd, scrollTo('end')));
    record(`scroll ${what} back to the start`, await timed(`start${columns}`, atStart, scrollTo('start')));
  }

  // Sorting by the third column (words), one way then the other: the first row changes each time.
  const firstN = () => page.evaluate(() => document.querySelector('.grid-body td').textContent);
  for (let i = 0; i < runs; i++) {
    const before = await firstN();
    const cond = `() => document.querySelector('.grid-body td').textContent !== ${JSON.stringify(before)}`;
    record(`sort ${what}`, await timed(`sort${columns}`, cond,
      () => clickAt(page.locator('.grid-head th', { hasText: /^3 - Text$/ }))));
  }

  // Filtering on a word of the third column, and back to "*".
  const filterTitle = page.locator('.tableselect-title', { hasText: 'Filter by value' });
  const lists = page.locator('.tableselect-list');
  const column = lists.first().locator('.tableselect-item', { hasText: /^q3$/ });
  for (let i = 0; i < runs; i++) {
    await clickAt(filterTitle);
    await clickAt(column);
    const value = await lists.nth(1).locator('.tableselect-item').nth(1 + (i % 3)).textContent();
    const kept = `() => Array.from(document.querySelector('.grid-body').rows).every((r) => r.cells[2].textContent === '${value}')`;
    record(`filter ${what} on a value`, await timed(`filter${columns}`, kept,
      () => clickAt(lists.nth(1).locator('.tableselect-item').filter({ hasText: new RegExp(`^${value}$`) }))));
    await clickAt(filterTitle);
    await clickAt(column);
    const all = `() => Array.from(document.querySelector('.grid-body').rows).some((r) => r.cells[2].textContent !== '${value}')`;
    record(`filter ${what} back to "*"`, await timed(`unfilter${columns}`, all,
      () => clickAt(lists.nth(1).locator('.tableselect-item').filter({ hasText: /^\*$/ }))));
  }

  await keystrokes(`keystroke beside ${what}`, `key${columns}`, 4 * runs);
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
