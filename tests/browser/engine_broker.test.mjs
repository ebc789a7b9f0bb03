// The engine broker (tests/fakes/engine/broker.mjs) driving Debian's Chromium, seen from the fake
// runtime's side of the line protocol (engine_fake_side.mjs listens as the fake does, starts the
// broker with a token, sends commands and reads the events).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  startEngine, DEFAULT_DECIDE, SITE, WAIT, html, delay, withTimeout, jpegSize,
} from './engine_fake_side.mjs';

// ---- the site and the browser shared by most tests ----

const link = (id, href, extra = '') =>
  `<a id="${id}" href="${href}" ${extra} style="display:block;width:300px;height:30px">${id}</a>`;
const files = {
  'index.html': html(
    link('next', '/next.html') + link('pop', '/popup-by-link.html', 'target="_blank"') +
    '<input id="a"><input id="b">' +
    "<script>chrome.webview.addEventListener('message', (e) => chrome.webview.postMessage({ echo: e.data }));</script>"),
  'next.html': html('<p>next</p>'),
  'framed.html': html(`<iframe srcdoc="<script>chrome.webview.postMessage('from the child')</script>"></iframe>`),
  'redirect.html': html('<p>never served: the host redirects it</p>'),
};

let siteDir;
let engine;
let pageSerial = 1;

before(async () => {
  siteDir = mkdtempSync(path.join(tmpdir(), 'engine-site-'));
  for (const [name, body] of Object.entries(files)) writeFileSync(path.join(siteDir, name), body);
  engine = await startEngine();
  assert.ok(!engine.refused);
  await engine.ok('startBrowser', { browser: 1, userDataDir: null, site: siteDir, network: 'online', args: [] });
});

after(async () => {
  if (process.env.ENGINE_BROKER_LOG) process.stderr.write(engine?.stderr() ?? '');
  engine?.close();
  await engine?.exited;
  rmSync(siteDir, { recursive: true, force: true });
});

async function openPage({ browser = 1, width = 800, height = 600, scale = 1, visible = true, url = `${SITE}/` } = {}) {
  const page = pageSerial++;
  await engine.ok('createPage', { browser, page, width, height, scale, visible, colorScheme: null, userAgent: null });
  if (url) await navigate(page, url);
  return page;
}

// Navigates and resolves with the navigation's events once it completed.
async function navigate(page, url) {
  const mark = engine.mark();
  await engine.ok('navigate', { page, url });
  const done = await engine.waitFor((e) => e.ev === 'navigationCompleted' && e.page === page, mark);
  return { done, events: navigationEvents(mark, page) };
}

const navigationEvents = (mark, page) => engine.since(mark, page)
  .filter((e) => ['navigationStarting', 'contentLoading', 'navigationCompleted', 'sameDocument'].includes(e.ev));

const run = async (page, script) => JSON.parse((await engine.ok('executeScript', { page, script })).json);

// The centre of an element, in the device pixels the fake sends.
async function clickOn(page, selector, scale = 1) {
  const [x, y] = await run(page, `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
  for (const type of ['down', 'up']) {
    await engine.ok('mouse', { page, type, x: x * scale, y: y * scale, button: 'left', clickCount: 1, modifiers: 0, deltaX: 0, deltaY: 0 });
  }
}

// ---- the tests ----

test('the site loads over https with a trusted certificate; a missing file is a 404 Chromium loads', async () => {
  const page = await openPage({ url: null });
  for (const { path: p, status } of [{ path: '/', status: 200 }, { path: '/missing.html', status: 404 }]) {
    const { done } = await navigate(page, `${SITE}${p}`);
    assert.deepEqual([done.success, done.netError, done.httpStatus, done.url], [true, null, status, `${SITE}${p}`]);
  }
  assert.deepEqual(await run(page, '[location.href, window.isSecureContext]'), [`${SITE}/missing.html`, true]);
  await engine.ok('closePage', { page });
});

test('navigation events come in WebView2 order, for the host, the user and the page', async () => {
  const page = await openPage();
  const brief = (events) => events.map((e) => [e.ev, e.ev === 'navigationStarting' ? e.userInitiated : e.ev === 'contentLoading' ? e.errorPage : e.ev === 'navigationCompleted' ? e.netError : e.url]);
  const cases = [
    {
      name: 'navigate', act: () => engine.ok('navigate', { page, url: `${SITE}/next.html` }),
      expect: [['navigationStarting', false], ['contentLoading', false], ['navigationCompleted', null]],
    },
    {
      name: 'a host that does not exist', act: () => engine.ok('navigate', { page, url: 'https://nowhere.example/' }),
      expect: [['navigationStarting', false], ['contentLoading', true], ['navigationCompleted', 'net::ERR_NAME_NOT_RESOLVED']],
    },
    {
      name: 'the user clicks a link', before: `${SITE}/`, act: () => clickOn(page, '#next'),
      expect: [['navigationStarting', true], ['contentLoading', false], ['navigationCompleted', null]],
    },
    {
      name: "a script's location change", before: `${SITE}/`, act: () => run(page, "location.href = '/next.html'"),
      expect: [['navigationStarting', false], ['contentLoading', false], ['navigationCompleted', null]],
    },
    {
      name: 'reload', before: `${SITE}/`, act: () => engine.ok('reload', { page }),
      expect: [['navigationStarting', false], ['contentLoading', false], ['navigationCompleted', null]],
    },
    {
      name: 'about:blank, which never reaches the network', act: () => engine.ok('navigate', { page, url: 'about:blank' }),
      expect: [['navigationStarting', false], ['contentLoading', false], ['navigationCompleted', null]],
    },
    {
      name: 'cancelled', cancel: true, before: `${SITE}/`, act: () => engine.ok('navigate', { page, url: `${SITE}/next.html` }),
      expect: [['navigationStarting', false], ['navigationCompleted', 'net::ERR_ABORTED']],
    },
  ];
  for (const c of cases) {
    if (c.before) await navigate(page, c.before);
    engine.decide = (e) => ({ navigationStarting: { cancel: !!c.cancel } })[e.ev] || { response: null };
    const mark = engine.mark();
    await c.act();
    const done = await engine.waitFor((e) => e.ev === 'navigationCompleted' && e.page === page, mark, c.name);
    const events = navigationEvents(mark, page);
    assert.deepEqual(brief(events), c.expect, c.name);
    assert.ok(events.every((e) => e.navigation === events[0].navigation), `${c.name}: one navigation number`);
    if (c.cancel) assert.equal(await run(page, 'location.href'), `${SITE}/`, 'a cancel leaves the document');
    assert.equal(done.success, c.expect.at(-1)[1] === null, c.name);
  }
  engine.decide = DEFAULT_DECIDE;

  // A redirect the host answers is asked again under the same number, marked redirected.
  await engine.ok('setFilters', { page, patterns: [`${SITE}/redirect.html`] });
  engine.decide = (e) => (e.ev === 'request' && e.url.endsWith('/redirect.html')
    ? { response: { status: 302, reason: 'Found', headers: [['Location', '/next.html']], body: '' } }
    : ({ navigationStarting: { cancel: false }, request: { response: null } })[e.ev]);
  const { events, done } = await navigate(page, `${SITE}/redirect.html`);
  const starts = events.filter((e) => e.ev === 'navigationStarting');
  assert.deepEqual(starts.map((e) => [e.url, e.redirected, e.navigation]),
    [[`${SITE}/redirect.html`, false, done.navigation], [`${SITE}/next.html`, true, done.navigation]]);
  assert.equal(done.success, true);

  // A second navigation overtakes the first: both start, the first ends cancelled, then the second.
  await navigate(page, `${SITE}/`);
  engine.decide = (e) => (e.ev === 'navigationStarting' && e.url.endsWith('/first.html')
    ? delay(300).then(() => ({ cancel: false })) : DEFAULT_DECIDE(e));
  const overtaken = engine.mark();
  await engine.ok('navigate', { page, url: `${SITE}/first.html` });
  await engine.waitFor((e) => e.ev === 'navigationStarting' && e.page === page, overtaken);
  await engine.ok('navigate', { page, url: `${SITE}/next.html` });
  const second = await engine.waitFor((e) => e.ev === 'navigationCompleted' && e.page === page && e.url.endsWith('/next.html'), overtaken, 'overtaken');
  const order = navigationEvents(overtaken, page).map((e) => [e.ev, e.navigation - second.navigation, e.netError ?? null]);
  assert.deepEqual(order, [
    ['navigationStarting', -1, null], ['navigationStarting', 0, null], ['navigationCompleted', -1, 'net::ERR_ABORTED'],
    ['contentLoading', 0, null], ['navigationCompleted', 0, null],
  ]);

  // The history API is a same-document navigation.
  const mark = engine.mark();
  await run(page, "history.pushState(null, '', '/elsewhere')");
  assert.equal((await engine.waitFor((e) => e.ev === 'sameDocument' && e.page === page, mark)).url, `${SITE}/elsewhere`);
  engine.decide = DEFAULT_DECIDE;
  await engine.ok('closePage', { page });
});

test("a filtered request is asked, with its headers and body, and the page gets the host's response", async () => {
  const page = await openPage();
  await engine.ok('setFilters', { page, patterns: ['http://ipc.localhost/*', 'http://torvanel.localhost/*'] });
  const cors = [['Access-Control-Allow-Origin', SITE], ['Access-Control-Allow-Headers', 'Content-Type, X-Cart-Key'],
    ['Access-Control-Allow-Methods', 'POST'], ['Access-Control-Expose-Headers', 'X-Answer']];
  const seen = [];
  engine.decide = (e) => {
    if (e.ev !== 'request') return { cancel: false };
    seen.push(e);
    if (e.method === 'OPTIONS') return { response: { status: 204, reason: 'No Content', headers: cors, body: '' } };
    const answer = Buffer.from(JSON.stringify({ got: Buffer.from(e.body, 'base64').toString() })).toString('base64');
    return { response: { status: 201, reason: 'Created', headers: [...cors, ['Content-Type', 'application/json'], ['X-Answer', 'yes']], body: answer } };
  };
  for (const host of ['ipc.localhost', 'torvanel.localhost']) {
    seen.length = 0;
    const mark = engine.mark();
    await run(page, `fetch('http://${host}/k1/cart', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Cart-Key': 'k-123' }, body: '{"sku":7}' })
      .then(async (r) => chrome.webview.postMessage({ status: r.status, answer: r.headers.get('X-Answer'), body: await r.text() }),
            (e) => chrome.webview.postMessage({ failed: String(e) })); 0`);
    const message = await engine.waitFor((e) => e.ev === 'webMessage' && e.page === page, mark);
    assert.deepEqual(JSON.parse(message.json), { status: 201, answer: 'yes', body: '{"got":"{\\"sku\\":7}"}' }, host);
    const post = seen.find((e) => e.method === 'POST');
    assert.deepEqual([post.url, post.resourceType], [`http://${host}/k1/cart`, 'Fetch']);
    assert.equal(post.headers['X-Cart-Key'], 'k-123');
    assert.equal(Buffer.from(post.body, 'base64').toString(), '{"sku":7}');
    // Chromium sends the CORS preflight through Fetch too: the host answers it like any request.
    assert.deepEqual(seen.filter((e) => e.method === 'OPTIONS').map((e) => e.resourceType), ['Preflight'], host);
  }
  engine.decide = DEFAULT_DECIDE;
  await engine.ok('closePage', { page });
});

test('web messages go both ways; what cannot be cloned throws in the page; the shim keeps out of sight', async () => {
  const page = await openPage();
  const cases = [
    { script: "chrome.webview.postMessage({ a: [1, 'x'] })", json: '{"a":[1,"x"]}', isString: false },
    { script: "chrome.webview.postMessage('plain text')", json: '"plain text"', isString: true },
    { host: '{"price":12.5}', json: '{"echo":{"price":12.5}}', isString: false },
  ];
  for (const c of cases) {
    const mark = engine.mark();
    if (c.script) await run(page, `${c.script}; 0`);
    else await engine.ok('postMessage', { page, json: c.host });
    const message = await engine.waitFor((e) => e.ev === 'webMessage' && e.page === page, mark);
    assert.deepEqual([message.json, message.isString, message.url], [c.json, c.isString, `${SITE}/`]);
  }
  assert.equal(await run(page, 'try { chrome.webview.postMessage(() => 1); "posted" } catch (e) { e.name }'), 'DataCloneError');

  // What the page says on its console and what it throws come out as events too.
  const said = [
    { script: "console.warn('low stock', 3, true)", expect: { ev: 'console', level: 'warning', text: 'low stock 3 true' } },
    { script: "setTimeout(() => { throw new Error('boom') })", expect: { ev: 'pageError', text: /^Error: boom/ } },
  ];
  for (const { script, expect } of said) {
    const mark = engine.mark();
    await run(page, `${script}; 0`);
    const event = await engine.waitFor((e) => e.ev === expect.ev && e.page === page, mark);
    for (const [key, value] of Object.entries(expect)) {
      if (value instanceof RegExp) assert.match(event[key], value); else assert.equal(event[key], value);
    }
  }

  // A child frame's post does not reach the host as a web message; the console says so.
  const mark = engine.mark();
  await navigate(page, `${SITE}/framed.html`);
  await engine.waitFor((e) => e.ev === 'console' && e.page === page && /child frame/.test(e.text), mark);
  assert.deepEqual(engine.since(mark, page).filter((e) => e.ev === 'webMessage'), []);
  assert.deepEqual(await run(page, `Object.keys(window).filter((k) => k.startsWith('__engine'))`), []);
  await engine.ok('closePage', { page });
});

test("the host's scripts run in every new document after the shim, until removed", async () => {
  const page = await openPage({ url: null });
  const { identifier } = await engine.ok('addScript', { page, script: 'window.added = typeof chrome.webview.postMessage' });
  await navigate(page, `${SITE}/`);
  assert.equal(await run(page, 'window.added'), 'function');
  await engine.ok('removeScript', { page, identifier });
  await navigate(page, `${SITE}/next.html`);
  assert.equal(await run(page, 'window.added'), null);
  await engine.ok('closePage', { page });
});

test('executeScript answers JSON text, "null" for what has none', async () => {
  const page = await openPage({ url: null });
  const cases = [
    ['1 + 1', '2'], ['({ a: [1, "x", null] })', '{"a":[1,"x",null]}'], ['"s"', '"s"'], ['undefined', 'null'],
    ['throw new Error("x")', 'null'], ['NaN', 'null'], ['Promise.resolve(1)', '{}'], ['let o = {}; o.o = o; o', 'null'],
  ];
  for (const [script, json] of cases) assert.equal((await engine.ok('executeScript', { page, script })).json, json, script);
  await engine.ok('closePage', { page });
});

test("a handled new window opens nothing: the site never sees the popup's request", async () => {
  const page = await openPage();
  const cases = [
    { name: 'window.open', act: () => run(page, "window.opened = window.open('/popup-by-script.html'); 0"), path: '/popup-by-script.html', userInitiated: false },
    { name: 'a target=_blank link', act: () => clickOn(page, '#pop'), path: '/popup-by-link.html', userInitiated: true },
  ];
  for (const c of cases) {
    const mark = engine.mark();
    await c.act();
    const event = await engine.waitFor((e) => e.ev === 'newWindow' && e.page === page, mark);
    assert.deepEqual([event.url, event.userInitiated], [`${SITE}${c.path}`, c.userInitiated], c.name);
  }
  // Chromium's window.open gave a live proxy; the held window is closed, not loaded.
  while (!await run(page, 'window.opened.closed')) await delay(100);
  await delay(500); // a popup that did load would have asked the site by now
  const paths = engine.sitePaths();
  assert.ok(paths.includes('/'), 'the site log is there to read');
  assert.deepEqual(paths.filter((p) => p.startsWith('/popup')), []);

  // Not handled, the window runs on its own (unmanaged): its page does load.
  engine.decide = (e) => (e.ev === 'newWindow' ? { handled: false } : DEFAULT_DECIDE(e));
  const letRun = engine.mark();
  await run(page, "window.open('/next.html?let-run'); 0");
  await engine.waitFor((e) => e.ev === 'newWindow' && e.page === page, letRun);
  engine.decide = DEFAULT_DECIDE;
  await withTimeout((async () => { while (!engine.sitePaths().includes('/next.html?let-run')) await delay(100); })(), WAIT, 'the unmanaged window loads');

  const mark = engine.mark();
  await run(page, 'window.close(); 0');
  await engine.waitFor((e) => e.ev === 'windowClose' && e.page === page, mark);
  await engine.ok('closePage', { page });
});

test('frames come at the device size; the page sees CSS pixels; hidden means hidden and no frames', async () => {
  // At a scale the browser was not started with the frames are screenshots; at its own scale,
  // the screencast's frames. Both are the device size.
  await engine.ok('startBrowser', { browser: 2, userDataDir: null, site: siteDir, network: 'online', args: ['--force-device-scale-factor=1.5'] });
  for (const browser of [1, 2]) {
    const mark = engine.mark();
    const page = await openPage({ browser, width: 1200, height: 800, scale: 1.5 });
    const frame = await engine.waitFor((e) => e.ev === 'frame' && e.page === page, mark);
    assert.deepEqual([frame.width, frame.height, jpegSize(frame.data)], [1200, 800, [1200, 800]], `browser ${browser}`);
    assert.deepEqual(await run(page, '[innerWidth, innerHeight, devicePixelRatio]'), [800, 533, 1.5]);
    if (browser === 2) break;

    await engine.ok('setVisible', { page, visible: false });
    assert.equal(await run(page, 'document.visibilityState'), 'hidden');
    const hiddenMark = engine.mark();
    await run(page, "document.body.style.background = 'red'; 0");
    await delay(500);
    assert.deepEqual(engine.since(hiddenMark, page).filter((e) => e.ev === 'frame'), []);
    const shownMark = engine.mark();
    await engine.ok('setVisible', { page, visible: true });
    assert.equal(await run(page, 'document.visibilityState'), 'visible');
    await engine.waitFor((e) => e.ev === 'frame' && e.page === page, shownMark);
    await engine.ok('closePage', { page });
  }
  await engine.ok('closeBrowser', { browser: 2 });
});

test('the colour scheme follows the host', async () => {
  const page = await openPage({ url: null });
  for (const [scheme, dark] of [['dark', true], ['light', false], [null, false]]) {
    await engine.ok('setColorScheme', { page, colorScheme: scheme });
    assert.equal(await run(page, "matchMedia('(prefers-color-scheme: dark)').matches"), dark, String(scheme));
  }
  await engine.ok('closePage', { page });
});

test('focus, Tab and typed characters reach the page', async () => {
  const page = await openPage();
  await run(page, "window.seen = []; addEventListener('focus', () => seen.push('focus')); addEventListener('blur', () => seen.push('blur')); 0");
  assert.equal(await run(page, 'document.hasFocus()'), false);
  await engine.ok('setFocus', { page, focused: true });
  await clickOn(page, '#a');
  const key = (type, vk, k, code, text) => engine.ok('key', { page, type, vk, key: k, code, text, modifiers: 0 });
  await key('char', 0x48, 'h', 'KeyH', 'h');
  await key('char', 0x49, 'i', 'KeyI', 'i');
  await key('rawKeyDown', 9, 'Tab', 'Tab');
  await key('keyUp', 9, 'Tab', 'Tab');
  await key('char', 0x4f, 'o', 'KeyO', 'o');
  assert.deepEqual(await run(page, "[document.hasFocus(), document.activeElement.id, a.value, b.value]"), [true, 'b', 'hi', 'o']);
  await engine.ok('setFocus', { page, focused: false });
  assert.deepEqual(await run(page, '[document.hasFocus(), seen]'), [false, ['focus', 'blur']]);
  await engine.ok('closePage', { page });
});

test('a crashed renderer is reported; a hung one is reported unresponsive, and responsive once it answers', async () => {
  const crashed = await openPage();
  let mark = engine.mark();
  await engine.ok('crashRenderer', { page: crashed });
  assert.equal((await engine.waitFor((e) => e.ev === 'rendererGone' && e.page === crashed, mark)).reason, 'crashed');
  // A navigation brings a new renderer, with the shim in place.
  assert.equal((await navigate(crashed, `${SITE}/next.html`)).done.success, true);
  assert.equal(await run(crashed, 'typeof chrome.webview.postMessage'), 'function');
  await engine.ok('closePage', { page: crashed });
  const hung = await openPage();
  mark = engine.mark();
  await engine.ok('hangRenderer', { page: hung });
  await engine.waitFor((e) => e.ev === 'unresponsive' && e.page === hung, mark);
  await engine.ok('crashRenderer', { page: hung });
  await engine.ok('closePage', { page: hung });

  // A page busy for a while is unresponsive, then responsive again.
  const busy = await openPage();
  mark = engine.mark();
  const running = engine.command('executeScript', { page: busy, script: 'const end = Date.now() + 7000; while (Date.now() < end) {} 0' });
  await engine.waitFor((e) => e.ev === 'unresponsive' && e.page === busy, mark);
  await engine.waitFor((e) => e.ev === 'responsive' && e.page === busy, mark);
  assert.equal((await running).json, '0');
  await engine.ok('closePage', { page: busy });
});

test('offline, a navigation fails with ERR_INTERNET_DISCONNECTED; online again, it works', async () => {
  const page = await openPage();
  for (const { state, success, netError } of [
    { state: 'offline', success: false, netError: 'net::ERR_INTERNET_DISCONNECTED' },
    { state: 'online', success: true, netError: null },
  ]) {
    await engine.ok('network', { state });
    const { done } = await navigate(page, `${SITE}/next.html`);
    assert.deepEqual([done.success, done.netError], [success, netError], state);
  }
  await engine.ok('closePage', { page });
});

test('a command for a page that is gone is an error, not the end', async () => {
  assert.match((await engine.command('navigate', { page: 999, url: `${SITE}/` })).error, /no page/);
  assert.match((await engine.command('noSuchOp', {})).error, /unknown op/);
});

// ---- lifetimes, each with an engine of its own ----

const processesOf = (dir) => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
  try { return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(dir); } catch { return false; }
});

test('a killed or closed browser is reported gone; closing the connection ends the broker and every Chromium', async () => {
  // The broker's temporary folders go where TMPDIR says: a folder of this test's, to look into.
  const temp = mkdtempSync(path.join(tmpdir(), 'engine-temp-'));
  const own = await startEngine({ env: { TMPDIR: temp } });
  const profile = mkdtempSync(path.join(tmpdir(), 'engine-profile-'));
  try {
    const ends = [
      { op: 'killBrowser', browser: 7, code: null, signal: 'SIGKILL' },
      { op: 'closeBrowser', browser: 8, code: 0, signal: null },
    ];
    for (const end of ends) {
      const started = await own.ok('startBrowser', { browser: end.browser, userDataDir: profile, site: null, network: 'online', args: [] });
      assert.ok(processesOf(profile).includes(String(started.pid)), "the pid is Chromium's browser process");
      const mark = own.mark();
      await own.ok(end.op, { browser: end.browser });
      const exit = await own.waitFor((e) => e.ev === 'browserExited', mark);
      assert.deepEqual([exit.browser, exit.code, exit.signal], [end.browser, end.code, end.signal], end.op);
    }

    await own.ok('startBrowser', { browser: 9, userDataDir: profile, site: null, network: 'online', args: [] });
    await own.ok('startBrowser', { browser: 10, userDataDir: null, site: null, network: 'online', args: [] });
    assert.equal(readdirSync(temp).filter((name) => name.startsWith('fake-engine-')).length, 1, 'a temporary profile');
    await own.ok('createPage', { browser: 9, page: 1, width: 400, height: 300, scale: 1, visible: true, colorScheme: 'dark', userAgent: null });
    assert.ok(processesOf(profile).length > 1, 'a browser and its helpers run');
    own.close();
    assert.deepEqual(await withTimeout(own.exited, WAIT, 'broker exit'), { code: 0, signal: null });
    assert.deepEqual([...processesOf(profile), ...processesOf(temp)], []);
    assert.deepEqual(readdirSync(temp).filter((name) => name.startsWith('fake-engine-')), []);
  } finally {
    own.close();
    rmSync(profile, { recursive: true, force: true });
    rmSync(temp, { recursive: true, force: true });
  }
});

test('a broker without the right token is refused, and leaves nothing behind', async () => {
  const temp = mkdtempSync(path.join(tmpdir(), 'engine-temp-'));
  try {
    const refused = await startEngine({ token: 'a'.repeat(32), brokerToken: 'b'.repeat(32), env: { TMPDIR: temp } });
    assert.equal(refused.refused, true);
    assert.deepEqual(refused.hello, { hello: 'b'.repeat(32) }, 'the broker says the token it was given');
    assert.deepEqual(await withTimeout(refused.exited, WAIT, 'broker exit'), { code: 0, signal: null });
    assert.deepEqual(readdirSync(temp), []);
  } finally {
    rmSync(temp, { recursive: true, force: true });
  }
});
