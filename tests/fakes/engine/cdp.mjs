// One Chromium's DevTools connection over --remote-debugging-pipe: the browser reads commands on
// its fd 3 and writes replies and events on its fd 4, each message JSON ended by a NUL byte.
// No debugging port is ever opened, so nothing else on the machine can drive the browser.
import { EventEmitter } from 'node:events';

export class CdpPipe extends EventEmitter {
  // `input` is the stream we write to (the browser's fd 3), `output` the one we read (its fd 4).
  constructor(input, output, log = () => {}) {
    super();
    this.input = input;
    this.nextId = 1;
    this.pending = new Map();
    this.closed = false;
    this.log = log;
    let chunks = [];
    output.on('data', (data) => {
      let start = 0;
      for (let end = data.indexOf(0); end !== -1; end = data.indexOf(0, start)) {
        chunks.push(data.subarray(start, end));
        const text = Buffer.concat(chunks).toString('utf8');
        chunks = [];
        start = end + 1;
        this.dispatch(text);
      }
      if (start < data.length) chunks.push(data.subarray(start));
    });
    const end = () => this.close('the browser closed its DevTools pipe');
    output.on('end', end);
    output.on('error', end);
    // A write after the browser died must not take the broker down with an EPIPE.
    input.on('error', (e) => this.log(`cdp: pipe write failed: ${e.message}`));
  }

  dispatch(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      this.log(`cdp: unreadable message dropped: ${text.slice(0, 200)}`);
      return;
    }
    if (message.id !== undefined) {
      const waiter = this.pending.get(message.id);
      if (!waiter) return;
      this.pending.delete(message.id);
      if (message.error) waiter.reject(new CdpError(waiter.method, message.error));
      else waiter.resolve(message.result ?? {});
      return;
    }
    // A listener that throws is a bug of ours, but one event must never stop the others.
    try {
      this.emit('event', message.method, message.params ?? {}, message.sessionId);
    } catch (e) {
      this.log(`cdp: handler of ${message.method} threw: ${e.stack || e}`);
    }
  }

  // Resolves with the result; rejects with a CdpError (the browser's refusal) or when the pipe ends.
  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(new Error(`${method}: the browser is gone`));
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.input.write(JSON.stringify(message) + '\0');
    });
  }

  // Fire and forget: the reply, or a refusal, only goes to the log.
  post(method, params = {}, sessionId = undefined) {
    this.send(method, params, sessionId).catch((e) => this.log(`cdp: ${e.message}`));
  }

  close(reason) {
    if (this.closed) return;
    this.closed = true;
    for (const waiter of this.pending.values()) waiter.reject(new Error(`${waiter.method}: ${reason}`));
    this.pending.clear();
    this.emit('close');
  }
}

export class CdpError extends Error {
  constructor(method, error) {
    super(`${method}: ${error.message}${error.data ? ` (${error.data})` : ''}`);
    this.code = error.code;
  }
}
