// One web view's page: a Chromium target driven through its flattened DevTools session, turned
// into the line protocol's events (navigations, requests, messages, frames, ...) and carrying out
// its commands.
import { pageShim } from './shim.mjs';

// WebView2's filter wildcards: '*' any run of characters, '?' one character (Fetch's patterns
// read them the same way, which is why the patterns go to Fetch as they are).
export function wildcard(pattern) {
  const body = pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp(`^${body}$`, 's');
}

const NET_IDLE = { latency: 0, downloadThroughput: -1, uploadThroughput: -1 };
const PROBE_EVERY_MS = 1000;
const PROBE_LIMIT_MS = 5000;
const SCREENSHOT_LIMIT_MS = 1000;
const ABORT_GRACE_MS = 500;
const TYPE_WAIT_MS = 100;
const MOUSE_TYPES = { down: 'mousePressed', up: 'mouseReleased', move: 'mouseMoved', wheel: 'mouseWheel' };

export class Page {
  // host: { emit(event), ask(event) → Promise<answer>, log(text), offline() → bool, hidden, binding }
  constructor({ id, browser, cdp, targetId, sessionId, host, width, height, scale, visible }) {
    Object.assign(this, { id, browser, cdp, targetId, sessionId, host });
    this.bounds = { width, height, scale };
    this.visible = visible;
    this.focused = false;
    this.gone = false;
    this.url = 'about:blank';
    this.filters = [];
    this.navigations = new Map(); // network request id of the document → navigation
    this.nextNavigation = 1;
    this.gestures = new Map(); // document request id → Chromium's hasUserGesture
    this.types = new Map(); // network request id → its type as the Network domain names it
    this.typeWaiters = new Map();
    this.commanded = new Set(); // urls the host asked for, not yet seen as requests
    this.synthetic = null; // a commanded navigation that never reaches the network (about:, data:)
    this.contexts = new Map(); // execution context id → frame id
    this.opens = []; // Page.windowOpen of this page, waiting for their target
    this.focusScript = null;
    this.screencasting = false;
    this.capturing = false;
    this.captureAgain = false;
    this.captureRun = 0;
    this.probe = { timer: null, outstanding: false, since: 0, unresponsive: false };
  }

  send(method, params = {}) {
    if (this.gone) return Promise.reject(new Error(`page ${this.id} is gone`));
    return this.cdp.send(method, params, this.sessionId);
  }

  post(method, params = {}) {
    this.send(method, params).catch((e) => this.host.log(`page ${this.id}: ${e.message}`));
  }

  // The target is held (waitForDebuggerOnStart) until all of this is in place, so even its first
  // document runs the shim before anything else.
  async setUp({ colorScheme, userAgent }) {
    const { hidden, binding } = this.host;
    await Promise.all([
      this.send('Page.enable'), this.send('Runtime.enable'), this.send('Network.enable'),
      this.send('Inspector.enable').catch(() => {}),
    ]);
    await this.send('Runtime.addBinding', { name: binding });
    await this.send('Page.addScriptToEvaluateOnNewDocument',
      { source: pageShim({ hidden, binding }), runImmediately: true });
    await this.setFocusScript();
    await this.send('Page.setLifecycleEventsEnabled', { enabled: true });
    await this.enableFetch();
    if (userAgent) await this.send('Emulation.setUserAgentOverride', { userAgent });
    await this.setColorScheme(colorScheme);
    await this.applyNetwork();
    await this.applyBounds();
    if (!this.visible) await this.setWindowState('minimized');
    await this.send('Runtime.runIfWaitingForDebugger');
    if (this.visible) await this.startScreencast();
    this.startProbe();
  }

  // ---- events of this page's session ----

  onEvent(method, p) {
    switch (method) {
      case 'Fetch.requestPaused': return this.onRequestPaused(p);
      case 'Network.requestWillBeSent':
        if (p.type === 'Document' && p.frameId === this.targetId) this.gestures.set(p.requestId, !!p.hasUserGesture);
        if (p.type) {
          this.types.set(p.requestId, p.type);
          this.typeWaiters.get(p.requestId)?.();
        }
        return;
      case 'Network.loadingFinished':
        this.types.delete(p.requestId);
        return;
      case 'Network.responseReceived': {
        const nav = this.navigations.get(p.requestId);
        if (nav && p.type === 'Document') nav.httpStatus = p.response.status;
        return;
      }
      case 'Network.loadingFailed': return this.onLoadingFailed(p);
      case 'Page.frameNavigated': return this.onFrameNavigated(p.frame);
      case 'Page.lifecycleEvent':
        if (p.name === 'load' && p.frameId === this.targetId) this.onLoad(p.loaderId);
        return;
      case 'Page.frameStoppedLoading':
        if (p.frameId === this.targetId) this.onStoppedLoading();
        return;
      case 'Page.navigatedWithinDocument':
        if (p.frameId === this.targetId) {
          this.url = p.url;
          this.host.emit({ ev: 'sameDocument', page: this.id, url: p.url });
        }
        return;
      case 'Page.windowOpen':
        this.opens.push({ url: p.url, userGesture: !!p.userGesture });
        return;
      case 'Page.screencastFrame': return this.onScreencastFrame(p);
      case 'Runtime.executionContextCreated':
        this.contexts.set(p.context.id, p.context.auxData?.frameId);
        return;
      case 'Runtime.executionContextDestroyed':
        this.contexts.delete(p.executionContextId);
        return;
      case 'Runtime.executionContextsCleared':
        this.contexts.clear();
        return;
      case 'Runtime.bindingCalled':
        if (p.name === this.host.binding) this.onBinding(p);
        return;
      case 'Runtime.consoleAPICalled':
        this.host.emit({ ev: 'console', page: this.id, level: p.type, text: p.args.map(describe).join(' ') });
        return;
      case 'Runtime.exceptionThrown': {
        const d = p.exceptionDetails;
        // A rejection's reason may be a plain value (the bridge rejects with its error text).
        const reason = d.exception?.description ?? (d.exception && 'value' in d.exception ? String(d.exception.value) : '');
        this.host.emit({ ev: 'pageError', page: this.id, text: reason && !d.exception?.description ? `${d.text} ${reason}` : reason || d.text });
        return;
      }
      case 'Inspector.targetCrashed':
        // Nothing answers a probe until a navigation brings a new renderer.
        this.crashed = true;
        this.probe.outstanding = false;
        this.host.emit({ ev: 'rendererGone', page: this.id, reason: 'crashed' });
        return;
      default:
    }
  }

  // ---- navigations ----

  isMainDocument(p) {
    return p.resourceType === 'Document' && p.frameId === this.targetId && p.responseStatusCode === undefined;
  }

  async onRequestPaused(p) {
    const requestId = p.requestId;
    try {
      if (this.isMainDocument(p)) {
        const key = p.networkId || requestId;
        let nav = this.navigations.get(key);
        const redirected = !!nav;
        if (!nav) {
          const href = p.request.url;
          // The host's navigate and reload are not the user's. A page's own navigation (a link,
          // a script's location change) is user-initiated when Chromium saw a user gesture for
          // it: Network.requestWillBeSent's hasUserGesture of the document request.
          const commanded = this.commanded.delete(href);
          nav = { n: this.nextNavigation++, url: href, userInitiated: commanded ? false : !!this.gestures.get(key) };
          this.gestures.delete(key);
          this.navigations.set(key, nav);
        }
        nav.url = p.request.url;
        const asked = this.host.ask({
          ev: 'navigationStarting', page: this.id, navigation: nav.n, url: nav.url,
          userInitiated: nav.userInitiated, redirected,
        });
        this.flushAborts();
        const answer = await asked;
        if (nav.done) return; // overtaken meanwhile: Chromium has dropped its request
        if (answer.cancel) {
          // WebView2: a cancelled navigation completes with OPERATION_CANCELED; Chromium's
          // Aborted leaves the current document in place and commits no error page.
          this.complete(nav, { success: false, netError: 'net::ERR_ABORTED' });
          await this.send('Fetch.failRequest', { requestId, errorReason: 'Aborted' });
          return;
        }
      }
      if (this.filters.some((re) => re.test(p.request.url))) {
        await this.answerRequest(p);
        return;
      }
      await this.send('Fetch.continueRequest', { requestId });
    } catch (e) {
      this.host.log(`page ${this.id}: request ${p.request.url}: ${e.message}`);
    }
  }

  async answerRequest(p) {
    const { request } = p;
    let body = null;
    if (request.postDataEntries?.length) {
      body = Buffer.concat(request.postDataEntries.map((e) => Buffer.from(e.bytes || '', 'base64'))).toString('base64');
    } else if (request.postData !== undefined) {
      body = Buffer.from(request.postData, 'utf8').toString('base64');
    }
    // Fetch names a fetch() request and its CORS preflight both 'XHR'; the Network domain has
    // the finer type (Fetch) of the first, and the preflight, which WebView2 hosts see as a
    // request of its own, is named here by its shape.
    const preflight = request.method === 'OPTIONS' &&
      Object.keys(request.headers).some((h) => h.toLowerCase() === 'access-control-request-method');
    // The Network domain's word on a request may come just after Fetch's pause; it is waited
    // for a moment.
    if (!preflight && p.networkId && p.resourceType === 'XHR' && !this.types.has(p.networkId)) {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, TYPE_WAIT_MS);
        this.typeWaiters.set(p.networkId, () => { clearTimeout(timer); resolve(); });
      });
      this.typeWaiters.delete(p.networkId);
    }
    const resourceType = preflight ? 'Preflight' : (p.networkId && this.types.get(p.networkId)) || p.resourceType;
    const answer = await this.host.ask({
      ev: 'request', page: this.id, url: request.url, method: request.method,
      headers: request.headers, body, resourceType,
    });
    if (answer.fail) {
      await this.send('Fetch.failRequest', { requestId: p.requestId, errorReason: 'Failed' });
    } else if (answer.response) {
      const r = answer.response;
      await this.send('Fetch.fulfillRequest', {
        requestId: p.requestId,
        responseCode: r.status ?? 200,
        ...(r.reason ? { responsePhrase: r.reason } : {}),
        responseHeaders: (r.headers || []).map(([name, value]) => ({ name, value: String(value) })),
        body: r.body || '',
      });
    } else {
      await this.send('Fetch.continueRequest', { requestId: p.requestId });
    }
  }

  onLoadingFailed(p) {
    this.types.delete(p.requestId);
    const nav = this.navigations.get(p.requestId);
    if (!nav || nav.done) return;
    nav.netError = p.errorText;
    if (p.errorText === 'net::ERR_ABORTED') {
      // Chromium drops a navigation as soon as a newer one begins, before the newer one's request
      // exists; WebView2 raises NavigationStarting of the newer one first, then completes the
      // older. So the abort waits for the next NavigationStarting (or a moment, when no newer
      // navigation follows, as after window.stop()).
      nav.abortPending = true;
      nav.abortTimer = setTimeout(() => this.complete(nav, { success: false, netError: p.errorText }), ABORT_GRACE_MS);
    } else if (nav.errorPageCommitted) {
      this.complete(nav, { success: false, netError: p.errorText });
    }
    // Otherwise Chromium commits its error page next: contentLoading first, then the end.
  }

  onFrameNavigated(frame) {
    if (frame.parentId || frame.id !== this.targetId) return;
    this.url = frame.url;
    this.crashed = false;
    let nav = this.navigations.get(frame.loaderId);
    if (frame.unreachableUrl) {
      // The error page has a document of its own; it belongs to the navigation that failed.
      nav = nav || this.latestOpen((n) => n.url === frame.unreachableUrl) || this.latestOpen(() => true);
      this.url = frame.unreachableUrl;
      this.retireOthers(nav);
      if (!nav) return;
      nav.errorPageCommitted = true;
      this.host.emit({ ev: 'contentLoading', page: this.id, navigation: nav.n, url: frame.unreachableUrl, errorPage: true });
      if (nav.netError) this.complete(nav, { success: false, netError: nav.netError });
      return;
    }
    if (!nav && this.synthetic && !this.synthetic.done) {
      nav = this.synthetic;
      this.synthetic = null;
      this.navigations.set(frame.loaderId, nav);
    }
    this.retireOthers(nav);
    if (!nav || nav.done) return;
    nav.committed = true;
    nav.loaderId = frame.loaderId;
    this.host.emit({ ev: 'contentLoading', page: this.id, navigation: nav.n, url: frame.url, errorPage: false });
  }

  // A commit ends every earlier navigation that had committed and not finished loading: its
  // document is gone before its load event (WebView2 completes it, cancelled).
  retireOthers(current) {
    for (const nav of this.navigations.values()) {
      if (nav !== current && nav.committed && !nav.done) this.complete(nav, { success: false, netError: 'net::ERR_ABORTED' });
    }
  }

  flushAborts() {
    for (const nav of this.navigations.values()) {
      if (nav.abortPending && !nav.done) this.complete(nav, { success: false, netError: 'net::ERR_ABORTED' });
    }
  }

  latestOpen(test) {
    let found = null;
    for (const nav of this.navigations.values()) if (!nav.done && test(nav)) found = nav;
    return found;
  }

  onLoad(loaderId) {
    const nav = this.navigations.get(loaderId);
    if (!nav || nav.done || nav.errorPageCommitted) return;
    this.complete(nav, { success: true, netError: null });
  }

  onStoppedLoading() {
    // A failure whose error page never committed still ends its navigation.
    for (const nav of this.navigations.values()) {
      if (!nav.done && nav.netError) this.complete(nav, { success: false, netError: nav.netError });
    }
  }

  complete(nav, { success, netError }) {
    if (nav.done) return;
    nav.done = true;
    clearTimeout(nav.abortTimer);
    this.host.emit({
      ev: 'navigationCompleted', page: this.id, navigation: nav.n, url: nav.url, success, netError,
      httpStatus: nav.httpStatus ?? null,
    });
    // Keep the map small: a finished navigation only matters until its last events are seen.
    setTimeout(() => {
      for (const [key, value] of this.navigations) if (value === nav) this.navigations.delete(key);
    }, 10000).unref();
  }

  async navigate(url, reload = false) {
    let href = url;
    try { href = new URL(url).href; } catch { /* Chromium reports it */ }
    let synthetic = null;
    if (!reload && !/^https?:/i.test(href)) {
      // No network request, so no Fetch pause to hang NavigationStarting on: ask before going.
      synthetic = { n: this.nextNavigation++, url: href, userInitiated: false };
      const asked = this.host.ask({
        ev: 'navigationStarting', page: this.id, navigation: synthetic.n, url: href, userInitiated: false, redirected: false,
      });
      this.flushAborts();
      const answer = await asked;
      if (answer.cancel) {
        this.complete(synthetic, { success: false, netError: 'net::ERR_ABORTED' });
        return;
      }
      this.synthetic = synthetic;
    } else {
      this.commanded.add(reload ? this.url : href);
    }
    const result = reload ? await this.send('Page.reload') : await this.send('Page.navigate', { url });
    if (synthetic && result.loaderId && this.synthetic === synthetic) {
      this.synthetic = null;
      this.navigations.set(result.loaderId, synthetic);
    }
    if (synthetic && result.errorText) this.complete(synthetic, { success: false, netError: result.errorText });
  }

  // ---- messages ----

  onBinding(p) {
    let payload;
    try { payload = JSON.parse(p.payload); } catch { return; }
    const frameId = this.contexts.get(p.executionContextId);
    if (frameId !== undefined && frameId !== this.targetId) {
      // WebView2 delivers a child frame's post through the frame's own event, which the
      // program does not use: dropped, but said.
      this.host.emit({
        ev: 'console', page: this.id, level: 'warning',
        text: 'chrome.webview.postMessage from a child frame was dropped (only the top document reaches the host)',
      });
      return;
    }
    if (payload.close) {
      this.host.emit({ ev: 'windowClose', page: this.id });
    } else if (typeof payload.message === 'string') {
      this.host.emit({ ev: 'webMessage', page: this.id, url: this.url, json: payload.message, isString: !!payload.isString });
    }
  }

  async postMessage(json) {
    JSON.parse(json); // refuse what is not JSON before it reaches the page
    await this.send('Runtime.evaluate', {
      expression: `window[${JSON.stringify(this.host.hidden)}]?.deliver(${JSON.stringify(json)})`,
    });
  }

  async executeScript(script) {
    const r = await this.send('Runtime.evaluate', { expression: script, returnByValue: false });
    if (r.exceptionDetails) return 'null';
    const v = r.result;
    if (v.objectId) {
      const s = await this.send('Runtime.callFunctionOn', {
        objectId: v.objectId, returnByValue: true,
        functionDeclaration: 'function () { try { const s = JSON.stringify(this); return s === undefined ? "null" : s; } catch { return "null"; } }',
      });
      this.post('Runtime.releaseObject', { objectId: v.objectId });
      return typeof s.result?.value === 'string' ? s.result.value : 'null';
    }
    if (v.type === 'undefined' || v.unserializableValue !== undefined) {
      return v.unserializableValue === '-0' ? '0' : 'null';
    }
    return JSON.stringify(v.value ?? null);
  }

  // ---- filters, network ----

  async setFilters(patterns) {
    this.filters = patterns.map(wildcard);
    this.patterns = patterns;
    await this.enableFetch();
  }

  enableFetch() {
    const patterns = [{ urlPattern: '*', resourceType: 'Document', requestStage: 'Request' }];
    for (const urlPattern of this.patterns || []) patterns.push({ urlPattern, requestStage: 'Request' });
    return this.send('Fetch.enable', { patterns });
  }

  applyNetwork() {
    return this.send('Network.emulateNetworkConditions', { offline: this.host.offline(), ...NET_IDLE });
  }

  // ---- drawing, visibility, focus ----

  async applyBounds() {
    const { width, height, scale } = this.bounds;
    await this.send('Emulation.setDeviceMetricsOverride', {
      width: Math.max(1, Math.round(width / scale)), height: Math.max(1, Math.round(height / scale)),
      deviceScaleFactor: scale, mobile: false,
    });
  }

  async setBounds(width, height, scale) {
    this.bounds = { width, height, scale };
    await this.applyBounds();
    if (this.screencasting) {
      await this.send('Page.stopScreencast').catch(() => {});
      this.screencasting = false;
      await this.startScreencast();
    }
  }

  // Headless Chromium's screencast draws at the browser's own device scale (1, or what
  // --force-device-scale-factor says), whatever the emulated one. When the page's scale is the
  // browser's, its frames are the device size and go out as they are. Otherwise a screenshot,
  // which honours the emulated scale, is the picture, and a small screencast only says when
  // something changed (screenshots cost about 250 ms each at 1200x800: a few frames a second).
  direct() {
    return Math.abs(this.bounds.scale - this.browser.scale) < 1e-3;
  }

  async startScreencast() {
    if (this.screencasting || !this.visible) return;
    this.screencasting = true;
    const { width, height } = this.bounds;
    const shrink = this.direct() ? 1 : 8;
    await this.send('Page.startScreencast', {
      format: 'jpeg', quality: 80, everyNthFrame: 1,
      maxWidth: Math.max(1, Math.round(width / shrink)), maxHeight: Math.max(1, Math.round(height / shrink)),
    });
  }

  onScreencastFrame(p) {
    this.post('Page.screencastFrameAck', { sessionId: p.sessionId });
    if (!this.visible || !this.screencasting) return;
    const { width, height } = this.bounds;
    if (this.direct()) {
      // Right after a resize a frame or two still has the old size: those are not sent.
      const size = jpegSize(p.data);
      if (size && size[0] === width && size[1] === height) this.host.emit({ ev: 'frame', page: this.id, data: p.data, width, height });
      return;
    }
    // One screenshot at a time; changes during one ask for one more.
    this.captureAgain = true;
    if (!this.capturing) this.capture();
  }

  // A screenshot asked for while the document is being replaced (or just as the window is
  // minimised) may never be answered, so one that takes too long is given up and asked again;
  // each showing starts a new run of captures and a stale one just stops.
  async capture() {
    const run = this.captureRun;
    this.capturing = true;
    try {
      while (this.captureAgain && this.visible && !this.gone && run === this.captureRun) {
        this.captureAgain = false;
        const { width, height } = this.bounds;
        let timer;
        const shot = await Promise.race([
          this.send('Page.captureScreenshot', { format: 'jpeg', quality: 80, optimizeForSpeed: true }),
          new Promise((resolve) => { timer = setTimeout(resolve, SCREENSHOT_LIMIT_MS, null); }),
        ]).finally(() => clearTimeout(timer));
        if (!shot) { this.captureAgain = true; continue; }
        if (this.visible && run === this.captureRun) this.host.emit({ ev: 'frame', page: this.id, data: shot.data, width, height });
      }
    } catch (e) {
      this.host.log(`page ${this.id}: screenshot: ${e.message}`);
    } finally {
      if (run === this.captureRun) this.capturing = false;
    }
  }

  // Each page has a window of its own; minimising it is what makes headless Chromium report the
  // document hidden (visibilityState 'hidden', a visibilitychange, timers throttled), as a
  // WebView2 whose IsVisible is FALSE.
  async setWindowState(windowState) {
    const { windowId } = await this.cdp.send('Browser.getWindowForTarget', { targetId: this.targetId });
    await this.cdp.send('Browser.setWindowBounds', { windowId, bounds: { windowState } });
  }

  async setVisible(visible) {
    if (visible === this.visible) return;
    this.visible = visible;
    if (!visible) {
      this.screencasting = false;
      this.captureRun++;
      this.capturing = false;
      await this.send('Page.stopScreencast').catch(() => {});
      // Chromium counts focus emulation, like a screencast, as a capture that keeps the page
      // visible: off while hidden, or the document would never be.
      await this.send('Emulation.setFocusEmulationEnabled', { enabled: false }).catch(() => {});
      await this.setWindowState('minimized');
    } else {
      await this.setWindowState('normal');
      if (this.focused) await this.send('Emulation.setFocusEmulationEnabled', { enabled: true });
      await this.startScreencast();
    }
  }

  async setColorScheme(colorScheme) {
    await this.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: colorScheme || '' }] });
  }

  // The focus a new document starts with: the shim holds it (see shim.mjs), this script tells
  // every new top document the current state, quietly.
  async setFocusScript() {
    if (this.focusScript) await this.send('Page.removeScriptToEvaluateOnNewDocument', { identifier: this.focusScript }).catch(() => {});
    const source = `window[${JSON.stringify(this.host.hidden)}]?.focus(${this.focused}, true)`;
    this.focusScript = (await this.send('Page.addScriptToEvaluateOnNewDocument', { source })).identifier;
  }

  async setFocus(focused) {
    this.focused = !!focused;
    if (this.focused && this.visible) {
      await this.send('Emulation.setFocusEmulationEnabled', { enabled: true });
      await this.send('Page.bringToFront');
    }
    await this.setFocusScript();
    await this.send('Runtime.evaluate', { expression: `window[${JSON.stringify(this.host.hidden)}]?.focus(${this.focused}, false)` });
  }

  // ---- input ----

  async mouse(c) {
    const type = MOUSE_TYPES[c.type];
    if (!type) throw new Error(`unknown mouse type ${c.type}`);
    const { scale } = this.bounds;
    await this.send('Input.dispatchMouseEvent', {
      type, x: c.x / scale, y: c.y / scale, button: c.button || 'none', clickCount: c.clickCount || 0,
      modifiers: c.modifiers || 0, ...(type === 'mouseWheel' ? { deltaX: c.deltaX || 0, deltaY: c.deltaY || 0 } : {}),
    });
  }

  async key(c) {
    const params = { type: c.type, modifiers: c.modifiers || 0 };
    if (c.vk !== undefined && c.vk !== null) { params.windowsVirtualKeyCode = c.vk; params.nativeVirtualKeyCode = c.vk; }
    if (c.key) params.key = c.key;
    if (c.code) params.code = c.code;
    if (c.text) { params.text = c.text; params.unmodifiedText = c.text; }
    await this.send('Input.dispatchKeyEvent', params);
  }

  // ---- renderer health ----

  startProbe() {
    this.probe.timer = setInterval(() => this.runProbe(), PROBE_EVERY_MS);
  }

  runProbe() {
    const probe = this.probe;
    if (this.gone || this.crashed) return;
    if (probe.outstanding) {
      if (!probe.unresponsive && Date.now() - probe.since >= PROBE_LIMIT_MS) {
        probe.unresponsive = true;
        this.host.emit({ ev: 'unresponsive', page: this.id });
      }
      return;
    }
    probe.outstanding = true;
    probe.since = Date.now();
    this.send('Runtime.evaluate', { expression: '1', returnByValue: true }).then(() => {
      probe.outstanding = false;
      if (probe.unresponsive) {
        probe.unresponsive = false;
        this.host.emit({ ev: 'responsive', page: this.id });
      }
    }, () => { probe.outstanding = false; });
    // A probe sent just before a crash never hears back; the crash resets it.
  }

  hang() {
    this.post('Runtime.evaluate', { expression: 'for (;;) {}' });
  }

  crash() {
    // The renderer dies before it can answer, so the reply is not waited for.
    this.post('Page.crash');
  }

  dispose() {
    this.gone = true;
    clearInterval(this.probe.timer);
  }
}

// The width and height in a JPEG's frame header (read from the first few hundred bytes).
function jpegSize(base64) {
  const b = Buffer.from(base64.slice(0, 4096), 'base64');
  for (let i = 2; i + 9 < b.length;) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    if (marker >= 0xc0 && marker <= 0xc2) return [b.readUInt16BE(i + 7), b.readUInt16BE(i + 5)];
    i += 2 + b.readUInt16BE(i + 2);
  }
  return null;
}

function describe(arg) {
  if (arg.type === 'string') return arg.value;
  if (arg.unserializableValue !== undefined) return arg.unserializableValue;
  if (arg.type === 'undefined') return 'undefined';
  if (arg.value !== undefined) return typeof arg.value === 'object' ? JSON.stringify(arg.value) : String(arg.value);
  return arg.description ?? arg.type;
}
