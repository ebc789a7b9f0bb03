// The fake runtime's side of the engine broker's line protocol, in Node: listens as the fake does,
// starts tests/fakes/engine/broker.mjs with a token, sends commands and reads the events. Shared by
// the broker's tests and its benchmark; Node's built-ins only (support.mjs brings Playwright,
// which the broker's side has no use for).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const html = (body) => `<!doctype html><html><head><meta charset="utf-8"><link rel=icon href="data:,"></head><body>${body}</body></html>`;
export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export function withTimeout(promise, ms, label) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${label}`)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export const BROKER = path.join(root, 'tests/fakes/engine/broker.mjs');
export const SITE = 'https://shop.torvanel.com';
export const WAIT = 20000;

// Listens on 127.0.0.1:0, starts the broker with `brokerToken`, and accepts its connection only if
// the first line carries `token`, as the fake runtime does.
export async function startEngine({ token = randomBytes(16).toString('hex'), brokerToken = token, env = {} } = {}) {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const child = spawn(process.execPath, [BROKER, '--port', String(server.address().port)], {
    env: { ...process.env, ...env, FAKE_ENGINE_TOKEN: brokerToken }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const socket = await withTimeout(new Promise((resolve) => server.once('connection', resolve)), WAIT, 'broker connects');
  server.close();
  socket.setEncoding('utf8');
  const engine = new Engine(socket, child, exited, () => stderr);
  const hello = await withTimeout(engine.firstLine, WAIT, 'hello');
  engine.hello = hello;
  if (hello.hello !== token) {
    socket.destroy();
    engine.refused = true;
  }
  return engine;
}

// The program's default decisions; a test swaps in its own for a while.
export const DEFAULT_DECIDE = (e) => ({ navigationStarting: { cancel: false }, request: { response: null }, newWindow: { handled: true } })[e.ev];

export class Engine {
  constructor(socket, child, exited, stderr) {
    Object.assign(this, { socket, child, exited, stderr });
    this.nextId = 1;
    this.replies = new Map();
    this.events = [];
    this.waiters = new Set();
    this.decide = DEFAULT_DECIDE;
    let buffered = '';
    let first;
    this.firstLine = new Promise((resolve) => { first = resolve; });
    socket.on('data', (data) => {
      buffered += data;
      for (let nl = buffered.indexOf('\n'); nl !== -1; nl = buffered.indexOf('\n')) {
        const message = JSON.parse(buffered.slice(0, nl));
        buffered = buffered.slice(nl + 1);
        if (first) { first(message); first = null; continue; }
        this.dispatch(message);
      }
    });
  }

  dispatch(message) {
    if (message.re !== undefined) {
      this.replies.get(message.re)?.(message);
      this.replies.delete(message.re);
      return;
    }
    this.events.push(message);
    for (const waiter of this.waiters) waiter();
    if (message.ask !== undefined) {
      Promise.resolve(this.decide(message)).then((decision) => {
        if (decision) this.answer(message.ask, decision);
      });
    }
  }

  command(op, members = {}) {
    const id = this.nextId++;
    this.socket.write(JSON.stringify({ id, op, ...members }) + '\n');
    return withTimeout(new Promise((resolve) => this.replies.set(id, resolve)), WAIT, op);
  }

  // A command that must succeed.
  async ok(op, members) {
    const reply = await this.command(op, members);
    assert.equal(reply.error, undefined, `${op}: ${reply.error}`);
    return reply;
  }

  answer(ask, decision) { return this.ok('answer', { ask, ...decision }); }

  mark() { return this.events.length; }

  // The first event from `since` on that satisfies `test`.
  waitFor(test, since = 0, label = test.toString()) {
    const find = () => this.events.slice(since).find(test);
    return withTimeout(new Promise((resolve) => {
      const check = () => {
        const found = find();
        if (found) { this.waiters.delete(check); resolve(found); }
      };
      this.waiters.add(check);
      check();
    }), WAIT, label);
  }

  since(mark, page) { return this.events.slice(mark).filter((e) => page === undefined || e.page === page); }

  // The paths the broker's site server was asked for (it logs each request to stderr).
  sitePaths() { return [...this.stderr().matchAll(/ site: GET (\S+)/g)].map((m) => m[1]); }

  close() { this.socket.destroy(); }
}

// The width and height a JPEG's frame header gives.
export function jpegSize(base64) {
  const b = Buffer.from(base64, 'base64');
  for (let i = 2; i + 9 < b.length;) {
    const marker = b[i + 1];
    if (marker >= 0xc0 && marker <= 0xc2) return [b.readUInt16BE(i + 7), b.readUInt16BE(i + 5)];
    i += 2 + b.readUInt16BE(i + 2);
  }
  return null;
}
