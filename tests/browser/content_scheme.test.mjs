// The application's own content scheme as a page reaches it: Chromium's real fetch to
// http://torvanel.localhost/ goes to the native server, which answers with the program's own
// content-scheme code. The store's pages are served locally under the store's host name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startNativeServer, startPageServer, launchBrowser, html, withTimeout } from './support.mjs';

let server;
let pageServer;
let browser;

before(async () => {
  server = await startNativeServer();
  pageServer = await startPageServer({ '/': html('<p>store</p>') });
  browser = await launchBrowser({
    'torvanel.localhost': server.port,
    'shop.torvanel.com': pageServer.port,
    'shop.test': pageServer.port,
  });
});

after(async () => {
  await browser?.close();
  await pageServer?.stop();
  await server?.stop();
});

async function fetchFrom(origin, address) {
  const page = await browser.newPage();
  try {
    await page.goto(`${origin}/`);
    return await withTimeout(page.evaluate(async (a) => {
      try {
        const r = await fetch(a);
        return { status: r.status, type: r.headers.get('content-type'), body: await r.text() };
      } catch (e) {
        return { failed: String(e) };
      }
    }, address), 10000, address);
  } finally {
    await page.close();
  }
}

test('the content root answers 500 with "asset not found: " to the store page', { timeout: 30000 }, async () => {
  const root = await fetchFrom('https://shop.torvanel.com', 'http://torvanel.localhost/');
  assert.equal(root.status, 500);
  assert.equal(root.type, 'text/plain');
  assert.ok(root.body.startsWith('asset not found: '), root.body);

  const deeper = await fetchFrom('https://shop.torvanel.com', 'http://torvanel.localhost/app/main.js?v=3#x');
  assert.equal(deeper.status, 500);
  assert.equal(deeper.body, 'asset not found: /app/main.js');
});

test('another origin cannot read the answer: it is allowed to the store only', { timeout: 30000 }, async () => {
  const other = await fetchFrom('https://shop.test', 'http://torvanel.localhost/');
  assert.match(other.failed ?? '', /TypeError/);
});
