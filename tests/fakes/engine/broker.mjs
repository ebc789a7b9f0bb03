// The engine broker: the Linux side of the fake WebView2 runtime's engine mode. It drives Debian's
// Chromium for the fake, which runs under Wine and talks to it over one loopback connection in
// the line protocol of protocol.md (next to this file). Node.js built-ins only.
//
//   FAKE_ENGINE_TOKEN=<hex> node broker.mjs --port <port>
//
// It owns every Chromium it starts: each in a process group of its own, so that one SIGKILL ends
// the browser with its renderers. When the connection closes, all of them are killed, its
// temporary folders removed, and it exits. Its own diagnostics go to stderr only.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { CdpPipe } from './cdp.mjs';
import { Page } from './page.mjs';
import { makeCertificate, startSite, SITE_HOST } from './site.mjs';

const CHROMIUM = process.env.FAKE_ENGINE_CHROMIUM || '/usr/bin/chromium';
const CLOSE_GRACE_MS = 5000;
const UNCLAIMED_WAIT_MS = 1000;
const NET_IDLE = { latency: 0, downloadThroughput: -1, uploadThroughput: -1 };

const log = (text) => process.stderr.write(`${new Date().toISOString()} broker: ${text}\n`);

const portArg = process.argv.indexOf('--port');
const port = Number(portArg > 0 ? process.argv[portArg + 1] : NaN);
const token = process.env.FAKE_ENGINE_TOKEN;
if (!Number.isInteger(port) || port <= 0 || !token) {
  log('usage: FAKE_ENGINE_TOKEN=<token> node broker.mjs --port <port>');
  process.exit(2);
}

const workRoot = mkdtempSync(path.join(tmpdir(), 'fake-engine-'));
const certificate = makeCertificate(workRoot);
const browsers = new Map(); // fake's browser number → browser
const pages = new Map(); // fake's page number → Page
const asks = new Map(); // ask number → resolver of the program's decision
let nextAsk = 1;
let networkOffline = false;
let shuttingDown = false;

// Names of the page shim's entry and binding, made for this run so no page can count on them.
const hidden = `__engine${randomBytes(6).toString('hex')}`;
const binding = `__engineBinding${randomBytes(6).toString('hex')}`;

// ---- the connection to the fake ----

const socket = connect(port, '127.0.0.1');
socket.setNoDelay(true);
socket.on('connect', () => send({ hello: token }));
socket.on('error', (e) => log(`connection: ${e.message}`));
socket.on('close', () => shutdown('the connection to the fake closed'));
let buffered = '';
socket.setEncoding('utf8');
socket.on('data', (data) => {
  buffered += data;
  for (let nl = buffered.indexOf('\n'); nl !== -1; nl = buffered.indexOf('\n')) {
    const line = buffered.slice(0, nl).trim();
    buffered = buffered.slice(nl + 1);
    if (line) receive(line);
  }
});

function send(message) {
  if (!socket.destroyed) socket.write(JSON.stringify(message) + '\n');
}

const emit = (event) => send(event);

// An event the program decides on: resolves with the fake's answer (the whole command).
function ask(event) {
  const k = nextAsk++;
  return new Promise((resolve) => {
    asks.set(k, resolve);
    send({ ...event, ask: k });
  });
}

// A page's commands run one after the other, in the order the fake sent them, as a runtime applies
// a web view's calls in order: bounds set before a navigation are the new document's. Answers are
// never held behind them (a navigation may wait on one).
const pageChains = new Map();

function receive(line) {
  let command;
  try {
    command = JSON.parse(line);
  } catch {
    log(`unreadable line dropped: ${line.slice(0, 200)}`);
    return;
  }
  if (command.page === undefined || command.op === 'answer') return run(command);
  const next = (pageChains.get(command.page) || Promise.resolve()).then(() => run(command));
  pageChains.set(command.page, next);
  next.then(() => { if (pageChains.get(command.page) === next) pageChains.delete(command.page); });
  return next;
}

async function run(command) {
  const id = command.id;
  try {
    const handler = commands[command.op];
    if (!handler) throw new Error(`unknown op ${command.op}`);
    const result = (await handler(command)) || {};
    send({ re: id, ...result });
  } catch (e) {
    log(`${command.op} failed: ${e.message}`);
    send({ re: id, error: e.message || String(e) });
  }
}

// ---- browsers ----

// A Chromium of an earlier run that was killed a moment ago may still hold the profile: a new one
// would hand itself over to it and end. Its end is waited for (10 s at most).
async function profileFree(dir) {
  for (let waited = 0; waited < 10000; waited += 100) {
    let holder;
    try {
      holder = Number(/-(\d+)$/.exec(readlinkSync(path.join(dir, 'SingletonLock')))?.[1]);
    } catch {
      return;   // no lock: free
    }
    try {
      process.kill(holder, 0);
    } catch {
      return;   // its holder is gone: Chromium takes the lock over
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  log(`the profile ${dir} is still held`);
}

function pageOf(command) {
  const page = pages.get(command.page);
  if (!page || page.gone) throw new Error(`no page ${command.page}`);
  return page;
}

function browserOf(command) {
  const browser = browsers.get(command.browser);
  if (!browser || browser.exited) throw new Error(`no running browser ${command.browser}`);
  return browser;
}

async function startBrowser({ browser: number, userDataDir, site, network, args }) {
  if (browsers.get(number) && !browsers.get(number).exited) throw new Error(`browser ${number} is running`);
  if (network) networkOffline = network === 'offline';
  let temporary = null;
  if (userDataDir) {
    mkdirSync(userDataDir, { recursive: true });
    await profileFree(userDataDir);
  }
  else userDataDir = temporary = mkdtempSync(path.join(workRoot, 'profile-'));
  const server = await startSite({ folder: site, certificate, log });
  const switches = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--remote-debugging-pipe', `--user-data-dir=${userDataDir}`,
    `--host-resolver-rules=MAP ${SITE_HOST} 127.0.0.1:${server.port}, MAP *.localhost 127.0.0.1:9, EXCLUDE localhost, MAP * ~NOTFOUND`,
    `--ignore-certificate-errors-spki-list=${certificate.spki}`,
    // WebView2 has no popup blocker: every window.open reaches NewWindowRequested (with
    // IsUserInitiated saying whether a gesture was behind it); Chromium would drop those
    // without a gesture before any event.
    '--disable-popup-blocking',
    // Chromium reloads its own offline error page when the network returns; WebView2's error page
    // stays until the host or the page navigates (webview2-behaviour.md §16, FB #4863).
    '--disable-auto-reload',
    ...(args || []),
    'about:blank',
  ];
  const proc = spawn(CHROMIUM, switches, {
    stdio: ['ignore', 'pipe', 'pipe', 'pipe', 'pipe'],
    detached: true, // a process group of its own: one kill reaches the renderers too
  });
  const forced = (args || []).map((a) => /^--force-device-scale-factor=([\d.]+)$/.exec(a)).find(Boolean);
  const b = {
    number, proc, pid: proc.pid, scale: forced ? Number(forced[1]) : 1, server, temporary, exited: false, sessions: new Map(),
    attached: new Map(), waiting: new Map(), unmanaged: new Set(), popups: new Map(), unclaimed: new Map(),
    closeTimer: null,
  };
  browsers.set(number, b);
  for (const stream of [proc.stdout, proc.stderr]) {
    stream.setEncoding('utf8');
    // Without a session bus Chromium complains about D-Bus on every start; that says nothing.
    let rest = '';
    stream.on('data', (d) => {
      const lines = (rest + d).split('\n');
      rest = lines.pop();
      for (const l of lines) if (l.trim() && !/dbus|unexpected operator/.test(l)) log(`chromium ${number}: ${l}`);
    });
  }
  b.cdp = new CdpPipe(proc.stdio[3], proc.stdio[4], log);
  b.cdp.on('event', (method, params, sessionId) => onBrowserEvent(b, method, params, sessionId));
  const ended = new Promise((resolve) => {
    proc.once('exit', (code, signal) => {
      b.exited = true;
      clearTimeout(b.closeTimer);
      b.cdp.close('the browser exited');
      for (const page of pages.values()) if (page.browser === b) page.dispose();
      killGroup(b); // renderers a dying browser left behind
      server.close();
      if (temporary) removeFolder(temporary);
      log(`browser ${number} exited (code ${code}, signal ${signal})`);
      emit({ ev: 'browserExited', browser: number, code, signal });
      resolve();
    });
  });
  b.ended = ended;
  proc.once('error', (e) => log(`browser ${number}: ${e.message}`));
  await Promise.race([
    b.cdp.send('Browser.getVersion'),
    ended.then(() => { throw new Error('Chromium exited at start'); }),
  ]);
  // Every page target is held before it runs anything (a popup included) until it is set up.
  await b.cdp.send('Target.setAutoAttach', {
    autoAttach: true, waitForDebuggerOnStart: true, flatten: true, filter: [{ type: 'page' }],
  });
  await b.cdp.send('Fetch.enable', { patterns: [{ urlPattern: '*', resourceType: 'Document', requestStage: 'Request' }] });
  return { pid: proc.pid };
}

function onBrowserEvent(b, method, params, sessionId) {
  if (!sessionId) {
    if (method === 'Fetch.requestPaused') onRootRequest(b, params);
    else if (method === 'Target.attachedToTarget') onAttached(b, params);
    else if (method === 'Target.detachedFromTarget') onDetached(b, params);
    return;
  }
  b.sessions.get(sessionId)?.onEvent?.(method, params);
}

function onAttached(b, { sessionId, targetInfo, waitingForDebugger }) {
  const { targetId, openerId } = targetInfo;
  const waiter = b.waiting.get(targetId);
  if (waiter) {
    b.waiting.delete(targetId);
    waiter(sessionId);
    return;
  }
  const opener = openerId && [...pages.values()].find((p) => p.browser === b && p.targetId === openerId && !p.gone);
  if (opener) {
    onPopup(b, opener, sessionId, targetInfo, waitingForDebugger).catch((e) => log(`popup: ${e.message}`));
    return;
  }
  if (!openerId && targetInfo.url === 'about:blank' && waitingForDebugger) {
    // Possibly one of ours whose createTarget has not answered yet.
    b.attached.set(targetId, sessionId);
    return;
  }
  // Chromium's own first tab and anything else: left alone, and let go.
  if (waitingForDebugger) b.cdp.post('Runtime.runIfWaitingForDebugger', {}, sessionId);
  b.cdp.post('Target.detachFromTarget', { sessionId });
}

function onDetached(b, { sessionId }) {
  const owner = b.sessions.get(sessionId);
  b.sessions.delete(sessionId);
  b.unmanaged.delete(sessionId);
  for (const [targetId, popup] of b.popups) if (popup.sessionId === sessionId) b.popups.delete(targetId);
  if (owner instanceof Page && !owner.gone) {
    owner.dispose();
    log(`page ${owner.id}: its target went away`);
  }
}

// A window the page opened (window.open, a target=_blank link), held before it loads anything.
// While it is held, a popup that shares its opener's renderer holds the opener's script too (as
// WebView2 holds the opening script until NewWindowRequested is done). Chromium cannot close a
// target still waiting for its debugger in that renderer, so a handled popup is let run with its
// document requests failed, then closed: it never reaches the network. Those requests are caught
// by the browser-wide Fetch (onRootRequest): a pause set up on the popup's own session comes too
// late now and then for a popup in its opener's renderer, whose request is already on its way.
async function onPopup(b, opener, sessionId, targetInfo, waitingForDebugger) {
  const popup = b.popups.get(targetInfo.targetId) || { held: [] };
  Object.assign(popup, { decided: false, handled: false, sessionId });
  b.popups.set(targetInfo.targetId, popup);
  b.sessions.set(sessionId, popup);
  for (const [requestId, frameId] of b.unclaimed) {
    if (frameId === targetInfo.targetId) { b.unclaimed.delete(requestId); popup.held.push(requestId); }
  }
  // Page.windowOpen on the opener carries the address and the gesture; it comes just before.
  let open = opener.opens.shift();
  for (let i = 0; !open && i < 20; i++) {
    await new Promise((r) => setTimeout(r, 10));
    open = opener.opens.shift();
  }
  const url = open?.url || targetInfo.url || 'about:blank';
  log(`page ${opener.id}: new window ${url} held (waiting: ${waitingForDebugger})`);
  // Chromium has given window.open a live WindowProxy for the held window; handled, that window
  // is closed unloaded, so the proxy the script holds reads closed = true, where WebView2's is a
  // dummy that never loads.
  const answer = await ask({ ev: 'newWindow', page: opener.id, url, userInitiated: !!open?.userGesture });
  if (b.exited) return;
  popup.decided = true;
  popup.handled = !!answer.handled;
  for (const requestId of popup.held.splice(0)) releaseRoot(b, requestId, popup.handled);
  if (popup.handled) {
    await b.cdp.send('Runtime.runIfWaitingForDebugger', {}, sessionId).catch(() => {});
    b.cdp.post('Target.closeTarget', { targetId: targetInfo.targetId });
    return;
  }
  // Not handled: it runs as a window of its own, unmanaged and never drawn; only the network
  // state follows the program's.
  b.unmanaged.add(sessionId);
  await b.cdp.send('Network.emulateNetworkConditions', { offline: networkOffline, ...NET_IDLE }, sessionId)
    .catch((e) => log(`popup: ${e.message}`));
  b.cdp.post('Runtime.runIfWaitingForDebugger', {}, sessionId);
}

function releaseRoot(b, requestId, fail) {
  if (fail) b.cdp.post('Fetch.failRequest', { requestId, errorReason: 'Aborted' });
  else b.cdp.post('Fetch.continueRequest', { requestId });
}

// Every document request of the browser passes here first (then the page's own Fetch, for a
// page). One for a popup is held until the program has decided on the popup; one for a frame
// nobody knows yet, while a page has just opened a window, may be that popup's before its target
// is attached, so it waits a moment for it.
function onRootRequest(b, p) {
  const popup = b.popups.get(p.frameId);
  if (popup) {
    if (!popup.decided) popup.held.push(p.requestId);
    else releaseRoot(b, p.requestId, popup.handled);
    return;
  }
  const known = [...pages.values()].some((page) => page.browser === b && page.targetId === p.frameId);
  const opening = [...pages.values()].some((page) => page.browser === b && page.opens.length > 0);
  if (known || !opening) {
    releaseRoot(b, p.requestId, false);
    return;
  }
  b.unclaimed.set(p.requestId, p.frameId);
  setTimeout(() => {
    if (b.unclaimed.delete(p.requestId)) releaseRoot(b, p.requestId, false);
  }, UNCLAIMED_WAIT_MS);
}

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  const found = [];
  const stack = [pid];
  while (stack.length) {
    for (const child of children.get(stack.pop()) || []) { found.push(child); stack.push(child); }
  }
  return found;
}

// The group holds the browser and the processes it forked; a helper that left the group is
// still a descendant, so those are killed by number too.
function killGroup(b) {
  let strays = [];
  try { strays = descendants(b.pid); } catch { /* no /proc: the group kill has to do */ }
  try { process.kill(-b.pid, 'SIGKILL'); } catch { /* already gone */ }
  for (const pid of strays) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
}

function removeFolder(folder) {
  try {
    rmSync(folder, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  } catch (e) {
    log(`could not remove ${folder}: ${e.message}`);
  }
}

// ---- commands ----

const commands = {
  startBrowser,

  async closeBrowser(c) {
    const b = browserOf(c);
    b.cdp.send('Browser.close').catch(() => {});
    b.closeTimer = setTimeout(() => { if (!b.exited) killGroup(b); }, CLOSE_GRACE_MS);
  },

  async killBrowser(c) {
    killGroup(browserOf(c));
  },

  async createPage(c) {
    const b = browserOf(c);
    if (pages.has(c.page) && !pages.get(c.page).gone) throw new Error(`page ${c.page} exists`);
    const { targetId } = await b.cdp.send('Target.createTarget', { url: 'about:blank', newWindow: true });
    let sessionId = b.attached.get(targetId);
    b.attached.delete(targetId);
    if (!sessionId) {
      sessionId = await new Promise((resolve, reject) => {
        b.waiting.set(targetId, resolve);
        setTimeout(() => { b.waiting.delete(targetId); reject(new Error('the new page never attached')); }, 10000);
      });
    }
    const page = new Page({
      id: c.page, browser: b, cdp: b.cdp, targetId, sessionId,
      width: c.width, height: c.height, scale: c.scale || 1, visible: c.visible !== false,
      host: { emit, ask, log, offline: () => networkOffline, hidden, binding },
    });
    b.sessions.set(sessionId, page);
    pages.set(c.page, page);
    try {
      await page.setUp({ colorScheme: c.colorScheme, userAgent: c.userAgent });
    } catch (e) {
      page.dispose();
      b.cdp.post('Target.closeTarget', { targetId });
      throw e;
    }
  },

  async closePage(c) {
    const page = pageOf(c);
    page.dispose();
    await page.browser.cdp.send('Target.closeTarget', { targetId: page.targetId });
  },

  // WebView2's Navigate returns at once and the navigation's events follow; the reply does not
  // wait for them (nor for the program's answer to NavigationStarting).
  async navigate(c) { background(pageOf(c).navigate(c.url), 'navigate'); },
  async reload(c) { background(pageOf(c).navigate(null, true), 'reload'); },

  async addScript(c) {
    const { identifier } = await pageOf(c).send('Page.addScriptToEvaluateOnNewDocument', { source: c.script });
    return { identifier };
  },

  async removeScript(c) {
    await pageOf(c).send('Page.removeScriptToEvaluateOnNewDocument', { identifier: c.identifier });
  },

  async executeScript(c) { return { json: await pageOf(c).executeScript(c.script) }; },
  async postMessage(c) { await pageOf(c).postMessage(c.json); },
  async setFilters(c) { await pageOf(c).setFilters(c.patterns || []); },
  async setBounds(c) { await pageOf(c).setBounds(c.width, c.height, c.scale || 1); },
  async setVisible(c) { await pageOf(c).setVisible(!!c.visible); },
  async setColorScheme(c) { await pageOf(c).setColorScheme(c.colorScheme); },
  // The web view's settings that the protocol can apply; they take effect for the next document.
  async setUserAgent(c) {
    if (c.userAgent) await pageOf(c).send('Emulation.setUserAgentOverride', { userAgent: c.userAgent });
  },
  async setScriptEnabled(c) {
    await pageOf(c).send('Emulation.setScriptExecutionDisabled', { value: c.enabled === false });
  },
  async setFocus(c) { await pageOf(c).setFocus(!!c.focused); },
  async mouse(c) { await pageOf(c).mouse(c); },
  async key(c) { await pageOf(c).key(c); },
  async crashRenderer(c) { pageOf(c).crash(); },
  async hangRenderer(c) { pageOf(c).hang(); },

  async network(c) {
    networkOffline = c.state === 'offline';
    const offline = { offline: networkOffline, ...NET_IDLE };
    await Promise.all([
      ...[...pages.values()].filter((p) => !p.gone).map((p) => p.applyNetwork().catch(() => {})),
      // The windows the program let open follow the network too.
      ...[...browsers.values()].filter((b) => !b.exited).flatMap((b) => [...b.unmanaged].map(
        (sessionId) => b.cdp.send('Network.emulateNetworkConditions', offline, sessionId).catch(() => {}))),
    ]);
  },

  async answer(c) {
    const resolve = asks.get(c.ask);
    if (!resolve) throw new Error(`no open ask ${c.ask}`);
    asks.delete(c.ask);
    resolve(c);
  },
};

function background(promise, what) {
  promise.catch((e) => log(`${what}: ${e.message}`));
}

// ---- the end ----

async function shutdown(reason) {
  if (shuttingDown) return;
  shuttingDown = true;
  log(`shutting down: ${reason}`);
  for (const page of pages.values()) page.dispose();
  const running = [...browsers.values()].filter((b) => !b.exited);
  for (const b of running) killGroup(b);
  // The exits are quick after SIGKILL; the folders go once nothing writes to them.
  await Promise.race([Promise.all(running.map((b) => b.ended)), new Promise((r) => setTimeout(r, 3000))]);
  removeFolder(workRoot);
  process.exit(0);
}

process.on('uncaughtException', (e) => log(`uncaught: ${e.stack || e}`));
process.on('unhandledRejection', (e) => log(`unhandled: ${e?.stack || e}`));
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => shutdown(signal));
