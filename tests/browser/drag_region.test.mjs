// The drag-region script as it ships (host/page/drag_region.js) in a real Chromium page. The first part
// replaces the bridge object with a recorder to check exactly which presses send which command;
// the last runs it beside the real bridge script against the native server, which refuses both
// window commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startNativeServer, startPageServer, launchBrowser, emulateWebviewChannel, nativeMessageHandler,
  scriptFile, html, withTimeout, delay,
} from './support.mjs';

const dragRegionJs = scriptFile('host/page/drag_region.js');

const START = 'plugin:window|start_dragging';
const TOGGLE = 'plugin:window|internal_toggle_maximize';

// Stands in for the bridge object: records each command, settles nothing.
const recorder = `
  window.__sent = [];
  Object.defineProperty(window, '__TORVANEL__', { value: {
    invoke(cmd) { window.__sent.push(cmd); return new Promise(() => {}); } } });`;

const regionsPage = `<!doctype html><html><head><link rel=icon href="data:,">
<style>
  body { font: 16px sans-serif; margin: 0; }
  div, span, button, a { display: block; margin: 4px; }
  [data-torvanel-drag-region], #none { padding: 12px; border: 1px solid #999; }
</style></head><body>
<div id="deep" data-torvanel-drag-region="deep">
  <div id="deep-child"><span id="deep-leaf">deep leaf text to select</span></div>
  <button id="deep-button">button</button>
  <button id="marked-button" data-torvanel-drag-region>marked button</button>
  <a id="deep-link" href="#x">link</a>
  <label id="deep-label">label</label>
  <div id="deep-role" role="button">role button</div>
  <div id="deep-role-other" role="note">role note</div>
  <div id="deep-tab" tabindex="0">tabindex 0</div>
  <div id="deep-tab-neg" tabindex="-1">tabindex -1</div>
  <div id="deep-ce" contenteditable>editable</div>
  <div id="deep-ce-false" contenteditable="false">not editable</div>
  <div id="deep-false" data-torvanel-drag-region="false"><span id="deep-false-leaf">false</span></div>
  <div id="deep-other" data-torvanel-drag-region="sideways"><span id="deep-other-leaf">other</span></div>
  <div id="deep-plain" data-torvanel-drag-region><span id="deep-plain-leaf">plain inside deep</span></div>
  <svg id="deep-svg" width="40" height="20"><rect id="deep-rect" width="40" height="20"/></svg>
  <div id="shadow-host"></div>
</div>
<div id="plain" data-torvanel-drag-region><span id="plain-leaf">plain leaf</span></div>
<div id="truthy" data-torvanel-drag-region="true"><span id="truthy-leaf">true leaf</span></div>
<div id="none"><span id="none-leaf">no region text to select</span></div>
<script>
  const root = document.getElementById('shadow-host').attachShadow({ mode: 'open' });
  root.innerHTML = '<span id="shadow-leaf">shadow leaf</span><button id="shadow-button">shadow button</button>';
  window.__pageSaw = [];
  document.addEventListener('mousedown', (e) => window.__pageSaw.push(e.composedPath()[0].id || e.composedPath()[0].tagName));
</script></body></html>`;

let server;
let pageServer;
let browser;
let context;

before(async () => {
  server = await startNativeServer();
  pageServer = await startPageServer({
    '/regions': regionsPage, '/framed': framedPage, '/plainpage': plainPage, '/store': storePage,
  });
  browser = await launchBrowser({ 'ipc.localhost': server.port, 'shop.test': pageServer.port });
  context = await browser.newContext();
  await context.addInitScript(recorder);
  await context.addInitScript(dragRegionJs);
});

after(async () => {
  await browser?.close();
  await pageServer?.stop();
  await server?.stop();
});

async function openRegions() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto('https://shop.test/regions');
  return { page, errors };
}

const sent = (page) => page.evaluate(() => window.__sent.splice(0));

// [what is pressed, commands sent by one primary press]
const singlePresses = [
  ['#deep', [START], { x: 3, y: 3 }],
  ['#deep-child', [START]],
  ['#deep-leaf', [START]],
  ['#deep-button', []],
  ['#marked-button', [START]],
  ['#deep-link', []],
  ['#deep-label', []],
  ['#deep-role', []],
  ['#deep-role-other', [START]],
  ['#deep-tab', []],
  ['#deep-tab-neg', [START]],
  ['#deep-ce', []],
  ['#deep-ce-false', [START]],
  ['#deep-false-leaf', []],
  ['#deep-false', [], { x: 3, y: 3 }],
  ['#deep-other-leaf', [START]],
  ['#deep-plain', [START], { x: 3, y: 3 }],
  ['#deep-plain-leaf', []],
  ['#deep-rect', [START]],
  ['#shadow-host >> #shadow-leaf', [START]],
  ['#shadow-host >> #shadow-button', []],
  ['#plain', [START], { x: 3, y: 3 }],
  ['#plain-leaf', []],
  ['#truthy', [START], { x: 3, y: 3 }],
  ['#truthy-leaf', []],
  ['#none-leaf', []],
];

test('a single primary press sends start-dragging exactly where the walk says so', { timeout: 60000 }, async () => {
  const { page, errors } = await openRegions();
  for (const [selector, expected, position] of singlePresses) {
    await page.click(selector, { position });
    assert.deepEqual(await sent(page), expected, selector);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('a pressed region keeps the press from the page and from text selection', { timeout: 30000 }, async () => {
  const { page } = await openRegions();
  await page.evaluate(() => { window.__pageSaw = []; });
  await page.click('#deep-leaf');
  await page.click('#deep-button');
  await page.click('#none-leaf');
  // The page's own document listener (added after the script) never sees a drag-region press.
  assert.deepEqual(await page.evaluate(() => window.__pageSaw), ['deep-button', 'none-leaf']);

  const selectAcross = async (selector) => {
    await page.evaluate(() => window.getSelection().removeAllRanges());
    const box = await page.locator(selector).boundingBox();
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    return page.evaluate(() => window.getSelection().toString());
  };
  assert.equal(await selectAcross('#deep-leaf'), '');
  assert.notEqual(await selectAcross('#none-leaf'), '');
  await sent(page);
  await page.close();
});

test('only the primary button and click counts 1 and 2 send anything', { timeout: 30000 }, async () => {
  const { page } = await openRegions();
  await page.click('#deep-leaf', { button: 'right' });
  await page.click('#deep-leaf', { button: 'middle' });
  assert.deepEqual(await sent(page), []);
  await page.dblclick('#deep-leaf');
  assert.deepEqual(await sent(page), [START, TOGGLE]);
  await page.click('#deep-leaf', { clickCount: 3 });
  assert.deepEqual(await sent(page), [START, TOGGLE]);
  await page.close();
});

const framedPage = `<!doctype html><html><head><link rel=icon href="data:,"></head><body>
<iframe id="frame" style="width:400px;height:200px" srcdoc="<div id='inner' data-torvanel-drag-region='deep' style='height:150px'>frame region</div>"></iframe>
</body></html>`;

test('the script does nothing inside child frames', { timeout: 30000 }, async () => {
  const page = await context.newPage();
  await page.goto('https://shop.test/framed');
  const frame = page.frameLocator('#frame');
  await frame.locator('#inner').click();
  await frame.locator('#inner').dblclick();
  const inner = page.frames().find((f) => f !== page.mainFrame());
  assert.deepEqual(await inner.evaluate(() => window.__sent), []);
  assert.deepEqual(await sent(page), []);
  await page.close();
});

const plainPage = `<!doctype html><html><head><link rel=icon href="data:,"></head><body>
<p id="text">A page that never uses the attribute.</p><button id="b">buy</button>
<script>
  window.__events = [];
  for (const type of ['mousedown', 'mouseup', 'click', 'dblclick'])
    document.addEventListener(type, (e) => window.__events.push(type + ':' + e.defaultPrevented));
</script></body></html>`;

test('a page without the attribute is not affected', { timeout: 30000 }, async () => {
  const page = await context.newPage();
  await page.goto('https://shop.test/plainpage');
  await page.click('#b');
  await page.dblclick('#text');
  assert.deepEqual(await sent(page), []);
  assert.deepEqual(await page.evaluate(() => window.__events), [
    'mousedown:false', 'mouseup:false', 'click:false',
    'mousedown:false', 'mouseup:false', 'click:false', 'mousedown:false', 'mouseup:false', 'click:false', 'dblclick:false',
  ]);
  const box = await page.locator('#text').boundingBox();
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  assert.notEqual(await page.evaluate(() => window.getSelection().toString()), '');
  assert.deepEqual(await sent(page), []);
  await page.close();
});

const storePage = html(`
  <div id="bar" data-torvanel-drag-region="deep" style="padding:20px"><span id="logo">TORVANEL</span>
    <button id="menu">menu</button></div>`);

test('beside the real bridge, each press is refused and left as an unhandled rejection', { timeout: 60000 }, async () => {
  const real = await browser.newContext();
  try {
    const hostErrors = [];
    await emulateWebviewChannel(real, nativeMessageHandler(server, hostErrors));
    await real.addInitScript(await server.pageScript());
    await real.addInitScript(dragRegionJs);
    // What the page itself sees of each rejection (playwright's pageerror mangles a plain string).
    await real.addInitScript(() => {
      window.__reasons = [];
      window.addEventListener('unhandledrejection', (e) => window.__reasons.push(e.reason));
    });
    const page = await real.newPage();
    const rejections = [];
    const posted = [];
    page.on('pageerror', (e) => rejections.push(e));
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).host === 'ipc.localhost')
        posted.push(decodeURIComponent(new URL(r.url()).pathname.slice(1)));
    });
    await page.goto('https://shop.test/store');

    const waitFor = (n) => withTimeout((async () => {
      while (rejections.length < n) await delay(20);
    })(), 10000, `${n} rejections`);

    await page.click('#logo');
    await waitFor(1);
    assert.deepEqual(await page.evaluate(() => window.__reasons), [`Command ${START} not allowed by ACL`]);

    await page.click('#menu');
    await page.dblclick('#logo');
    await waitFor(3);
    await delay(300);   // nothing more arrives
    assert.deepEqual(posted, [START, START, TOGGLE]);
    assert.equal(rejections.length, 3);
    assert.deepEqual((await page.evaluate(() => window.__reasons)).sort(), [
      `Command ${TOGGLE} not allowed by ACL`,
      `Command ${START} not allowed by ACL`,
      `Command ${START} not allowed by ACL`,
    ].sort());
    assert.deepEqual(hostErrors, []);
  } finally {
    await real.close();
  }
});
