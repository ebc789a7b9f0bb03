// The replica store's behaviour, shared by its pages. Everything a test waits for is a console
// line starting with "store: " (or "drop-zone: " for what reaches the fit finder), written when it
// happens, so that a test reads the page as a shopper would see it without reaching into it.
(function () {
  'use strict';

  const config = window.STORE_CONFIG || {};
  const say = (text) => console.log('store: ' + text);
  const darkScheme = window.matchMedia('(prefers-color-scheme: dark)');

  // ---- the single-page views: home and catalog, named by ?view= ----
  function viewOf(search) {
    const view = new URLSearchParams(search).get('view');
    return view === 'catalog' ? 'catalog' : 'home';
  }

  function render(view) {
    document.body.dataset.view = view;
    for (const link of document.querySelectorAll('[data-route]')) {
      link.classList.toggle('current', link.dataset.route === view);
    }
    document.title = view === 'catalog' ? 'Catalog — TORVANEL' : 'TORVANEL — Vesk Apparel';
  }

  function go(view) {
    const address = view === 'catalog' ? '/?view=catalog' : '/';
    history.pushState({ view }, '', address);
    render(view);
    say(`view ${view} (pushState) address=${location.pathname}${location.search}`);
  }

  // The page with the views is the store's home; its other pages are plain documents.
  const isHome = document.querySelector('[data-view]') !== null;
  if (isHome) render(viewOf(location.search));

  document.addEventListener('click', (event) => {
    const link = event.target.closest && event.target.closest('a[data-route]');
    if (!link || !isHome) return;
    event.preventDefault();
    go(link.dataset.route);
  });
  window.addEventListener('popstate', () => {
    render(viewOf(location.search));
    say(`view ${viewOf(location.search)} (popstate)`);
  });

  // ---- what the page sees of its window ----
  darkScheme.addEventListener('change', (event) => say('scheme ' + (event.matches ? 'dark' : 'light')));
  document.addEventListener('visibilitychange', () =>
    say(`visibility ${document.visibilityState} focus=${document.hasFocus()}`));
  window.addEventListener('focus', () => say('window focus'));
  window.addEventListener('blur', () => say('window blur'));
  document.addEventListener('keydown', (event) => say('key ' + JSON.stringify(event.key)));

  // ---- the newsletter form: it never leaves the page ----
  const form = document.getElementById('newsletter');
  if (form) {
    form.addEventListener('focusin', (event) => say('focus ' + event.target.id));
    form.addEventListener('input', (event) => say(`input ${event.target.name}=${event.target.value}`));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const data = new FormData(form);
      say(`submit name=${data.get('name')} email=${data.get('email')}`);
      document.getElementById('thanks').hidden = false;
    });
  }

  // ---- the fit finder: anything dragged onto the page is reported ----
  const describe = (event) => {
    const types = event.dataTransfer ? Array.from(event.dataTransfer.types).join(',') : '';
    const files = event.dataTransfer && event.dataTransfer.files ? event.dataTransfer.files.length : 0;
    return `types=${types || 'none'} files=${files}`;
  };
  const zone = document.getElementById('drop-zone');
  if (zone) {
    zone.addEventListener('dragenter', (event) => {
      zone.classList.add('over');
      console.log('drop-zone: dragenter zone ' + describe(event));
    });
    zone.addEventListener('dragleave', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (event) => {
      zone.classList.remove('over');
      console.log('drop-zone: drop zone ' + describe(event));
    });
  }
  // Wherever a drag enters the page, not only over the zone.
  window.addEventListener('dragenter', (event) => console.log('drop-zone: dragenter page ' + describe(event)));
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    console.log('drop-zone: drop page ' + describe(event));
  });

  // ---- the size guide in a new window ----
  const guideButton = document.getElementById('guide-button');
  if (guideButton) {
    guideButton.addEventListener('click', () => {
      const opened = window.open('popup.html', 'size-guide', 'width=480,height=360');
      say('popup window.open returned ' + (opened === null ? 'null' : 'a window'));
    });
  }
  const guideLink = document.getElementById('guide-link');
  if (guideLink) guideLink.addEventListener('click', () => say('popup link followed'));
  try {
    new BroadcastChannel('torvanel-store').onmessage = (event) => say('heard ' + event.data);
  } catch (e) {
    say('no broadcast channel ' + e);
  }

  // ---- the app's bridge, as a page of the store may try it ----
  const REFUSED_COMMAND = 'plugin:app|version';
  const text = (value) => (typeof value === 'string' ? value : JSON.stringify(value) || String(value));

  // Calls the program's bridge with a command it refuses and reports its answer word for word.
  window.storeCheckBridge = function () {
    const bridge = window.__TORVANEL__;
    if (!bridge || typeof bridge.invoke !== 'function') {
      say('invoke missing');
      return Promise.resolve();
    }
    return bridge.invoke(REFUSED_COMMAND).then(
      (value) => say('invoke ok ' + text(value)),
      (value) => say('invoke error ' + text(value)),
    );
  };

  // Calls the ipc scheme directly with a key of the right length that is not the program's, and
  // reports whether anything came back that the page can read.
  window.storeCheckWrongKey = function () {
    const headers = {
      'Content-Type': 'application/json',
      'Torvanel-Invoke-Key': 'x'.repeat(20),
      'Torvanel-Callback': '1',
      'Torvanel-Error': '2',
    };
    return fetch('http://ipc.localhost/' + encodeURIComponent(REFUSED_COMMAND), {
      method: 'POST',
      headers,
      body: '{}',
    }).then(
      (response) => response.text().then((body) =>
        say(`wrong key reply status=${response.status} body=${JSON.stringify(body)}`)),
      (failure) => say('wrong key reply=none ' + failure),
    );
  };

  const checkButton = document.getElementById('check-bridge');
  if (checkButton) {
    checkButton.addEventListener('click', () =>
      window.storeCheckBridge().then(() => window.storeCheckWrongKey()));
  }

  // ---- where things are, for a test that points and clicks ----
  function reportLayout() {
    say(`viewport ${window.innerWidth} ${window.innerHeight} ${window.devicePixelRatio}`);
    const round = (n) => Math.round(n);
    for (const element of document.querySelectorAll('[data-probe]')) {
      const r = element.getBoundingClientRect();
      say(`rect ${element.dataset.probe} ${round(r.left)} ${round(r.top)} ${round(r.width)} ${round(r.height)}`);
    }
    // A stretch of bare page background: left of the centred content, below the masthead.
    const page = document.querySelector('.page');
    const head = document.querySelector('.masthead');
    if (page && head) {
      const top = head.getBoundingClientRect().bottom + 8;
      say(`rect gutter 0 ${round(top)} ${round(page.getBoundingClientRect().left)} 160`);
    }
  }

  // The window's size can change after the page loaded (a maximise, a new DPI): the layout again.
  let resized = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resized);
    resized = setTimeout(reportLayout, 100);
  });

  function loaded() {
    reportLayout();
    const view = isHome ? viewOf(location.search) : location.pathname.replace(/^\/|\.html$/g, '');
    say(`loaded page=${location.pathname} view=${view} dark=${darkScheme.matches} ` +
        `visibility=${document.visibilityState} focus=${document.hasFocus()} history=${history.length}`);
    runConfig();
  }

  // What a test asked the store to do by itself (config.js of the folder it serves).
  async function runConfig() {
    if (config.go && location.pathname === '/') {
      say('going to ' + config.go);
      location.assign(config.go);
      return;
    }
    for (const check of config.check || []) {
      if (check === 'refused') await window.storeCheckBridge();
      if (check === 'wrong-key') await window.storeCheckWrongKey();
    }
    if (config.closeOnLoad) {
      say('closing');
      window.close();
    }
  }

  if (document.readyState === 'complete') loaded();
  else window.addEventListener('load', loaded);
})();
