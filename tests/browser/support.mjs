// Shared pieces of the browser tests: Debian's Chromium with the flags these tests need, an https
// server for test pages (self-signed, made at test time), the native bridge server, the program's
// injected scripts, and an emulated WebView2 message channel (window.chrome.webview).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The folder of the native build that holds tests/browser/bridge_test_server.
export const nativeBuild = process.env.CART_NATIVE_BUILD || path.join(root, 'build/native');

export const chromiumFlags = [
  '--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--ignore-certificate-errors',
];

// A favicon that costs no request keeps the console clean.
export const html = (body, head = '') =>
  `<!doctype html><html><head><meta charset="utf-8"><link rel=icon href="data:,">${head}</head>` +
  `<body>${body}</body></html>`;

// Rejects after `ms` with `label`, so that nothing waits forever; clears its timer either way.
export function withTimeout(promise, ms, label) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${label}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A per-launch key in the program's form: 20 characters of the Z85 alphabet.
export function makeKey() {
  const alphabet =
    '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#';
  return Array.from(crypto.getRandomValues(new Uint8Array(20)), (b) => alphabet[b % 85]).join('');
}

// Starts tests/browser/bridge_test_server. Resolves once it listens.
//   { port, key, origin, stderr(), fetchScheme(path, init), pageScript(), stop() }
export async function startNativeServer({ key = makeKey() } = {}) {
  const binary = path.join(nativeBuild, 'tests/browser/bridge_test_server');
  // stdin stays a pipe: the server exits by itself when this process goes away.
  const child = spawn(binary, ['--key', key], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const port = await withTimeout(new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /listening 127\.0\.0\.1:(\d+)/.exec(stdout);
      if (m) resolve(Number(m[1]));
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${binary} exited with ${code}: ${stderr}`)));
  }), 10000, 'native server start');
  const origin = `http://127.0.0.1:${port}`;
  return {
    port,
    key,
    origin,
    stderr: () => stderr,
    // A request to the ipc scheme, sent straight from node (see rawRequest).
    scheme: (options) => rawRequest({ port, host: 'ipc.localhost', ...options }),
    pageScript: async () => (await fetch(`${origin}/page-script`)).text(),
    async stop() {
      child.stdin.end();
      await withTimeout(exited, 5000, 'native server exit').catch(() => child.kill('SIGKILL'));
    },
  };
}

// One HTTP request with exactly the given Host and headers. Resolves to { status, headers, body }
// or to { dropped: true } when no reply has come within `waitMs`.
export function rawRequest({ port, host, method = 'POST', path: target = '/', headers = {}, body,
  waitMs = 5000 }) {
  return new Promise((resolve, reject) => {
    const request = httpRequest({ host: '127.0.0.1', port, method, path: target, setHost: false,
      headers: { Host: host, ...headers } }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => {
        clearTimeout(timer);
        resolve({ status: response.statusCode, headers: response.headers,
          body: Buffer.concat(chunks).toString('utf8') });
      });
    });
    const timer = setTimeout(() => { request.destroy(); resolve({ dropped: true }); }, waitMs);
    request.on('error', (e) => { clearTimeout(timer); reject(e); });
    request.end(body);
  });
}

let certificate;
function selfSignedCertificate() {
  if (!certificate) {
    const dir = mkdtempSync(path.join(tmpdir(), 'cart-cert-'));
    try {
      execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
        '-nodes', '-days', '2', '-subj', '/CN=shop.test', '-addext', 'subjectAltName=DNS:shop.test',
        '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { stdio: 'pipe' });
      certificate = {
        key: readFileSync(path.join(dir, 'key.pem')),
        cert: readFileSync(path.join(dir, 'cert.pem')),
      };
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
  return certificate;
}

// An https server for test pages. `pages` maps a path to an HTML text or to
// { body, headers, status }. Resolves to { port, stop() }.
export async function startPageServer(pages) {
  const server = createServer(selfSignedCertificate(), (request, response) => {
    const entry = pages[new URL(request.url, 'https://x').pathname];
    if (entry === undefined) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const { body, headers = {}, status = 200 } = typeof entry === 'string' ? { body: entry } : entry;
    response.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', ...headers }).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Chromium whose host resolver sends each named host to a local port:
// launchBrowser({ 'ipc.localhost': 4100, 'shop.test': 4200 }).
export async function launchBrowser(hosts = {}) {
  const rules = Object.entries(hosts).map(([host, port]) => `MAP ${host} 127.0.0.1:${port}`);
  const args = [...chromiumFlags];
  if (rules.length) args.push(`--host-resolver-rules=${rules.join(', ')}`);
  return chromium.launch({ executablePath: '/usr/bin/chromium', args, timeout: 30000 });
}

// A script file of the repository, with each [placeholder, text] pair replaced.
export function scriptFile(relativePath, replacements = []) {
  let text = readFileSync(path.join(root, relativePath), 'utf8');
  for (const [from, to] of replacements) text = text.split(from).join(to);
  return text;
}

// The bridge script's two sections, each a script of its own, so that a test can run the first
// alone (calls then wait for the transport): both get the prelude (the top-frame check and the
// shared helpers) before them and the wrapper's end after them.
export function splitBridgeScript(script) {
  const core = script.indexOf('  // ---- bridge object ----');
  const transport = script.indexOf('  // ---- transport ----');
  const end = script.lastIndexOf('})();');
  if (core < 0 || transport < core || end < transport) throw new Error('bridge script without its two sections');
  const prelude = script.slice(0, core);
  const close = script.slice(end);
  return {
    core: prelude + script.slice(core, transport) + close,
    transport: prelude + script.slice(transport, end) + close,
  };
}

// Emulates WebView2's window.chrome.webview.postMessage in every page of `context`: each posted
// text goes to `onMessage(text, source)` (source: { page, frame }). Add it before other scripts.
export async function emulateWebviewChannel(context, onMessage) {
  await context.exposeBinding('__cartWebviewPostMessage', (source, text) => {
    onMessage(text, source);
  });
  await context.addInitScript(() => {
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      postMessage: (text) => { window.__cartWebviewPostMessage(text); },
    };
  });
}

// The host's side of the message channel, played by the native server: the posted text goes to
// the program's own message handling, and the script it returns is evaluated in the page, as
// WebView2's ExecuteScript would. Failures are collected in `errors`.
export function nativeMessageHandler(server, errors = []) {
  return (text, { page, frame }) => {
    (async () => {
      const response = await fetch(`${server.origin}/message`, {
        method: 'POST',
        headers: { 'X-Page-Url': frame.url() },
        body: text,
      });
      if (response.status === 204) return;
      const script = await response.text();
      if (!page.isClosed()) await page.evaluate(script);
    })().catch((e) => { if (!page.isClosed()) errors.push(e); });
  };
}
