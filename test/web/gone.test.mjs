// A page left open after its service ended. Its channel closes with the service; the next request it
// makes is refused by whatever holds the port now, or goes unanswered when nothing does. From then on
// the page holds no key, in memory or in the tab's storage, sends nothing more, and shows only the
// line that says to open the address the service prints when it starts again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, listenOnLoopback, newPage, closeAll } from './browser.mjs';
import { startService } from './service.mjs';

const openPrinted = 'Open the address that the service printed when it started: it holds the key of this run';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => closeAll(browser));

// Opens the page of a fresh service, then ends the service; resolves once the page knows its channel
// closed. Resolves to {page, service}.
async function pageOfAnEndedService() {
  const service = await startService();
  const page = await newPage(browser);
  const closed = page.waitForEvent('console', { predicate: (m) => m.text().startsWith('WebSocket closed') });
  const identified = page.waitForEvent('console', { predicate: (m) => m.text().startsWith('WS session id: ') });
  await page.goto(service.address);
  await identified;
  assert.equal(await page.evaluate(() => sessionStorage.getItem('velmarin-token')), service.token);
  await service.stop();
  await closed;
  return { page, service };
}

for (const holder of ['refuses', 'nothing']) {
  test(`a page whose service is gone drops its key when a request is ${holder === 'refuses' ? 'refused' : 'unanswered'}`,
    async () => {
      const { page, service } = await pageOfAnEndedService();
      const seen = []; // the Authorization field of every request the later holder of the port got
      const later = holder === 'refuses'
        ? await listenOnLoopback((req, res) => {
          seen.push(req.headers.authorization ?? '');
          res.writeHead(404, { 'Content-Type': 'text/plain' });
          res.end('not here\n');
        }, service.httpPort)
        : null;
      try {
        await page.getByRole('button', { name: 'Browse Files' }).click();
        await page.getByText(openPrinted).waitFor();
        assert.equal(await page.evaluate(() => sessionStorage.getItem('velmarin-token')), null);
        assert.equal(await page.getByRole('button', { name: 'Browse Files' }).count(), 0);
        // Nothing more leaves the page: a few watchdog rounds go by.
        await page.waitForTimeout(3000);
        if (later) assert.deepEqual(seen, [`Bearer ${service.token}`], 'only the request that found the service gone');
      } finally {
        await page.close();
        await later?.close();
      }
    });
}
