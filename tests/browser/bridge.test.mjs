// The page-side bridge script as the host injects it (fetched from the native server, key
// substituted), in a real Chromium page on an https origin, talking over real HTTP to the native
// server that links the program's own bridge code, and over an emulated WebView2 message channel
// whose host side is that same code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startNativeServer, startPageServer, launchBrowser, emulateWebviewChannel,
  nativeMessageHandler, splitBridgeScript, html, withTimeout, delay,
} from './support.mjs';

const ACL = (cmd) => `Command ${cmd} not allowed by ACL`;
const WAIT = 8000;

const pages = {
  '/': html('<p>store</p>'),
  '/csp': { body: html('<p>strict store</p>'), headers: { 'Content-Security-Policy': "connect-src 'self'" } },
  '/framed': html('<iframe id="same" src="/child"></iframe><iframe id="doc" srcdoc="<p>inline</p>"></iframe>'),
  '/child': html('<p>child</p>'),
};

let server;
let pageServer;
let browser;
let script;

before(async () => {
  server = await startNativeServer();
  pageServer = await startPageServer(pages);
  browser = await launchBrowser({ 'ipc.localhost': server.port, 'shop.test': pageServer.port });
  script = await server.pageScript();
});

after(async () => {
  await browser?.close();
  await pageServer?.stop();
  await server?.stop();
});

// A fresh context with the host's scripts, as WebView2 would have them: the message channel,
// then the bridge script (or the given init scripts instead of it).
async function open(pathname = '/', { initScripts = [script] } = {}) {
  const context = await browser.newContext();
  const seen = { console: [], pageErrors: [], channel: [], hostErrors: [], posts: [] };
  const answer = nativeMessageHandler(server, seen.hostErrors);
  await emulateWebviewChannel(context, (text, source) => {
    seen.channel.push(text);
    answer(text, source);
  });
  for (const s of initScripts) await context.addInitScript(s);
  const page = await context.newPage();
  page.on('console', (m) => seen.console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => seen.pageErrors.push(String(e)));
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).host === 'ipc.localhost') seen.posts.push(r);
  });
  await page.goto(`https://shop.test${pathname}`);
  return { page, context, seen, close: () => context.close() };
}

// Runs invoke in the page; resolves to { ok, value } without letting a rejection escape.
const settle = (page, cmd, payloadSource = 'undefined', optionsSource = 'undefined') =>
  withTimeout(page.evaluate(`window.__TORVANEL__.invoke(${JSON.stringify(cmd)}, ${payloadSource}, ${optionsSource})
      .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`), WAIT, `invoke ${cmd}`);

test('every command is refused, and no callback is left behind', { timeout: 30000 }, async () => {
  const { page, seen, close } = await open();
  try {
    const commands = ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize',
      'plugin:event|listen', 'plugin:window', '', 'greet', 'plugin:torvanel-channel|Fetch',
      'plugin:torvanel-channel|fetch|', 'a b/c?d#e%'];
    for (const cmd of commands) {
      assert.deepEqual(await settle(page, cmd), { ok: false, value: ACL(cmd) }, cmd);
    }
    const fetch = 'plugin:torvanel-channel|fetch';
    assert.deepEqual(await settle(page, fetch), { ok: false, value: 'missing channel id header' });
    assert.deepEqual(await settle(page, fetch, '{}', "{ headers: { 'Torvanel-Channel-Id': '42' } }"),
      { ok: false, value: 'data not found' });
    assert.deepEqual(await settle(page, fetch, '{}', "{ headers: new Headers({ 'torvanel-channel-id': 'x' }) }"),
      { ok: false, value: 'missing channel id header' });
    assert.equal(await page.evaluate(() => window.__TORVANEL__.callbacks.size), 0);
    assert.deepEqual(seen.channel, [], 'nothing fell back to the message channel');
    assert.deepEqual(seen.pageErrors, []);
    assert.deepEqual(seen.console, []);
  } finally {
    await close();
  }
});

test('payload encoding on the custom scheme', { timeout: 30000 }, async () => {
  const { page, seen, close } = await open();
  try {
    const cases = [
      // [payload source, content type, body bytes]
      ['undefined', 'application/json', Buffer.from('{}')],
      ['new Uint8Array([1, 2])', 'application/octet-stream', Buffer.from([1, 2])],
      ['new Uint8Array([7, 8, 9]).buffer', 'application/octet-stream', Buffer.from([7, 8, 9])],
      [`({ m: new Map([['a', 1], ['b', { c: 2 }]]), buf: new Uint8Array([3, 4]).buffer,
          bytes: new Uint8Array([5]), hook: { __torvanelIpc__: () => ({ made: 'by hook' }) } })`,
        'application/json',
        Buffer.from('{"m":{"a":1,"b":{"c":2}},"buf":[3,4],"bytes":[5],"hook":{"made":"by hook"}}')],
      ['null', 'application/json', Buffer.from('null')],
    ];
    for (const [payload, type, body] of cases) {
      seen.posts.length = 0;
      assert.deepEqual(await settle(page, 'plugin:app|version', payload),
        { ok: false, value: ACL('plugin:app|version') }, payload);
      assert.equal(seen.posts.length, 1, payload);
      const request = seen.posts[0];
      assert.equal(request.url(), 'http://ipc.localhost/plugin%3Aapp%7Cversion');
      assert.equal(request.headers()['content-type'], type, payload);
      assert.deepEqual(request.postDataBuffer() ?? Buffer.alloc(0), body, payload);
    }
  } finally {
    await close();
  }
});

test('page-supplied Content-Type and key headers are replaced', { timeout: 30000 }, async () => {
  const { page, seen, close } = await open();
  try {
    const options = `{ headers: { 'Content-Type': 'text/html', 'Torvanel-Invoke-Key': 'forged',
      'Torvanel-Callback': '1', 'X-Shop': 'kept' } }`;
    // A forged key would be dropped and text/html refused as malformed: the ACL reply proves both
    // were replaced.
    assert.deepEqual(await settle(page, 'plugin:path|resolve', '{}', options),
      { ok: false, value: ACL('plugin:path|resolve') });
    const headers = seen.posts[0].headers();
    assert.equal(headers['content-type'], 'application/json');
    assert.equal(headers['torvanel-invoke-key'], server.key);
    assert.notEqual(headers['torvanel-callback'], '1');
    assert.equal(headers['x-shop'], 'kept');
  } finally {
    await close();
  }
});

test('a 500 text/plain reply rejects with its text', { timeout: 30000 }, async () => {
  const { page, seen, close } = await open();
  try {
    // A lone surrogate survives JSON.stringify as "\ud800", which the host's JSON reader refuses.
    const result = await settle(page, 'plugin:app|version', "({ s: '\\ud800' })");
    assert.deepEqual(result, { ok: false,
      value: 'JSON syntax error at line 1, column 7: a high surrogate escape without a low surrogate after it' });
    assert.deepEqual(seen.channel, []);
    assert.equal(await page.evaluate(() => window.__TORVANEL__.callbacks.size), 0);
  } finally {
    await close();
  }
});

test('a page whose CSP blocks the scheme warns once and uses the message channel from then on',
  { timeout: 30000 }, async () => {
    const counter = () => {
      window.__ipcFetches = 0;
      const original = window.fetch;
      window.fetch = function (input, init) {
        if (String(input).startsWith('http://ipc.localhost/')) window.__ipcFetches += 1;
        return original.call(this, input, init);
      };
    };
    const { page, seen, close } = await open('/csp', { initScripts: [counter, script] });
    try {
      const first = await settle(page, 'plugin:window|set_title', "({ title: 'x' })");
      assert.deepEqual(first, { ok: false, value: ACL('plugin:window|set_title') });
      const second = await settle(page, 'plugin:torvanel-channel|fetch', 'new Uint8Array([1])',
        "{ headers: new Headers({ 'Torvanel-Channel-Id': '9' }) }");
      assert.deepEqual(second, { ok: false, value: 'data not found' });
      const third = await settle(page, 'greet');
      assert.deepEqual(third, { ok: false, value: ACL('greet') });

      assert.equal(await page.evaluate(() => window.__ipcFetches), 1, 'only the first call tried the scheme');
      const warnings = seen.console.filter((m) => m.type === 'warning');
      assert.equal(warnings.length, 1, JSON.stringify(seen.console));
      assert.match(warnings[0].text, /falls back to the message channel/);

      const messages = seen.channel.map((t) => JSON.parse(t));
      assert.equal(messages.length, 3);
      for (const m of messages) {
        assert.equal(m.options.customProtocolIpcBlocked, true);
        assert.equal(m.invokeKey, server.key);
        assert.equal(typeof m.callback, 'number');
        assert.equal(typeof m.error, 'number');
      }
      assert.deepEqual(messages[0].payload, { title: 'x' });
      assert.deepEqual(messages[1].payload, [1]);
      assert.deepEqual(messages[1].options.headers, { 'torvanel-channel-id': '9' });
      assert.deepEqual(messages[2].payload, {});
      assert.deepEqual(seen.hostErrors, []);
      assert.equal(await page.evaluate(() => window.__TORVANEL__.callbacks.size), 0);
    } finally {
      await close();
    }
  });

// Payloads JSON.stringify refuses: each call must reject with the very error the serializer
// threw, leave no callback, and leave the page on the transport it uses.
async function rejectsWithTheSerializersError(page, cmd) {
  return withTimeout(page.evaluate(async (command) => {
    const thrown = new Error('toJSON refused');
    const cycle = { name: 'cart' };
    cycle.self = cycle;
    const cases = [
      ['BigInt', { total: 10n }, null],
      ['cycle', cycle, null],
      ['throwing toJSON', { toJSON() { throw thrown; } }, thrown],
    ];
    const results = [];
    for (const [label, payload, hookError] of cases) {
      let expected;
      try {
        JSON.stringify(payload);
      } catch (e) {
        expected = e;
      }
      const outcome = await window.__TORVANEL__.invoke(command, payload).then(
        (value) => ({ label, settled: 'fulfilled', value: String(value) }),
        (reason) => ({
          label,
          settled: 'rejected',
          // The very object: the one thrown by the hook, or an error of the same kind and text.
          same: hookError ? reason === hookError
            : reason instanceof expected.constructor && reason.message === expected.message,
          message: String(reason && reason.message),
        }));
      results.push({ ...outcome, callbacks: window.__TORVANEL__.callbacks.size });
    }
    return results;
  }, cmd), WAIT, 'unserializable payloads');
}

test('a payload that cannot be serialized rejects with the serializer\'s error and keeps the transport',
  { timeout: 30000 }, async () => {
    const { page, seen, close } = await open();
    try {
      const results = await rejectsWithTheSerializersError(page, 'plugin:app|version');
      assert.deepEqual(results.map((r) => [r.label, r.settled, r.same, r.callbacks]), [
        ['BigInt', 'rejected', true, 0], ['cycle', 'rejected', true, 0],
        ['throwing toJSON', 'rejected', true, 0]]);
      assert.match(results[0].message, /BigInt/);
      assert.deepEqual(seen.posts, [], 'nothing was sent');
      assert.deepEqual(seen.channel, []);

      // The next call still goes over the ipc scheme.
      assert.deepEqual(await settle(page, 'plugin:app|version', '{ total: 10 }'),
        { ok: false, value: ACL('plugin:app|version') });
      assert.equal(seen.posts.length, 1);
      assert.equal(seen.posts[0].url(), 'http://ipc.localhost/plugin%3Aapp%7Cversion');
      assert.deepEqual(seen.channel, [], 'the message channel was not used');
      assert.equal(await page.evaluate(() => window.__TORVANEL__.callbacks.size), 0);
      assert.deepEqual(seen.pageErrors, []);
      assert.deepEqual(seen.console, [], 'no fallback warning');
    } finally {
      await close();
    }
  });

test('on the message channel too, such a payload rejects and the channel stays usable',
  { timeout: 30000 }, async () => {
    const { page, seen, close } = await open('/csp');
    try {
      // The first call finds the scheme blocked and moves the page to the message channel.
      assert.deepEqual(await settle(page, 'greet'), { ok: false, value: ACL('greet') });
      const results = await rejectsWithTheSerializersError(page, 'greet');
      assert.deepEqual(results.map((r) => [r.label, r.settled, r.same, r.callbacks]), [
        ['BigInt', 'rejected', true, 0], ['cycle', 'rejected', true, 0],
        ['throwing toJSON', 'rejected', true, 0]]);
      assert.equal(seen.channel.length, 1, 'nothing was posted for them');
      assert.deepEqual(await settle(page, 'greet'), { ok: false, value: ACL('greet') });
      assert.equal(seen.channel.length, 2);
      assert.deepEqual(seen.pageErrors, []);
      assert.deepEqual(seen.hostErrors, []);
    } finally {
      await close();
    }
  });

test('the host answers a malformed message with console.error, in a few words', { timeout: 30000 }, async () => {
  const { page, seen, close } = await open();
  try {
    const errors = async (count) => {
      await withTimeout((async () => {
        while (seen.console.filter((m) => m.type === 'error').length < count) await delay(20);
      })(), WAIT, 'console.error from the host');
      return seen.console.filter((m) => m.type === 'error').map((m) => m.text);
    };
    await page.evaluate(() => window.ipc.postMessage('not json"); window.__injected = true; ("'));
    assert.deepEqual(await errors(1), ['JSON syntax error at line 1, column 1: invalid literal']);
    assert.equal(await page.evaluate(() => window.__injected), undefined);

    // A text that names what the page sent comes back cut.
    await page.evaluate(() => window.ipc.postMessage(JSON.stringify({ cmd: 'x', callback: 1, error: 2,
      invokeKey: 'k', options: { headers: { ['h'.repeat(100000)]: 1 } } })));
    const [, cut] = await errors(2);
    assert.equal(cut, `invalid bridge message: header "${'h'.repeat(165)}\u2026`);
    assert.deepEqual(seen.hostErrors, []);
  } finally {
    await close();
  }
});

test('calls made before the transport exists are sent in order once it does', { timeout: 30000 }, async () => {
  const { core, transport } = splitBridgeScript(script);
  const early = () => {
    window.__timers = 0;
    window.__delays = new Set();
    const setTimeoutOriginal = window.setTimeout;
    window.setTimeout = function (...args) {
      window.__timers += 1;
      window.__delays.add(args[1]);
      return setTimeoutOriginal.apply(this, args);
    };
    window.__sentOrder = [];
    const fetchOriginal = window.fetch;
    window.fetch = function (input, init) {
      window.__sentOrder.push(decodeURIComponent(String(input).split('/').pop()));
      return fetchOriginal.call(this, input, init);
    };
  };
  const calls = () => {
    const settleIn = (p) => p.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
    window.__early = [settleIn(window.__TORVANEL__.invoke('first')),
      settleIn(window.__TORVANEL__.invoke('second', new Uint8Array([2])))];
  };
  const { page, close } = await open('/', { initScripts: [early, core, calls] });
  try {
    // The calls wait while the script polls for the transport.
    await withTimeout((async () => {
      while ((await page.evaluate(() => window.__timers)) < 3) await delay(20);
    })(), WAIT, 'polling for the transport');
    assert.equal(await page.evaluate(() => typeof window.__TORVANEL__.ipc), 'undefined');
    assert.deepEqual(await page.evaluate(() => window.__sentOrder), []);
    assert.deepEqual(await page.evaluate(() => [...window.__delays]), [50]);

    await page.evaluate(transport);
    const results = await withTimeout(page.evaluate(() => Promise.all(window.__early)), WAIT, 'early calls');
    assert.deepEqual(results, [{ ok: false, value: ACL('first') }, { ok: false, value: ACL('second') }]);
    assert.deepEqual(await page.evaluate(() => window.__sentOrder), ['first', 'second']);

    // Polling has stopped.
    const after = await page.evaluate(() => window.__timers);
    await delay(150);
    assert.equal(await page.evaluate(() => window.__timers), after);
  } finally {
    await close();
  }
});

test('globals, property attributes and the hidden key', { timeout: 30000 }, async () => {
  const { page, seen, close } = await open();
  try {
    const facts = await page.evaluate((key) => {
      const b = window.__TORVANEL__;
      const attributes = (o, n) => {
        const d = Object.getOwnPropertyDescriptor(o, n);
        return d && [d.writable, d.enumerable, d.configurable];
      };
      const members = ['postMessage', 'bridgePattern', 'ipc', 'convertFileSrc', 'transformCallback',
        'unregisterCallback', 'runCallback', 'callbacks', 'invoke'];
      const texts = [];
      for (const n of Object.getOwnPropertyNames(b)) {
        const v = b[n];
        texts.push(typeof v === 'function' ? v.toString() : JSON.stringify(v) ?? '');
      }
      window.isTorvanel = false;
      Object.prototype.__shopAddition = 1;   // no prototype freezing
      const frozenPattern = Object.isFrozen(b.bridgePattern);
      b.bridgePattern.pattern = 'isolation';
      return {
        flag: window.isTorvanel,
        flagAttributes: attributes(window, 'isTorvanel'),
        bridgeAttributes: attributes(window, '__TORVANEL__'),
        plugins: JSON.stringify(b.plugins),
        memberAttributes: members.map((n) => [n, attributes(b, n)]),
        pattern: b.bridgePattern.pattern,
        frozenPattern,
        ipcFrozen: Object.isFrozen(b.ipc),
        windowIpcFrozen: Object.isFrozen(window.ipc),
        callbacksIsMap: b.callbacks instanceof Map,
        fileSrc: [b.convertFileSrc('C:\\shop\\a b.png'), b.convertFileSrc('x/y', 'ipc')],
        keyShown: texts.some((t) => t.includes(key)) || JSON.stringify(Object.keys(window)).includes(key),
        prototypeWritable: ({}).__shopAddition === 1,
      };
    }, server.key);
    assert.equal(facts.flag, true);
    assert.deepEqual(facts.flagAttributes, [false, true, false]);
    assert.deepEqual(facts.bridgeAttributes, [false, true, false]);
    assert.equal(facts.plugins, '{}');
    for (const [name, attrs] of facts.memberAttributes) assert.deepEqual(attrs, [false, false, false], name);
    assert.equal(facts.pattern, 'brownfield');
    assert.ok(facts.frozenPattern && facts.ipcFrozen && facts.windowIpcFrozen && facts.callbacksIsMap);
    assert.deepEqual(facts.fileSrc, ['http://asset.localhost/C%3A%5Cshop%5Ca%20b.png', 'http://ipc.localhost/x%2Fy']);
    assert.equal(facts.keyShown, false);
    assert.equal(facts.prototypeWritable, true);

    // A reply for an id nobody waits for only warns.
    await page.evaluate(() => window.__TORVANEL__.runCallback(12345, 'late'));
    const warning = seen.console.find((m) => m.type === 'warning');
    assert.match(warning?.text ?? '', /12345.*reloaded/);
  } finally {
    await close();
  }
});

test('the script does nothing in frames', { timeout: 30000 }, async () => {
  const { page, close } = await open('/framed');
  try {
    await page.waitForLoadState('load');
    const probe = () => [typeof window.__TORVANEL__, typeof window.isTorvanel, typeof window.ipc];
    assert.deepEqual(await page.evaluate(probe), ['object', 'boolean', 'object']);
    const children = page.frames().filter((f) => f !== page.mainFrame());
    assert.equal(children.length, 2);
    for (const frame of children) {
      assert.deepEqual(await frame.evaluate(probe), ['undefined', 'undefined', 'undefined'], frame.url());
    }
  } finally {
    await close();
  }
});

test('a wrong key gets nothing the page can read on either transport, and standard error holds no key', { timeout: 30000 }, async () => {
  const before = server.stderr();
  const headers = { 'Content-Type': 'application/json', 'Torvanel-Invoke-Key': 'x'.repeat(20),
    Origin: 'https://shop.test', 'Torvanel-Callback': '1', 'Torvanel-Error': '2' };
  // Answered, so that nothing goes on to the network, but without CORS headers or a body.
  const reply = await server.scheme({ path: '/plugin%3Aapp%7Cversion', headers, body: '{}' });
  assert.equal(reply.status, 403);
  assert.equal(reply.body, '');
  assert.deepEqual(Object.keys(reply.headers).filter((name) => name.startsWith('access-control-')), []);
  const message = await fetch(`${server.origin}/message`, {
    method: 'POST', headers: { 'X-Page-Url': 'https://shop.test/' },
    body: JSON.stringify({ cmd: 'x', callback: 1, error: 2, payload: {}, invokeKey: 'y'.repeat(20) }),
  });
  assert.equal(message.status, 204);
  await withTimeout((async () => {
    while (server.stderr().slice(before.length).split('\n').length < 3) await delay(20);
  })(), WAIT, 'standard error lines');
  const lines = server.stderr().slice(before.length).trim().split('\n');
  assert.deepEqual(lines, ['dropped a bridge request with an invalid invoke key',
    'dropped a bridge request with an invalid invoke key']);
  assert.ok(!server.stderr().includes(server.key));

  // The right key through the same path gets its reply: the preflight and the refusal.
  const preflight = await server.scheme({ method: 'OPTIONS', path: '/x', headers: {} });
  assert.equal(preflight.status, 200);
  assert.equal(preflight.headers['access-control-allow-headers'], '*');
  const ok = await server.scheme({ path: '/x', headers: { ...headers, 'Torvanel-Invoke-Key': server.key }, body: '' });
  assert.equal(ok.status, 200);
  assert.equal(ok.headers['torvanel-reply'], 'error');
  assert.equal(ok.body, JSON.stringify(ACL('x')));
});
