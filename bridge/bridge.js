// The page side of the CartTorvanel command bridge, injected into every document before the
// page's own scripts. Two sections: the bridge object with its callbacks and `invoke`, then the
// transport that sends a call to the host. Calls made before the transport exists wait in a queue.
// WebView2 runs document-created scripts in child frames too; the script acts only in the top
// frame.

(function () {
  'use strict';
  if (window !== window.top) return;

  const own = (object, name) => Object.prototype.hasOwnProperty.call(object, name);
  const define = (object, name, value) =>
    Object.defineProperty(object, name, {
      value,
      writable: false,
      enumerable: false,
      configurable: false,
    });

  // ---- bridge object ----
  (function () {
    if (!own(window, 'isTorvanel')) {
      Object.defineProperty(window, 'isTorvanel', {
        value: true,
        writable: false,
        enumerable: true,
        configurable: false,
      });
    }
    if (!own(window, '__TORVANEL__')) {
      Object.defineProperty(window, '__TORVANEL__', {
        value: { plugins: {} },
        writable: false,
        enumerable: true,
        configurable: false,
      });
    }
    const bridge = window.__TORVANEL__;
    if (own(bridge, 'invoke')) return; // this document has it already

    const callbacks = new Map();

    function transformCallback(callback, once = false) {
      const id = window.crypto.getRandomValues(new Uint32Array(1))[0];
      callbacks.set(
        id,
        once
          ? (data) => {
              callbacks.delete(id);
              return callback && callback(data);
            }
          : callback,
      );
      return id;
    }

    function unregisterCallback(id) {
      callbacks.delete(id);
    }

    function runCallback(id, data) {
      const callback = callbacks.get(id);
      if (callback) {
        callback(data);
      } else {
        console.warn(
          `[CartTorvanel] No callback is registered under the id ${id}. ` +
            'The page may have been reloaded while the host was still working on a call.',
        );
      }
    }

    // The secure-scheme option of the window is off, so custom schemes live on http.
    function convertFileSrc(filePath, protocol = 'asset') {
      return `http://${protocol}.localhost/${encodeURIComponent(filePath)}`;
    }

    const pending = [];
    let polling = false;

    function sendWhenReady(message) {
      pending.push(message);
      if (polling) return;
      polling = true;
      const check = () => {
        if (typeof bridge.ipc !== 'function') {
          setTimeout(check, 50);
          return;
        }
        polling = false;
        for (const queued of pending.splice(0)) bridge.ipc(queued);
      };
      check();
    }

    function invoke(cmd, payload = {}, options) {
      return new Promise((resolve, reject) => {
        const callback = transformCallback((data) => {
          resolve(data);
          unregisterCallback(error);
        }, true);
        const error = transformCallback((data) => {
          reject(data);
          unregisterCallback(callback);
        }, true);
        const message = { cmd, callback, error, payload, options };
        if (typeof bridge.ipc === 'function') {
          bridge.ipc(message);
        } else {
          sendWhenReady(message);
        }
      });
    }

    define(bridge, 'convertFileSrc', convertFileSrc);
    define(bridge, 'transformCallback', transformCallback);
    define(bridge, 'unregisterCallback', unregisterCallback);
    define(bridge, 'runCallback', runCallback);
    define(bridge, 'callbacks', callbacks);
    define(bridge, 'invoke', invoke);
  })();

  // ---- transport ----
  (function () {
    const bridge = window.__TORVANEL__;
    if (!bridge || own(bridge, 'ipc')) return;

    // The message channel of the web view.
    if (!own(window, 'ipc')) {
      Object.defineProperty(window, 'ipc', {
        value: Object.freeze({
          postMessage: (message) => window.chrome.webview.postMessage(message),
        }),
      });
    }

    const invokeKey = "__TORVANEL_INVOKE_KEY__";
    // Set once a request on the custom scheme has failed; from then on this page uses the channel.
    let customProtocolFailed = false;

    const deepFreeze = (object) => {
      for (const value of Object.values(object)) {
        if (value !== null && typeof value === 'object') deepFreeze(value);
      }
      return Object.freeze(object);
    };

    function encode(payload) {
      if (
        payload instanceof ArrayBuffer ||
        ArrayBuffer.isView(payload) ||
        Array.isArray(payload)
      ) {
        return { contentType: 'application/octet-stream', data: payload };
      }
      const data = JSON.stringify(payload, (_key, value) => {
        if (value instanceof Map) return Object.fromEntries(value.entries());
        if (value instanceof Uint8Array) return Array.from(value);
        if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
        if (
          value !== null &&
          typeof value === 'object' &&
          typeof value.__torvanelIpc__ === 'function'
        ) {
          return value.__torvanelIpc__();
        }
        return value;
      });
      return { contentType: 'application/json', data };
    }

    function decode(response) {
      const type = (response.headers.get('content-type') || '').split(',')[0];
      if (type === 'application/json') return response.json();
      if (type === 'text/plain') return response.text();
      return response.arrayBuffer();
    }

    // A call whose message cannot be serialized (a BigInt, a cycle, a throwing toJSON) is rejected
    // with the serializer's own error through its error callback, which removes both callbacks. It
    // says nothing about the transport, so the page keeps the one it uses.
    function encodeOrReject(errorId, build) {
      try {
        return encode(build());
      } catch (failure) {
        bridge.runCallback(errorId, failure);
        return null;
      }
    }

    function sendOverChannel({ cmd, callback, error, payload, options }) {
      const encoded = encodeOrReject(error, () => {
        const copy = Object.assign({}, options);
        if (copy.headers instanceof Headers || Array.isArray(copy.headers)) {
          copy.headers = Object.fromEntries(new Headers(copy.headers));
        }
        copy.customProtocolIpcBlocked = customProtocolFailed;
        return { cmd, callback, error, options: copy, payload, invokeKey };
      });
      if (encoded) window.ipc.postMessage(encoded.data);
    }

    function postMessage(message) {
      if (customProtocolFailed) {
        sendOverChannel(message);
        return;
      }
      const { cmd, callback, error, payload, options } = message;
      const encoded = encodeOrReject(error, () => payload);
      if (!encoded) return;
      Promise.resolve()
        .then(() => {
          const { contentType, data } = encoded;
          const headers = new Headers((options && options.headers) || {});
          headers.set('Content-Type', contentType);
          headers.set('Torvanel-Callback', callback);
          headers.set('Torvanel-Error', error);
          headers.set('Torvanel-Invoke-Key', invokeKey);
          return window.fetch(bridge.convertFileSrc(cmd, 'ipc'), {
            method: 'POST',
            body: data,
            headers,
          });
        })
        .then((response) => {
          const id = response.headers.get('Torvanel-Reply') === 'ok' ? callback : error;
          return decode(response).then((value) => [id, value]);
        })
        .then(
          ([id, value]) => bridge.runCallback(id, value),
          (failure) => {
            console.warn(
              '[CartTorvanel] The ipc custom scheme failed; the bridge falls back to the ' +
                'message channel for this page.',
              failure,
            );
            customProtocolFailed = true;
            sendOverChannel(message);
          },
        );
    }

    define(bridge, 'postMessage', postMessage);
    define(bridge, 'bridgePattern', deepFreeze({ pattern: 'brownfield' }));
    define(
      bridge,
      'ipc',
      Object.freeze(function ipc(message) {
        bridge.postMessage(message);
      }),
    );
  })();
})();
