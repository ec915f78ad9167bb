// Result grids of 10,000 and 100,000 values in Chromium, against a stand-in service (the real one keeps
// 20,000 values of a result): the page holds only the rows in view or near them, however many the
// result has, while sorting, filtering, hiding columns and line breaks work as on a small result, and
// the header's columns stay at the body's widths wherever the grid is scrolled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, servePage, fakeSocket, openTab, closeAll } from './browser.mjs';

// 5,000 rows of two columns, and 10,000 rows of ten, some of whose values hold line breaks and some
// of which are wide: together far wider than the window.
const small = {
  numrows: 5000, rowlimit: 10000, numcols: 2, types: [1, 5], colnames: ['n', 'label'],
  vals: Array.from({ length: 5000 }, (_, i) => [String(i), `label ${i % 97}`]),
  status: 0, query: 'select n, label from small',
};
const wideColumns = ['id', 'note', 'city', 'w1', 'w2', 'w3', 'w4', 'w5', 'w6', 'last'];
const large = {
  numrows: 10000, rowlimit: 10000, numcols: 10, types: [1, 5, 5, 5, 5, 5, 5, 5, 5, 2],
  colnames: wideColumns.map((c) => (c === 'note' ? 'the\nnote' : c)),
  vals: Array.from({ length: 10000 }, (_, i) => [
    String(i),
    i % 10 === 3 ? `first line ${i}\nsecond line\nthird` : `note ${i}`,
    ['Lisbon', 'Riga', 'Oslo', 'Turin'][i % 4],
    ...Array.from({ length: 6 }, (_, k) => `${'wide value '.repeat(3 + k)}${i}`),
    (i * 0.5).toFixed(1),
  ]),
  status: 0, query: 'select * from large',
};

let browser;
let site;
let socket;
let page;
let entries = [small];
const problems = [];

before(async () => {
  socket = await fakeSocket();
  site = await servePage((req, url, body) => {
    if (url.pathname === '/query/') {
      return { body: { entries, status: 2, originalQuery: JSON.parse(body).query, clipped: false, message: '', note: '' } };
    }
    if (url.pathname === '/info') return { body: url.searchParams.get('info') === 'getState' ? { wsPort: socket.port } : {} };
    return null;
  }, socket.port);
  browser = await launchBrowser();
  page = await openTab(browser, site.url, problems);
});

after(() => closeAll(browser, site, socket));

async function show(results) {
  entries = results;
  const before = await page.locator('.history').textContent();
  await page.locator('textarea').fill('select');
  await page.getByRole('button', { name: 'Submit Query' }).click();
  await page.locator('.history').filter({ hasNotText: before }).waitFor();
  await page.locator('.grid-body tr').first().waitFor();
}

const rowsInPage = () => page.evaluate(() => document.querySelectorAll('tr').length);
const grid = () => page.locator('.grid').first();
const scrollGrid = (top, left) => grid().evaluate((g, [t, l]) => {
  g.scrollTop = t;
  g.scrollLeft = l;
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}, [top, left]);

// The first column of the body rows in view, below the header.
const seenIds = () => grid().evaluate((g) => {
  const box = g.getBoundingClientRect();
  const headBottom = g.querySelector('.grid-head').getBoundingClientRect().bottom;
  return Array.from(g.querySelectorAll('.grid-body tr')).filter((r) => {
    const b = r.getBoundingClientRect();
    return b.bottom > headBottom && b.top < box.bottom;
  }).map((r) => r.cells[0].textContent);
});

// For each column shown, the header cells and the body cells of the rows rendered are where the
// column is and as wide; and the body rows follow each other without gap or overlap.
async function assertAligned(what) {
  const misfits = await grid().evaluate((g) => {
    const out = [];
    const heads = Array.from(g.querySelector('.grid-head').rows, (r) => Array.from(r.cells, (c) => c.getBoundingClientRect()));
    const rows = Array.from(g.querySelector('.grid-body').rows);
    rows.forEach((r, i) => {
      const cells = Array.from(r.cells, (c) => c.getBoundingClientRect());
      cells.forEach((c, k) => {
        for (const head of heads) {
          if (Math.abs(head[k].x - c.x) > 0.5 || Math.abs(head[k].width - c.width) > 0.5) {
            out.push(`row ${r.cells[0].textContent} column ${k + 1}: header at ${head[k].x}+${head[k].width}, cell at ${c.x}+${c.width}`);
          }
        }
      });
      const next = rows[i + 1];
      if (next && Math.abs(next.getBoundingClientRect().top - r.getBoundingClientRect().bottom) > 0.5) {
        out.push(`rows ${r.cells[0].textContent} and ${next.cells[0].textContent} do not meet`);
      }
    });
    // No value is cut: every cell's text fits its column.
    for (const c of g.querySelectorAll('.grid-body td, .grid-head th')) {
      if (c.scrollWidth > c.clientWidth) out.push(`"${c.textContent}" is wider than its column`);
    }
    return out.slice(0, 5);
  });
  assert.deepEqual(misfits, [], what);
}

test('a grid holds the same few rows in the page for 10,000 values as for 100,000', async () => {
  await show([small]);
  const forSmall = await rowsInPage();
  await show([large]);
  const forLarge = await rowsInPage();
  assert.ok(forSmall < 120 && forLarge < 120, `${forSmall} and ${forLarge} table rows in the page`);
  await page.getByText('Rows: 10000').waitFor();
  // Scrolled to any depth, the rows in view are there, and still no more than a few.
  for (const top of [50000, 150000, 1e9]) {
    await scrollGrid(top, 0);
    const seen = await seenIds();
    assert.ok(seen.length > 10, `${seen.length} rows in view at ${top}`);
    assert.ok(await rowsInPage() < 120);
  }
  assert.equal((await seenIds()).at(-1), '9999', 'the last row ends the grid');
  assert.deepEqual(problems, []);
});

test('the rows\' heights follow their line breaks, so a scroll shows the rows that lie there', async () => {
  await show([large]);
  // Rows 10k+3 hold three lines: each ten rows are 9 of one line and 1 of three.
  const heights = await grid().evaluate((g) => Array.from(g.querySelector('.grid-body').rows).slice(0, 10)
    .map((r) => r.getBoundingClientRect().height));
  const one = heights[0];
  const three = heights[3];
  assert.ok(three > 2.5 * (one - 5), `rows ${one} and ${three} high`);
  assert.equal(await grid().locator('.grid-body tr').nth(3).locator('td').nth(1).innerText(), 'first line 3\nsecond line\nthird');
  assert.deepEqual(await grid().locator('.grid-head tr').first().locator('th').nth(1).innerText(), 'the\nnote');
  // The top of row 5000 lies below 500 blocks of ten rows.
  const block = 9 * one + three;
  await scrollGrid(500 * block, 0);
  assert.equal((await seenIds())[0], '5000');
  await scrollGrid(500 * block + one + 1, 0);
  assert.equal((await seenIds())[0], '5001');
  await assertAligned('scrolled down');
});

test('header and body columns line up wherever the grid is scrolled', async () => {
  await show([large]);
  const size = await grid().evaluate((g) => ({ width: g.scrollWidth, box: g.clientWidth }));
  assert.ok(size.width > 2 * size.box, `the grid is ${size.width} px wide in a box of ${size.box}`);
  for (const [top, left] of [[0, 0], [120000, 0], [120000, 900], [240000, 1e9], [0, 1e9]]) {
    await scrollGrid(top, left);
    await assertAligned(`scrolled to ${top}, ${left}`);
    // The header stays at the top of the box, scrolled sideways with the body.
    const [head, box] = await grid().evaluate((g) => [g.querySelector('.grid-head').getBoundingClientRect().top,
      g.getBoundingClientRect().top]);
    assert.ok(Math.abs(head - box) < 0.5, `the header is at ${head}, the box at ${box}`);
  }
});

test('sorting, filtering and hiding columns act on all 10,000 rows and keep the page small', async () => {
  await show([large]);
  const firstIds = async () => (await seenIds()).slice(0, 3);
  await scrollGrid(0, 0);
  await grid().locator('.grid-head th', { hasText: '10 - Float' }).click();
  assert.deepEqual(await firstIds(), ['0', '1', '2']);
  await grid().locator('.grid-head th', { hasText: '10 - Float' }).click();
  assert.deepEqual(await firstIds(), ['9999', '9998', '9997']);
  await grid().locator('.grid-head th', { hasText: '1 - Int' }).click(); // the other way again
  assert.deepEqual(await firstIds(), ['0', '1', '2']);
  await assertAligned('sorted');

  // The values a filter offers are all there, and as few of them in the page as of the rows.
  await page.getByText('Filter by value▼').click();
  await page.locator('.tableselect-item', { hasText: /^id$/ }).click();
  const values = page.locator('.tableselect-values');
  assert.equal(await values.locator('.tableselect-item').first().textContent(), '*');
  assert.ok(await values.locator('.tableselect-item').count() < 100);
  await values.evaluate((v) => {
    v.scrollTop = v.scrollHeight;
  });
  await values.locator('.tableselect-item', { hasText: /^999$/ }).waitFor(); // texts sort "999" last
  await page.getByText('Filter by value▼').click();

  await page.getByText('Filter by value▼').click();
  await page.locator('.tableselect-item', { hasText: /^city$/ }).click();
  assert.deepEqual(await values.locator('.tableselect-item').allTextContents(), ['*', 'Lisbon', 'Oslo', 'Riga', 'Turin']);
  await values.getByText('Riga', { exact: true }).click();
  const cities = await grid().evaluate((g) => Array.from(g.querySelectorAll('.grid-body tr'), (r) => r.cells[2].textContent));
  assert.ok(cities.length > 10 && cities.every((c) => c === 'Riga'));
  assert.deepEqual(await firstIds(), ['1', '5', '9']);
  await page.getByText('Rows: 10000').waitFor();
  await scrollGrid(1e9, 0);
  assert.equal((await seenIds()).at(-1), '9997', 'the last Riga row ends the grid');
  await page.getByText('Filter by value▼').click();
  await page.locator('.tableselect-item', { hasText: /^city$/ }).click();
  await values.getByText('*', { exact: true }).click();
  await scrollGrid(1e9, 0);
  assert.equal((await seenIds()).at(-1), '9999');

  // Hiding the column of line breaks makes every row one line high; hiding others narrows the grid.
  await scrollGrid(0, 0);
  await page.getByText('Show/Hide columns▼').click();
  for (const name of ['the\nnote', 'w2', 'w4']) {
    await page.locator('.tableselect-item').filter({ hasText: name.split('\n')[0] }).first().click();
  }
  await page.getByText('Show/Hide columns▼').click();
  assert.deepEqual(await grid().locator('.grid-head tr').nth(1).locator('th').allTextContents(),
    ['1 - Int', '3 - Text', '4 - Text', '6 - Text', '8 - Text', '9 - Text', '10 - Float']);
  const heights = await grid().evaluate((g) => new Set(Array.from(g.querySelector('.grid-body').rows, (r) => r.getBoundingClientRect().height)).size);
  assert.equal(heights, 1);
  const one = await grid().evaluate((g) => g.querySelector('.grid-body tr').getBoundingClientRect().height);
  await scrollGrid(5000 * one, 0);
  assert.equal((await seenIds())[0], '5000');
  await scrollGrid(5000 * one, 1e9);
  await assertAligned('with hidden columns');
  assert.ok(await rowsInPage() < 120);
  assert.deepEqual(problems, []);
});
