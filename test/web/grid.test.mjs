// Result grids of 10,000 and 100,000 values in Chromium, against a stand-in service (the real one keeps
// 20,000 values of a result): the page holds only the cells in view or near them, however many rows
// and columns the result has, while sorting, filtering, hiding columns and line breaks work as on a
// small result, and the header's columns stay at the body's widths wherever the grid is scrolled and
// whatever the window's size.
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

// A result as wide as the service sends them: `columns` columns of 20,000 / `columns` rows. Column 1
// numbers the rows; a column in the middle holds a line break in every fourth row, and the name of
// another has two lines.
function wideResult(columns) {
  const rows = 20000 / columns;
  const breaking = columns / 2;
  const kinds = [1, 5, 2, 3, 5];
  const value = (r, c) => {
    if (c === 0) return String(r);
    if (c === breaking) return r % 4 === 1 ? `upper ${r}\nlower ${r}` : `one line ${r}`;
    switch (c % 5) {
      case 0: return String((r * 7919 + c) % 100000);
      case 1: return ['alder', 'birch', 'cedar', 'linden', 'willow'][(r + c) % 5];
      case 2: return ((r * 31 + c) % 10000 / 100).toFixed(2);
      case 3: return `2026-${String(1 + (r + c) % 12).padStart(2, '0')}-${String(1 + (r * c) % 28).padStart(2, '0')}`;
      default: return 'quick brown fox'.slice(0, 5 + (r + c) % 11);
    }
  };
  return {
    numrows: rows, rowlimit: rows, numcols: columns,
    types: Array.from({ length: columns }, (_, c) => (c === 0 ? 1 : c === breaking ? 5 : kinds[c % 5])),
    colnames: Array.from({ length: columns }, (_, c) => (c === 0 ? 'n' : c === breaking + 10 ? 'two\nlines' : `q${c + 1}`)),
    vals: Array.from({ length: rows }, (_, r) => Array.from({ length: columns }, (_, c) => value(r, c))),
    status: 0, query: `select * from w${columns}`,
  };
}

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

// The cells in the page cover what the box shows of the grid: the header's from the box's left edge to
// its right, and the body's rows from the header down to the box's bottom. Gives what is missing.
const uncovered = () => grid().evaluate((g) => {
  const box = g.getBoundingClientRect();
  const right = Math.min(box.left + g.clientWidth, box.left - g.scrollLeft + g.scrollWidth);
  const bottom = Math.min(box.top + g.clientHeight, box.top - g.scrollTop + g.scrollHeight);
  const head = g.querySelector('.grid-head');
  const heads = Array.from(head.rows[0].cells, (c) => c.getBoundingClientRect());
  const rows = Array.from(g.querySelector('.grid-body').rows, (r) => r.getBoundingClientRect());
  const out = [];
  if (heads.length === 0 || heads[0].left > box.left + 1.5 || heads.at(-1).right < right - 0.5) {
    out.push(`columns from ${heads[0]?.left} to ${heads.at(-1)?.right} in a view from ${box.left} to ${right}`);
  }
  const below = head.getBoundingClientRect().bottom;
  if (rows.length === 0 || rows[0].top > below + 0.5 || rows.at(-1).bottom < bottom - 0.5) {
    out.push(`rows from ${rows[0]?.top} to ${rows.at(-1)?.bottom} in a view from ${below} to ${bottom}`);
  }
  return out;
});

const cellsInPage = () => page.evaluate(() => document.querySelectorAll('td, th').length);

// The second header row's texts of every shown column, gathered by scrolling the grid sideways from
// its left end to its right end, a box's width at a time.
async function headerTypes() {
  const seen = [];
  const { width, box } = await grid().evaluate((g) => ({ width: g.scrollWidth, box: g.clientWidth }));
  for (let left = 0; ; left += box) {
    await scrollGrid(0, left);
    for (const text of await grid().locator('.grid-head tr').nth(1).locator('th').allTextContents()) {
      if (!seen.includes(text)) seen.push(text);
    }
    if (left + box >= width) return seen;
  }
}

// For each column shown, the header cells and the body cells of the rows rendered are where the
// column is and as wide; and the body rows follow each other without gap or overlap.
async function assertAligned(what) {
  assert.deepEqual(await uncovered(), [], what);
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
  // The last column is far to the right: the header is scrolled to it, and back to see the ids.
  const sortBy = async (header, left) => {
    await scrollGrid(0, left);
    await grid().locator('.grid-head th', { hasText: header }).click();
    await scrollGrid(0, 0);
  };
  await sortBy('10 - Float', 1e9);
  assert.deepEqual(await firstIds(), ['0', '1', '2']);
  await sortBy('10 - Float', 1e9);
  assert.deepEqual(await firstIds(), ['9999', '9998', '9997']);
  await sortBy('1 - Int', 0); // the other way again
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
  assert.deepEqual(await headerTypes(),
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

test('a wide grid holds only the cells in view or near them, however many columns it has', async () => {
  const counts = [];
  for (const columns of [200, 1000]) {
    await show([wideResult(columns)]);
    const size = await grid().evaluate((g) => ({ width: g.scrollWidth, height: g.scrollHeight }));
    for (const [top, left] of [[0, 0], [0, size.width / 2], [size.height / 3, 1e9], [1e9, 1e9], [1e9, 0], [0, 0]]) {
      await scrollGrid(top, left);
      await assertAligned(`${columns} columns scrolled to ${top}, ${left}`);
      counts.push(await cellsInPage());
    }
  }
  // About four boxes' worth of cells at the most: two boxes wide and two high.
  assert.ok(counts.every((n) => n < 2500), `cells in the page: ${counts}`);
  assert.deepEqual(problems, []);
});

test('header and body stay aligned across a wide grid, after a sort, with hidden columns and as the window changes', async () => {
  const result = wideResult(200);
  await show([result]);
  // The column of two-line values and the two-line name lie in the middle: there, in the page, they
  // set the header's height and the rows' places; at either end, out of the page, those stay.
  const heights = () => grid().evaluate((g) => {
    const rows = g.querySelector('.grid-rows').getBoundingClientRect().top;
    return {
      head: g.querySelector('.grid-head').getBoundingClientRect().height,
      tops: Array.from(g.querySelector('.grid-body').rows).slice(0, 8).map((r) => r.getBoundingClientRect().top - rows),
    };
  });
  await scrollGrid(0, await grid().evaluate((g) => (g.scrollWidth - g.clientWidth) / 2));
  await assertAligned('in the middle');
  assert.equal(await grid().locator('.grid-head th', { hasText: /^(101 - Text|two\s*lines)$/ }).count(), 2);
  const middle = await heights();
  for (const left of [1e9, 0]) {
    await scrollGrid(0, left);
    await assertAligned(`scrolled sideways to ${left}`);
    assert.equal(await grid().locator('.grid-head th', { hasText: /^(101 - Text|two\s*lines)$/ }).count(), 0);
    assert.deepEqual(await heights(), middle);
  }

  // A sort by the last column, one way then the other.
  const last = result.vals.map((row) => row[199]).sort();
  for (const want of [last[0], last.at(-1)]) {
    await scrollGrid(0, 1e9);
    await grid().locator('.grid-head th', { hasText: /^200 - Text$/ }).click();
    await page.waitForFunction((w) => {
      const row = document.querySelector('.grid-body').rows[0];
      return row.cells[row.cells.length - 1].textContent === w;
    }, want);
    await assertAligned(`sorted to ${want}`);
    await scrollGrid(1e9, 0);
    await assertAligned(`sorted to ${want}, at the bottom left`);
  }

  // Columns 2 to 60 hidden: the grid narrows, and the rest line up wherever it is scrolled.
  await page.getByText('Show/Hide columns▼').click();
  const names = page.locator('.tableselect-list .tableselect-item');
  for (let c = 1; c < 60; c++) await names.nth(c).click();
  await page.getByText('Show/Hide columns▼').click();
  const types = await headerTypes();
  assert.equal(types.length, 141);
  assert.deepEqual(types.slice(0, 3), ['1 - Int', '61 - Int', '62 - Text']);
  for (const [top, left] of [[0, 0], [700, 3000], [1e9, 1e9]]) {
    await scrollGrid(top, left);
    await assertAligned(`with hidden columns, scrolled to ${top}, ${left}`);
  }

  // The window grows and shrinks: the box follows, and the cells fill it.
  try {
    for (const [width, height] of [[1920, 1600], [700, 400], [2400, 1900], [1280, 900]]) {
      await page.setViewportSize({ width, height });
      await scrollGrid(await grid().evaluate((g) => g.scrollTop), await grid().evaluate((g) => g.scrollLeft));
      await assertAligned(`in a window of ${width} x ${height}`);
    }
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
  assert.deepEqual(problems, []);
});

test('a grid scrolled down fills its box when the window grows, without a scroll', async () => {
  await page.setViewportSize({ width: 1280, height: 400 });
  try {
    await show([large]);
    await scrollGrid(30000, 0);
    const before = await seenIds();
    await page.setViewportSize({ width: 1280, height: 1600 });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const box = await grid().evaluate((g) => g.clientHeight);
    assert.ok(box > 1000, `the box is ${box} px high`);
    assert.deepEqual(await uncovered(), []);
    const after = await seenIds();
    assert.equal(after[0], before[0]);
    assert.ok(after.length > 2 * before.length, `${before.length} rows in view, then ${after.length}`);
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
  assert.deepEqual(problems, []);
});

test('every character that ends a line breaks a cell\'s lines, and other control characters take the room they are painted in', async () => {
  const breaks = ['\u2028', '\u2029', '\u0085', '\v', '\f', '\n'];
  const result = {
    numrows: 8, rowlimit: 8, numcols: 3, types: [1, 5, 5], colnames: ['n', `te${'\u2028'}xt`, 'marks'],
    // Ten marks are wider than the nine letters, though ten blanks would not be.
    vals: [
      ...breaks.map((b, i) => [String(i), `first line ${i}${b}second${b}third`, 'abcdefghi']),
      ['6', `only one${'\r'}line`, '\u0001\u0002\u0003\u0004\u0005\u0006\u0008\u000e\u000f\u0010'],
      ['7', 'x', '\u007f\u0080\u009f\u001b\u0007'],
    ],
    status: 0, query: 'select * from breaks',
  };
  await show([result]);
  const rows = await grid().evaluate((g) => Array.from(g.querySelector('.grid-body').rows, (r) => ({
    text: r.cells[1].innerText, height: r.getBoundingClientRect().height,
  })));
  breaks.forEach((b, i) => {
    assert.equal(rows[i].text, `first line ${i}\nsecond\nthird`, JSON.stringify(b));
    assert.equal(rows[i].height, rows[5].height, JSON.stringify(b));
  });
  assert.ok(rows[0].height > 2.5 * (rows[6].height - 5), `rows ${rows[0].height} and ${rows[6].height} high`);
  assert.equal(rows[6].height, rows[7].height);
  assert.equal(await grid().locator('.grid-head th').nth(1).innerText(), 'te\nxt');
  // Each column is as wide as its widest line, which nothing cuts (assertAligned): the breaks are
  // not measured as blanks or marks on one line, nor the marks as blanks.
  await assertAligned('line breaks and marks');
  const slack = await grid().evaluate((g) => {
    const cells = Array.from(g.querySelector('.grid-body').rows, (r) => r.cells[1]);
    const range = document.createRange();
    const widest = Math.max(...cells.flatMap((cell) => {
      range.selectNodeContents(cell);
      return Array.from(range.getClientRects(), (r) => r.width);
    }));
    return cells[0].clientWidth - widest;
  });
  // Its padding and a pixel or two.
  assert.ok(slack < 16, `the text column is ${slack} px wider than its widest line`);
  assert.deepEqual(problems, []);
});
