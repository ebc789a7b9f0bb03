// The page side of the engine: what WebView2 gives every document and Chromium does not.
// Added before any other script of every new document (and run at once in the current one), in
// every frame; what only the top document has checks for it itself.
//
// `hidden` names the broker's entry into the page (message delivery, the focus state): a property
// of window that is neither enumerable nor writable, with a name made for this run, so no page
// trips on it or guesses it. `binding` is the CDP binding (Runtime.addBinding) the page talks back
// through; the shim takes it into its closure and deletes the global, so page scripts cannot
// forge a message or a close.
export function pageShim({ hidden, binding }) {
  return `(() => {
  const hidden = ${JSON.stringify(hidden)};
  if (Object.prototype.hasOwnProperty.call(window, hidden)) return;
  const call = window[${JSON.stringify(binding)}];
  try { delete window[${JSON.stringify(binding)}]; } catch {}
  const send = (value) => { if (typeof call === 'function') call(JSON.stringify(value)); };
  const clone = globalThis.structuredClone;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isTop = window === window.top;
  const define = (target, name, value) => Object.defineProperty(target, name,
    { value, writable: true, configurable: true, enumerable: false });

  // window.chrome.webview: an EventTarget whose 'message' events carry the host's messages.
  class WebView extends EventTarget {}
  define(WebView.prototype, 'postMessage', function postMessage(message) {
    if (arguments.length === 0) {
      throw new TypeError("Failed to execute 'postMessage': 1 argument required, but only 0 present.");
    }
    // WebView2 clones the message before it turns it into JSON, so a function, a symbol or a
    // DOM node throws the DataCloneError a structured clone throws.
    const copy = clone(message);
    let json;
    try { json = stringify(copy); } catch (e) {
      throw new DOMException(String(e && e.message || e), 'DataCloneError');
    }
    send({ message: json === undefined ? 'null' : json, isString: typeof message === 'string' });
  });
  Object.defineProperty(WebView.prototype, Symbol.toStringTag, { value: 'WebView', configurable: true });
  const webview = new WebView();
  let chrome = window.chrome;
  if (!chrome || typeof chrome !== 'object') {
    chrome = {};
    Object.defineProperty(window, 'chrome', { value: chrome, writable: true, configurable: true, enumerable: true });
  }
  Object.defineProperty(chrome, 'webview', { value: webview, writable: false, configurable: true, enumerable: true });

  const entry = { deliver() {}, focus() {} };
  if (isTop) {
    entry.deliver = (json) => {
      webview.dispatchEvent(new MessageEvent('message', { data: parse(json) }));
    };
    // Chromium ignores window.close() in a window no script opened; WebView2 tells the host.
    define(window, 'close', function close() { send({ close: true }); });

    // Headless Chromium keeps every window focused (setFocusEmulationEnabled cannot take the
    // focus away), so the host's focus is kept here: hasFocus() follows it and a change raises
    // the blur or focus events a window gets (untrusted events, the only kind a page can make).
    let focused = false;
    const realHasFocus = Document.prototype.hasFocus;
    define(Document.prototype, 'hasFocus', function hasFocus() {
      return focused && realHasFocus.call(this);
    });
    entry.focus = (value, quiet) => {
      value = !!value;
      if (value === focused) return;
      focused = value;
      if (quiet) return;
      const active = document.activeElement;
      const onElement = active && active !== document.body && active !== document.documentElement;
      if (value) {
        window.dispatchEvent(new FocusEvent('focus'));
        if (onElement) {
          active.dispatchEvent(new FocusEvent('focus'));
          active.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
        }
      } else {
        if (onElement) {
          active.dispatchEvent(new FocusEvent('blur'));
          active.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
        }
        window.dispatchEvent(new FocusEvent('blur'));
      }
    };
  }
  Object.defineProperty(window, hidden, { value: Object.freeze(entry), writable: false, configurable: false, enumerable: false });
})();`;
}
