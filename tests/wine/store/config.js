// What the store does by itself once a page has loaded. Empty here; a test serves a copy of this
// folder with its own values (see store.js, "config").
window.STORE_CONFIG = {};
