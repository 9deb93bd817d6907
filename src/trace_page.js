// Notification trace, page side. Installed by the shell only with --notify-trace, at document
// creation of the main window's top frame, after the bridge script. It reports what the page does
// around notifications (chat socket, requests, visibility, focus, push, routes) as "trace" calls.
// The page must not notice it: wrappers hand back exactly what the real functions give, and any
// failure of our own is swallowed.
(function () {
  'use strict';
  try {
    if (window.top !== window || window.__quillmereProbe) return;
    window.__quillmereProbe = true;
  } catch (e) {
    return;
  }

  // Captured now, so a page that replaces them later changes nothing here.
  var listen = EventTarget.prototype.addEventListener;
  var parse = JSON.parse;
  var dateNow = Date.now;
  var perf = window.performance;
  var perfNow = perf && perf.now;
  var RealRequest = window.Request;
  var RealURL = window.URL;
  var apply = Reflect.apply;
  var RealPromise = Promise;
  var promiseThen = Promise.prototype.then;
  var construct = Reflect.construct;

  var MARK = /\[nt:[A-Za-z0-9-]{1,40}\]/;
  var CHAT = /\/v1\/ws(\?|$)/;

  function monotonic() {
    try {
      if (perfNow) return apply(perfNow, perf, []);
    } catch (e) { /* fall through */ }
    return apply(dateNow, Date, []);
  }

  function on(target, type, handler) {
    try {
      apply(listen, target, [type, function (ev) {
        try { handler(ev); } catch (e) { /* never disturb the page's own listeners */ }
      }]);
    } catch (e) { /* not installed, nothing else is affected */ }
  }

  // Event loop lag: how late the 1 s timer fired at worst since the last event sent.
  var lag = 0;
  var lastTick = monotonic();
  try {
    window.setInterval(function () {
      try {
        var now = monotonic();
        lag = Math.max(lag, Math.round(now - lastTick - 1000));
        lastTick = now;
      } catch (e) { /* ignore */ }
    }, 1000);
  } catch (e) { /* no lag figures then */ }

  function send(event, data) {
    try {
      data = data || {};
      data.pt = apply(dateNow, Date, []);
      data.vis = document.visibilityState;
      data.focus = document.hasFocus();
      data.path = location.pathname;
      data.lag = lag;
      lag = 0;
      var ipc = window.__QUILLMERE_IPC;
      if (!ipc || typeof ipc.invoke !== 'function') return;
      var pending = ipc.invoke('trace', { event: event, data: data });
      if (pending && typeof pending.then === 'function') pending.then(undefined, function () {});
    } catch (e) { /* a lost trace line is fine */ }
  }

  function wrap(owner, name, handler) {
    try {
      var real = owner[name];
      if (typeof real !== 'function') return;
      // A proxy keeps name, length, prototype, statics and construct/call behaviour of the real one.
      owner[name] = new Proxy(real, handler);
    } catch (e) { /* left as it was */ }
  }

  // --- chat socket ---------------------------------------------------------------------------

  var sockets = new WeakMap();
  var socketCount = 0;

  function firstMark(body) {
    if (typeof body !== 'string') return null;
    var m = MARK.exec(body);
    return m ? m[0] : null;
  }

  function received(n, ev) {
    if (typeof ev.data !== 'string') return;
    var frame;
    try { frame = parse(ev.data); } catch (e) { return; }
    if (frame === null || typeof frame !== 'object') return;
    if (frame.type === 'hello') {
      send('ws.hello', { ws: n, userId: frame.userId });
    } else if (frame.type === 'inbox') {
      send('ws.inbox', { ws: n, entries: Array.isArray(frame.entries) ? frame.entries.length : 0 });
    } else if (frame.type === 'event' && frame.event && frame.event.type === 'message.new') {
      var m = frame.event.message || {};
      // The body stays in the page; only the marker leaves it.
      send('ws.message', { ws: n, msgId: m.id, convId: m.conversationId, senderId: m.senderId,
                           kind: m.kind, mark: firstMark(m.body) });
    }
  }

  function watch(sock, address) {
    var url = '';
    try { url = String(sock.url); } catch (e) { url = String(address); }
    if (!CHAT.test(url)) return;
    var n = ++socketCount;
    sockets.set(sock, n);
    send('ws.new', { ws: n });
    on(sock, 'open', function () { send('ws.open', { ws: n }); });
    on(sock, 'close', function (ev) { send('ws.close', { ws: n, code: ev.code }); });
    on(sock, 'message', function (ev) { received(n, ev); });
  }

  var RealWebSocket = window.WebSocket;
  wrap(window, 'WebSocket', {
    construct: function (target, args, newTarget) {
      var sock = construct(target, args, newTarget);
      try { watch(sock, args[0]); } catch (e) { /* unwatched */ }
      return sock;
    },
  });
  try {
    // So that socket.constructor === WebSocket still holds for the page.
    var ctor = Object.getOwnPropertyDescriptor(RealWebSocket.prototype, 'constructor');
    if (ctor && ctor.value === RealWebSocket && window.WebSocket !== RealWebSocket) {
      ctor.value = window.WebSocket;
      Object.defineProperty(RealWebSocket.prototype, 'constructor', ctor);
    }
  } catch (e) { /* ignore */ }

  if (window.WebSocket) {
    wrap(window.WebSocket.prototype, 'send', {
      apply: function (target, self, args) {
        var result = apply(target, self, args);
        try {
          var n = sockets.get(self);
          if (n !== undefined && typeof args[0] === 'string') {
            var frame = parse(args[0]);
            if (frame !== null && typeof frame === 'object' && frame.type === 'app.state') {
              send('ws.appState', { ws: n, state: frame.state });
            }
          }
        } catch (e) { /* not JSON: not ours to report */ }
        return result;
      },
    });
  }

  // --- requests ------------------------------------------------------------------------------

  function classify(method, path) {
    if (method === 'GET' && /\/v1\/team-chat$/.test(path)) return 'team-chat';
    if (method === 'GET' && /\/v1\/me$/.test(path)) return 'me';
    if (method === 'POST' && /\/v1\/devices$/.test(path)) return 'device';
    if (method === 'DELETE' && /\/v1\/devices\/[^/]+$/.test(path)) return 'device-removed';
    if (path.indexOf('/auth/sign-in/') >= 0 || /\/auth\/phone-number\/verify$/.test(path)) return 'sign-in';
    if (/\/auth\/sign-out$/.test(path)) return 'sign-out';
    return null;
  }

  function requestKind(input, init) {
    var isRequest = RealRequest && input instanceof RealRequest;
    var url = new RealURL(isRequest ? input.url : String(input), location.href);
    var method = init && init.method;
    if (!method && isRequest) method = input.method;
    method = String(method || 'GET').toUpperCase();
    return classify(method, url.pathname);
  }

  // Resolves once fields carry the error object's code and text; a body that is not JSON adds nothing.
  function readDeviceError(response, fields) {
    try {
      return apply(promiseThen, response.clone().json(), [function (body) {
        var error = body !== null && typeof body === 'object' ? body.error : undefined;
        if (error === null || typeof error !== 'object') error = {};
        fields.code = error.code;
        fields.why = error.message == null ? '' : String(error.message).slice(0, 200);
      }, function () {}]);
    } catch (e) {
      return RealPromise.resolve();
    }
  }

  wrap(window, 'fetch', {
    apply: function (target, self, args) {
      var what = null;
      try { what = requestKind(args[0], args[1]); } catch (e) { /* unreported */ }
      if (!what) return apply(target, self, args);
      var started = monotonic();
      var elapsed = function () { return Math.round(monotonic() - started); };
      // The page gets a promise settling with the very same response or error.
      return apply(promiseThen, apply(target, self, args), [function (response) {
        try {
          var fields = { what: what, status: response.status, ms: elapsed() };
          if (what === 'device' && response.status >= 400) {
            apply(promiseThen, readDeviceError(response, fields), [function () { send('fetch', fields); }]);
          } else {
            send('fetch', fields);
          }
        } catch (e) { /* ignore */ }
        return response;
      }, function (error) {
        try { send('fetch', { what: what, status: 0, ms: elapsed() }); } catch (e) { /* ignore */ }
        throw error;
      }]);
    },
  });

  // --- visibility, focus, push ---------------------------------------------------------------

  on(document, 'visibilitychange', function () { send('vis'); });
  on(window, 'focus', function (ev) { if (ev.target === window) send('focus'); });
  on(window, 'blur', function (ev) { if (ev.target === window) send('blur'); });
  on(window, 'quillmere:push', function (ev) {
    var d = ev.detail || {};
    send('push', { state: d.state, env: d.environment, token: !!d.token });
  });

  // --- routes --------------------------------------------------------------------------------

  function routeWrapper() {
    return {
      apply: function (target, self, args) {
        var from = location.pathname;
        var result = apply(target, self, args);
        try {
          if (location.pathname !== from) send('route', { from: from });
        } catch (e) { /* ignore */ }
        return result;
      },
    };
  }
  if (window.History) {
    wrap(History.prototype, 'pushState', routeWrapper());
    wrap(History.prototype, 'replaceState', routeWrapper());
  }
  on(window, 'popstate', function () { send('route'); });

  send('page', { origin: location.origin });
})();
