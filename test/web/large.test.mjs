// Large results in Chromium against the built program: three results of 10,000 rows put only a few
// rows each in the page; a change of the page that is no grid's own renders no grid and reads no
// grid's layout, a sort renders only its own grid and reads no layout; and "End Query Early" reaches
// the service while a long query sends its progress.
// The work is counted in the page, not timed: the test wraps the grid component's render method
// (found through the fiber React keeps on each element) and the element methods that read layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, newPage } from './browser.mjs';
import { startService, writeBigCsv } from './service.mjs';

let service;
let browser;
let page;
let scratch;
let big; // six million rows
let rows; // 10,000 rows
const problems = [];

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmarin-large-'));
  big = path.join(scratch, 'big.csv');
  writeBigCsv(big);
  rows = path.join(scratch, 'rows.csv');
  fs.writeFileSync(rows, 'n,label\n' + Array.from({ length: 10000 }, (_, i) => `${i},row ${i} of ten thousand\n`).join(''));
  service = await startService();
  browser = await launchBrowser();
  page = await newPage(browser, 60000);
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('dialog', (d) => {
    problems.push(`alert: ${d.message()}`);
    d.dismiss();
  });
});

after(async () => {
  await browser?.close();
  await service?.stop();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// From now on, counts in the page the renders of the result grids and of the results around them,
// and the layout reads of elements inside a grid. Returns a function that gives the counts so far
// and starts them again.
async function countGridWork() {
  await page.evaluate(() => {
    const counts = { grids: 0, results: 0, reads: 0 };
    window.gridWork = counts;
    const element = document.querySelector('.grid');
    const key = Object.keys(element).find((k) => k.startsWith('__reactFiber$'));
    // The nearest components above the grid's element: the grid, then the result that holds it.
    const components = [];
    for (let f = element[key]; f && components.length < 2; f = f.return) {
      if (typeof f.type === 'function') components.push(f.type);
    }
    components.forEach((type, i) => {
      const render = type.prototype.render;
      const name = i === 0 ? 'grids' : 'results';
      type.prototype.render = function countedRender() {
        counts[name] += 1;
        return render.call(this);
      };
    });
    const inGrid = (node) => node instanceof Element && node.closest('.grid') !== null;
    const wrap = (proto, name, isMethod) => {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      if (isMethod) {
        proto[name] = function countedRead(...args) {
          if (inGrid(this)) counts.reads += 1;
          return d.value.apply(this, args);
        };
      } else {
        Object.defineProperty(proto, name, { ...d, get() {
          if (inGrid(this)) counts.reads += 1;
          return d.get.call(this);
        } });
      }
    };
    for (const name of ['offsetWidth', 'offsetHeight', 'offsetTop', 'offsetLeft']) wrap(HTMLElement.prototype, name, false);
    for (const name of ['clientWidth', 'clientHeight', 'scrollWidth', 'scrollHeight']) wrap(Element.prototype, name, false);
    for (const name of ['getBoundingClientRect', 'getClientRects']) wrap(Element.prototype, name, true);
  });
  return () => page.evaluate(() => {
    const now = { ...window.gridWork };
    Object.assign(window.gridWork, { grids: 0, results: 0, reads: 0 });
    return now;
  });
}

// The first cells of one grid's `n` column, as shown.
const firstNs = (grid) => page.evaluate((g) => Array.from(document.querySelectorAll('.grid-body')[g].rows)
  .slice(0, 3).map((r) => r.cells[0].textContent), grid);
// Buttons found by their place: a search of the page's text would walk all of the 30,000 rows.
const button = (text) => page.locator('.topbar button, .querybox button').filter({ hasText: new RegExp(`^${text}$`) });

test('with three results of 10,000 rows shown, only a grid\'s own change renders it', async () => {
  await page.goto(service.address);
  await page.getByText('◀ 0/0 ▶').waitFor();
  await page.locator('textarea').fill(`select n from '${rows}' where n < 2`);
  await button('Submit Query').click();
  await page.locator('.history', { hasText: '◀ 1/1 ▶' }).waitFor();
  await page.locator('textarea').fill(Array(3).fill(`select n, label from '${rows}'`).join('; '));
  await button('Submit Query').click();
  await page.waitForFunction(() => document.querySelectorAll('.grid-body').length === 3 &&
    Array.from(document.querySelectorAll('.grid-body'), (b) => b.rows.length).every((n) => n > 0));
  await page.locator('.history', { hasText: '◀ 2/2 ▶' }).waitFor();
  assert.deepEqual(await page.locator('.result-rows').allTextContents(), ['Rows: 10000', 'Rows: 10000', 'Rows: 10000']);
  const rowsInPage = await page.evaluate(() => document.querySelectorAll('tr').length);
  assert.ok(rowsInPage < 300, `${rowsInPage} table rows in the page`);
  const work = await countGridWork();

  // The help box, the history arrows and a file browser are no grid's business.
  await button('Help').click();
  await page.locator('.help').waitFor();
  await button('Hide Help').click();
  await page.locator('.help').waitFor({ state: 'detached' });
  await page.locator('.history-arrow').first().click();
  await page.locator('.history', { hasText: '◀ 1/2 ▶' }).waitFor();
  await page.locator('.history-arrow').last().click();
  await page.locator('.history', { hasText: '◀ 2/2 ▶' }).waitFor();
  await button('Browse Files').click();
  await page.locator('.browser-header', { hasText: 'Double click a file you want to query' }).waitFor();
  await page.mouse.click(640, 5); // on the bar: the browser closes
  await page.locator('.browser').waitFor({ state: 'detached' });
  assert.deepEqual(await work(), { grids: 0, results: 0, reads: 0 });

  // A sort is the second grid's own: it alone renders, and its columns keep their widths without a
  // look at the layout.
  await page.locator('.grid-head').nth(1).locator('th', { hasText: '2 - Text' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.grid-body')[1].rows[2].cells[0].textContent === '10');
  assert.deepEqual(await work(), { grids: 1, results: 1, reads: 0 });
  await page.locator('.grid-head').nth(1).locator('th', { hasText: '1 - Int' }).click(); // the other way
  await page.waitForFunction(() => document.querySelectorAll('.grid-body')[1].rows[0].cells[0].textContent === '9999');
  assert.deepEqual(await firstNs(1), ['9999', '9998', '9997']);
  assert.deepEqual(await firstNs(0), ['0', '1', '2']);
  await work();

  // Header and body columns line up in every grid, and no value is wrapped to fit a header's width.
  for (let g = 0; g < 3; g++) {
    const grid = page.locator('.grid').nth(g);
    // Each cell's own height, inside its borders (only the header's first row has one above).
    const heights = await grid.evaluate((e) => [e.querySelector('.grid-head tr'), ...e.querySelector('.grid-body').rows]
      .slice(0, 4).map((r) => r.cells[0].clientHeight));
    assert.ok(heights.every((h) => Math.abs(h - heights[0]) < 0.5), `grid ${g}: rows ${heights} high`);
    for (let c = 1; c <= 2; c++) {
      const head = await grid.locator(`.grid-head tr:first-child th:nth-child(${c})`).boundingBox();
      const cell = await grid.locator(`.grid-body tr:first-child td:nth-child(${c})`).boundingBox();
      assert.ok(Math.abs(head.x - cell.x) < 0.5 && Math.abs(head.width - cell.width) < 0.5, `grid ${g} column ${c}`);
    }
  }
  assert.deepEqual(problems, []);
});

test('while a long query sends its progress, no grid renders, and a stop reaches the service at once', async () => {
  const work = await countGridWork();
  await page.locator('textarea').fill(`select n from '${big}' where sha256(label) = 'x' or label like '%of%the%block%x'`);
  await button('Submit Query').click();
  // Three progress lines: the query's machine runs, and the page has taken each of them in.
  const message = page.locator('.topmessage');
  const seen = new Set();
  while (seen.size < 3) {
    await message.filter({ hasText: / lines/ }).waitFor();
    seen.add(await message.textContent());
    await page.waitForTimeout(100);
  }
  assert.deepEqual(await work(), { grids: 0, results: 0, reads: 0 });
  const stops = () => service.output.split('\n').filter((line) => line === 'stopped queries').length;
  const before = stops();
  const clicked = Date.now();
  await button('End Query Early').click();
  while (stops() === before && Date.now() - clicked < 10000) await new Promise((resolve) => setTimeout(resolve, 10));
  const took = Date.now() - clicked;
  assert.ok(took < 1000, `the stop reached the service after ${took} ms`);
  await message.filter({ hasText: 'Query stopped' }).waitFor();
  assert.deepEqual(problems, []);
});
