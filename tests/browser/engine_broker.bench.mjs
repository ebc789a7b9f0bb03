// What the engine broker costs, printed, not asserted: start, page creation, a navigation, an
// executeScript, a request the host answers, a web message, frames, and the ends.
//   cd tests/browser && node engine_broker.bench.mjs [rounds]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { startEngine, DEFAULT_DECIDE, SITE, html, delay } from './engine_fake_side.mjs';

const rounds = Number(process.argv[2] || 20);
const site = mkdtempSync(path.join(tmpdir(), 'engine-bench-site-'));
writeFileSync(path.join(site, 'index.html'), html('<p>bench</p>'));
writeFileSync(path.join(site, 'moving.html'), html(
  '<div id="box" style="width:100px;height:100px;background:teal;position:absolute"></div>' +
  '<script>let x = 0; (function step() { box.style.left = (x = (x + 4) % 600) + "px"; requestAnimationFrame(step); })();</script>'));

const figures = [];
const time = async (label, action) => {
  const start = performance.now();
  const result = await action();
  figures.push([label, performance.now() - start]);
  return result;
};
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
async function repeat(label, action) {
  const values = [];
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    await action(i);
    values.push(performance.now() - start);
  }
  figures.push([`${label} (median of ${rounds})`, median(values)]);
}

const engine = await time('broker start to hello', () => startEngine());
await time('startBrowser', () => engine.ok('startBrowser', { browser: 1, userDataDir: null, site, network: 'online', args: [] }));
await time('createPage', () => engine.ok('createPage', { browser: 1, page: 1, width: 800, height: 600, scale: 1, visible: true, colorScheme: null, userAgent: null }));

const navigate = async (page, url) => {
  const mark = engine.mark();
  await engine.ok('navigate', { page, url });
  return engine.waitFor((e) => e.ev === 'navigationCompleted' && e.page === page, mark);
};
await repeat('navigate to navigationCompleted', () => navigate(1, `${SITE}/`));
await repeat('executeScript round trip', () => engine.ok('executeScript', { page: 1, script: '1 + 1' }));

await engine.ok('setFilters', { page: 1, patterns: ['http://ipc.localhost/*'] });
engine.decide = (e) => (e.ev === 'request'
  ? { response: { status: 200, reason: 'OK', headers: [['Access-Control-Allow-Origin', '*'], ['Access-Control-Allow-Headers', '*']], body: Buffer.from('ok').toString('base64') } }
  : DEFAULT_DECIDE(e));
await repeat('page fetch answered by the host, to the page (preflight included)', async () => {
  const mark = engine.mark();
  await engine.ok('executeScript', { page: 1, script: "fetch('http://ipc.localhost/k', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }).then((r) => r.text()).then((t) => chrome.webview.postMessage(t)); 0" });
  await engine.waitFor((e) => e.ev === 'webMessage', mark);
});
await repeat('postMessage to the page and its echo back', async () => {
  if (!engine.echo) {
    await engine.ok('executeScript', { page: 1, script: "chrome.webview.addEventListener('message', (e) => chrome.webview.postMessage(e.data)); 0" });
    engine.echo = true;
  }
  const mark = engine.mark();
  await engine.ok('postMessage', { page: 1, json: '{"n":1}' });
  await engine.waitFor((e) => e.ev === 'webMessage', mark);
});

let serial = 2;
for (const { scale, browser, how } of [
  { scale: 1, browser: 1, how: 'screencast' },
  { scale: 1.5, browser: 1, how: 'screenshots' },
  { scale: 1.5, browser: 3, how: 'screencast, --force-device-scale-factor=1.5' },
]) {
  const page = serial++;
  if (browser === 3 && !engine.third) {
    await engine.ok('startBrowser', { browser: 3, userDataDir: null, site, network: 'online', args: ['--force-device-scale-factor=1.5'] });
    engine.third = true;
  }
  await engine.ok('createPage', { browser, page, width: 1200, height: 800, scale, visible: true, colorScheme: null, userAgent: null });
  await navigate(page, `${SITE}/moving.html`);
  await delay(500);
  const mark = engine.mark();
  await delay(3000);
  const frames = engine.since(mark, page).filter((e) => e.ev === 'frame').length;
  figures.push([`frames per second, 1200x800 device pixels, scale ${scale} (${how})`, frames / 3]);
  await engine.ok('closePage', { page });
}

await time('closeBrowser to browserExited', async () => {
  const mark = engine.mark();
  await engine.ok('closeBrowser', { browser: 1 });
  await engine.waitFor((e) => e.ev === 'browserExited', mark);
});
await engine.ok('startBrowser', { browser: 2, userDataDir: null, site, network: 'online', args: [] });
await engine.ok('createPage', { browser: 2, page: 40, width: 800, height: 600, scale: 1, visible: true, colorScheme: null, userAgent: null });
await time('connection closed to broker exit (browser running)', async () => { engine.close(); await engine.exited; });
rmSync(site, { recursive: true, force: true });

for (const [label, value] of figures) {
  console.log(`${label.padEnd(78)} ${label.startsWith('frames') ? value.toFixed(1) : `${value.toFixed(1)} ms`}`);
}
