'use strict';
// Test instrumentation, only served with --test-hooks: reports what the page sees
// and runs script queued by the tests. Runs before the page's own scripts.
(function () {
  const config = window.__DEMO_HOOKS || {};
  const frame = window === window.top ? 'top' : 'iframe';
  const origin = self.origin; // "null" inside a sandboxed frame

  function copy(value) {
    if (value === undefined) return null;
    try { return JSON.parse(JSON.stringify(value)); } catch (e) { return String(value); }
  }

  // A plain-text body keeps this a CORS "simple" request, so opaque-origin frames need no preflight.
  // Numbered per document, so a request the network stack sent twice shows as a repeat.
  let sent = 0;
  function observe(entry) {
    const body = JSON.stringify(Object.assign({ frame, origin, href: location.href, n: ++sent }, entry));
    return fetch('/__observe', { method: 'POST', body, keepalive: true }).catch(() => {});
  }

  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  async function runCommand(cmd) {
    let result;
    try {
      result = { ok: true, value: copy(await new AsyncFunction(cmd.js)()) };
    } catch (err) {
      result = { ok: false, error: String(err) };
    }
    observe(Object.assign({ kind: 'result', id: cmd.id }, result));
  }

  let after = 0;
  let polling = false;
  async function poll() {
    for (;;) {
      try {
        const q = `after=${after}&frame=${frame}&origin=${encodeURIComponent(origin)}`;
        const r = await fetch('/__commands?' + q, { cache: 'no-store' });
        if (r.ok) {
          for (const cmd of await r.json()) {
            after = Math.max(after, cmd.id);
            runCommand(cmd); // not awaited: a slow command must not hold up the others
          }
        }
      } catch (e) { /* server restarting or page unloading */ }
      await new Promise((resolve) => setTimeout(resolve, 150));
    }
  }

  window.__demoHooks = {
    observe,
    startPolling() {
      if (!polling) { polling = true; poll(); }
    },
  };

  observe({
    kind: 'load',
    bootstrap: copy(window.__QUILLMERE_DESKTOP === undefined ? null : window.__QUILLMERE_DESKTOP),
    hasIpc: window.__QUILLMERE_IPC !== undefined && window.__QUILLMERE_IPC !== null,
    inIframe: window !== window.top,
    visibility: document.visibilityState,
    dpr: window.devicePixelRatio,
    innerWidth: window.innerWidth,
    title: document.title,
  });

  document.addEventListener('visibilitychange', () => observe({ kind: 'visibility', state: document.visibilityState }));

  // Listen on both targets (the shell may dispatch on either); a bubbling event is reported once.
  const seen = new WeakSet();
  for (const name of ['quillmere:notification-permission', 'quillmere:push', 'quillmere:notification-reply']) {
    const report = (ev) => {
      if (seen.has(ev)) return;
      seen.add(ev);
      observe({ kind: 'event', name, detail: copy(ev.detail) });
    };
    window.addEventListener(name, report);
    document.addEventListener(name, report);
  }

  const forced = new URLSearchParams(location.search).get('__poll') === '1';
  if (config.poll === 'always' || forced || frame === 'top') window.__demoHooks.startPolling();
})();
