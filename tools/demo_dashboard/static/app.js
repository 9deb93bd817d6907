'use strict';

// The router is defined first and synchronously: the desktop shell may call
// navigate() as soon as the document exists (e.g. after a notification click).
window.__quillmere = {
  navigate(route) {
    let url;
    try { url = new URL(String(route), location.href); } catch (e) { return false; }
    if (url.origin !== location.origin) return false;
    const target = url.pathname + url.search + url.hash;
    if (target !== location.pathname + location.search + location.hash) history.pushState(null, '', target);
    routeChanged('navigate');
    return true;
  },
};
window.addEventListener('popstate', () => routeChanged('popstate'));

const app = { me: null, team: [], inbox: [], connected: false, socket: null, deviceId: null };
const desktop = window.__QUILLMERE_DESKTOP || null;

function observe(entry) {
  if (window.__demoHooks) window.__demoHooks.observe(entry);
}

// Calls into the shell never break the page: it also runs in a plain browser.
function invoke(command, args) {
  const ipc = window.__QUILLMERE_IPC;
  if (!ipc || typeof ipc.invoke !== 'function') return Promise.resolve(undefined);
  try {
    return Promise.resolve(ipc.invoke(command, args)).catch(() => undefined);
  } catch (e) {
    return Promise.resolve(undefined);
  }
}

function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') el.className = v;
    else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else el.setAttribute(k, v);
  }
  for (const c of children.flat(Infinity)) if (c != null && c !== false) el.append(c);
  return el;
}

function routeChanged(source) {
  render();
  markOpenConversationRead();
  observe({ kind: 'route', path: location.pathname + location.search, source });
}

function parseRoute() {
  const parts = location.pathname.split('/').filter(Boolean).map(decodeURIComponent);
  const section = parts[0] || 'inbox';
  return { section, id: parts[1] || null, settings: new URLSearchParams(location.search).get('settings') };
}

function badgeState() {
  let count = 0, needsHuman = 0, waiting = 0;
  for (const c of app.inbox) {
    count += c.unread;
    if (c.needsHuman && c.unread > 0) needsHuman += 1;
    const last = c.messages[c.messages.length - 1];
    if (last && last.kind === 'customer') waiting += 1;
  }
  return { count, needsHuman, waiting };
}

function syncBadge() {
  const badge = badgeState();
  const el = document.getElementById('nav-unread');
  el.hidden = badge.count === 0;
  el.textContent = String(badge.count);
  invoke('set_badge', badge);
}

function markOpenConversationRead() {
  const r = parseRoute();
  const conv = r.section === 'inbox' && r.id && app.inbox.find((c) => c.id === r.id);
  // The conversation on screen is read: its desktop notifications go away.
  if (conv && document.visibilityState === 'visible') invoke('dismiss_notifications', { url: '/inbox/' + conv.id });
  if (conv && conv.unread) {
    conv.unread = 0;
    syncBadge();
    render();
  }
}

function onMessage(message) {
  let conv = app.inbox.find((c) => c.id === message.conversationId);
  if (!conv) {
    conv = { id: message.conversationId, customer: { id: message.senderId, name: 'New customer' },
             messages: [], unread: 0, needsHuman: false };
  }
  app.inbox = [conv, ...app.inbox.filter((c) => c !== conv)];
  conv.messages.push(message);
  const r = parseRoute();
  const open = r.section === 'inbox' && r.id === conv.id;
  if (message.kind === 'customer' && !open) conv.unread += 1;
  render();
  syncBadge();
  if (message.kind === 'customer') {
    invoke('notify', { title: conv.customer.name, body: message.body, url: '/inbox/' + conv.id, reply: true });
  }
}

function connect() {
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(`${proto}//${location.host}/v1/ws?token=demo-token`);
  app.socket = ws;
  ws.onopen = () => { app.connected = true; renderChrome(); sendAppState(); flushOutbox(); };
  ws.onclose = () => {
    app.connected = false;
    app.socket = null;
    renderChrome();
    setTimeout(connect, 3000);
  };
  ws.onmessage = (ev) => {
    let data;
    try { data = JSON.parse(ev.data); } catch (e) { return; }
    if (data.type === 'inbox') {
      app.inbox = data.entries;
      markOpenConversationRead();
      render();
      syncBadge();
    } else if (data.type === 'event' && data.event && data.event.type === 'message.new') {
      onMessage(data.event.message);
    }
  };
}

// A reply typed into a notification goes out as the agent's message, once the chat socket is up.
const outbox = [];
function flushOutbox() {
  while (outbox.length && app.socket && app.socket.readyState === WebSocket.OPEN) {
    app.socket.send(JSON.stringify(outbox.shift()));
  }
}
window.addEventListener('quillmere:notification-reply', (ev) => {
  const detail = ev.detail || {};
  const match = /^\/inbox\/([^/?#]+)/.exec(String(detail.url || ''));
  if (!match || !detail.text) return;
  outbox.push({ type: 'message.send', conversationId: decodeURIComponent(match[1]), body: String(detail.text) });
  flushOutbox();
});

function sendAppState() {
  if (app.socket && app.socket.readyState === WebSocket.OPEN) {
    const state = document.visibilityState === 'visible' ? 'foreground' : 'background';
    app.socket.send(JSON.stringify({ type: 'app.state', state }));
  }
}
document.addEventListener('visibilitychange', () => {
  sendAppState();
  if (document.visibilityState === 'visible') markOpenConversationRead();
});

function toast(text) {
  const el = document.getElementById('toast');
  el.textContent = text;
  el.hidden = false;
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => { el.hidden = true; }, 4000);
}
window.addEventListener('quillmere:push', (ev) => {
  toast('Push: ' + JSON.stringify(ev.detail));
  const token = ev.detail && ev.detail.token;
  if (typeof token === 'string' && token) registerDevice(token);
});

// A push token from the shell registers this device; signing out removes it again.
function registerDevice(token) {
  return fetch('/v1/devices', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                body: JSON.stringify({ token, platform: desktop ? desktop.platform : 'web' }) })
    .then((r) => r.json().then((body) => {
      if (r.ok) app.deviceId = body.id;
      else toast('Device not registered: ' + ((body.error && body.error.message) || r.status));
    }))
    .catch(() => {});
}

function signOut() {
  const removed = app.deviceId ? fetch('/v1/devices/' + encodeURIComponent(app.deviceId), { method: 'DELETE' })
    : Promise.resolve();
  app.deviceId = null;
  return removed.catch(() => {}).then(() => fetch('/auth/sign-out', { method: 'POST' }))
    .then(() => toast('Signed out'), () => {});
}
window.addEventListener('quillmere:notification-permission', (ev) => {
  toast('Notification permission: ' + JSON.stringify(ev.detail));
  renderSettings();
});

// --- rendering -------------------------------------------------------------------------------

function renderChrome() {
  document.getElementById('route').textContent = location.pathname + location.search;
  const conn = document.getElementById('conn');
  conn.textContent = app.connected ? 'live' : 'offline';
  conn.classList.toggle('off', !app.connected);
  document.getElementById('me').textContent = app.me ? app.me.name : '';
  const badge = document.getElementById('desktop-badge');
  if (desktop) {
    badge.hidden = false;
    badge.textContent = 'Desktop app ' + (desktop.version || '');
    badge.title = [desktop.flavour, desktop.platform].filter(Boolean).join(' · ');
  }
  const section = parseRoute().section;
  for (const a of document.querySelectorAll('[data-nav]')) {
    a.classList.toggle('active', a.dataset.nav === section);
  }
}

function conversationItem(c) {
  const last = c.messages[c.messages.length - 1];
  return h('li', null, h('a', { href: '/inbox/' + encodeURIComponent(c.id) },
    h('span', { class: 'who' }, c.customer.name),
    h('span', { class: 'last' }, last ? last.body : ''),
    c.needsHuman && c.unread ? h('span', { class: 'tag' }, 'needs human') : null,
    last && last.kind === 'customer' ? h('span', { class: 'tag waiting' }, 'waiting') : null,
    c.unread ? h('span', { class: 'count' }, String(c.unread)) : null));
}

function inboxView() {
  return [h('h1', null, 'Inbox'),
    app.inbox.length ? h('ul', { class: 'list', id: 'inbox' }, app.inbox.map(conversationItem))
                     : h('p', { class: 'muted' }, app.connected ? 'No conversations.' : 'Connecting…')];
}

function conversationView(id) {
  const c = app.inbox.find((x) => x.id === id);
  if (!c) return [h('h1', null, 'Conversation ' + id), h('p', { class: 'muted' }, 'Loading conversation…')];
  const input = h('input', { placeholder: 'Reply to ' + c.customer.name, id: 'reply' });
  const send = (ev) => {
    ev.preventDefault();
    if (input.value && app.socket) {
      app.socket.send(JSON.stringify({ type: 'message.send', conversationId: c.id, body: input.value }));
      input.value = '';
    }
  };
  return [h('h1', null, c.customer.name + ' · ' + (c.customer.company || '')),
    h('div', { class: 'messages', id: 'messages', 'data-conversation': c.id },
      c.messages.map((m) => h('div', { class: 'msg ' + m.kind }, m.body))),
    h('form', { class: 'reply', onsubmit: send }, input, h('button', { type: 'submit' }, 'Send'))];
}

function customersView(id) {
  const customers = new Map(app.inbox.map((c) => [c.customer.id, c.customer]));
  if (id) {
    const c = customers.get(id);
    return [h('h1', null, 'Customer ' + (c ? c.name : id)),
      c ? h('p', null, c.company + ' · ' + c.email) : h('p', { class: 'muted' }, 'Unknown customer.')];
  }
  return [h('h1', null, 'Customers'), h('ul', { class: 'list' }, [...customers.values()].map((c) =>
    h('li', null, h('a', { href: '/customers/' + encodeURIComponent(c.id) },
      h('span', { class: 'who' }, c.name), h('span', { class: 'last' }, c.company || '')))))];
}

function teamView() {
  return [h('h1', null, 'Team chat'), h('ul', { class: 'list' }, app.team.map((m) =>
    h('li', null, h('a', { href: '/team' }, h('span', { class: 'who' }, m.author),
      h('span', { class: 'last' }, m.body), h('span', { class: 'muted' }, m.at)))))];
}

// What a browser tab of the dashboard can do, each with its outcome shown and observed.
function toolsView() {
  const result = (id) => h('output', { id: id + '-result', class: 'muted' });
  const report = (id, text) => {
    document.getElementById(id + '-result').textContent = text;
    observe({ kind: 'tool', tool: id, result: text });
  };
  const failed = (id) => (e) => report(id, e.name || String(e));
  const stopAfter = (stream, seconds) => setTimeout(() => stream.getTracks().forEach((t) => t.stop()), seconds * 1000);
  const copy = () => navigator.clipboard.writeText(document.getElementById('order').textContent)
    .then(() => report('copy', 'copied'), failed('copy'));
  const voice = () => navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => {
    const recorder = new MediaRecorder(stream);
    const parts = [];
    recorder.ondataavailable = (e) => parts.push(e.data);
    recorder.onstop = () => {
      stream.getTracks().forEach((t) => t.stop());
      const note = new Blob(parts, { type: recorder.mimeType });
      document.getElementById('voice-note').src = URL.createObjectURL(note);
      report('voice', 'recorded ' + note.size + ' bytes');
    };
    recorder.start();
    report('voice', 'recording…');
    setTimeout(() => recorder.stop(), 2000);
  }, failed('voice'));
  const preview = (id, request) => request().then((stream) => {
    document.getElementById(id + '-video').srcObject = stream;
    report(id, 'live: ' + stream.getVideoTracks().map((t) => t.label || 'video').join(', '));
    stopAfter(stream, 10);
  }, failed(id));
  const files = (list) => report('attach', [...list].map((f) => f.name + ' (' + f.size + ' bytes)').join(', ') || 'nothing');
  const zone = h('div', { id: 'drop-zone', class: 'drop', ondragover: (e) => e.preventDefault(),
    ondrop: (e) => { e.preventDefault(); files(e.dataTransfer.files); } }, 'Drop files here');
  return [h('h1', null, 'Tools'),
    h('section', { class: 'tool' }, h('h2', null, 'Copy'), h('p', null, 'Order ', h('code', { id: 'order' }, '#4711-QM')),
      h('button', { id: 'copy', onclick: copy }, 'Copy order number'), ' ', result('copy')),
    h('section', { class: 'tool' }, h('h2', null, 'Voice note'),
      h('button', { id: 'voice', onclick: voice }, 'Record 2 s'), ' ', result('voice'), h('audio', { id: 'voice-note', controls: '' })),
    h('section', { class: 'tool' }, h('h2', null, 'Camera check'),
      h('button', { id: 'camera', onclick: () => preview('camera', () => navigator.mediaDevices.getUserMedia({ video: true })) },
        'Check camera'), ' ', result('camera'), h('video', { id: 'camera-video', autoplay: '', muted: '' })),
    h('section', { class: 'tool' }, h('h2', null, 'Screen share'),
      h('button', { id: 'screen', onclick: () => preview('screen', () => navigator.mediaDevices.getDisplayMedia({ video: true })) },
        'Share screen'), ' ', result('screen'), h('video', { id: 'screen-video', autoplay: '', muted: '' })),
    h('section', { class: 'tool' }, h('h2', null, 'Full screen'),
      h('img', { id: 'photo', alt: 'A customer photo; click for full screen', src: PHOTO,
        onclick: (e) => e.target.requestFullscreen().then(() => report('photo', 'full screen'), failed('photo')) }),
      ' ', result('photo')),
    h('section', { class: 'tool' }, h('h2', null, 'Attachment'),
      h('input', { id: 'attach', type: 'file', multiple: '', onchange: (e) => files(e.target.files) }), ' ', result('attach'), zone)];
}

const PHOTO = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 100">'
  + '<rect width="160" height="100" fill="#9cc3e6"/><circle cx="120" cy="28" r="14" fill="#f7d154"/>'
  + '<path d="M0 100 L55 40 L95 85 L120 60 L160 100 Z" fill="#3f7d4e"/></svg>');

const SIMPLE = {
  chatbot: ['Chatbot', 'Answer flows handle 62% of questions this week.'],
  support: ['Support', 'Need help? Visit the help center or email support.'],
  messenger: ['Messenger', 'Customise the chat widget on your website.'],
  start: ['Getting started', 'Connect a channel, invite your team, and go.'],
  questions: ['Questions', 'Frequently asked questions from your customers.'],
};

function render() {
  renderChrome();
  const r = parseRoute();
  let content;
  if (r.section === 'inbox') content = r.id ? conversationView(r.id) : inboxView();
  else if (r.section === 'customers') content = customersView(r.id);
  else if (r.section === 'team') content = teamView();
  else if (r.section === 'tools') content = toolsView();
  else if (SIMPLE[r.section]) content = [h('h1', null, SIMPLE[r.section][0]), h('p', null, SIMPLE[r.section][1])];
  else content = [h('h1', null, 'Not found'), h('p', { class: 'muted' }, location.pathname)];
  document.getElementById('view').replaceChildren(...content);
  renderSettings();
}

function renderSettings() {
  const panel = document.getElementById('settings');
  const tab = parseRoute().settings;
  panel.hidden = !tab;
  if (!tab) return;
  const close = new URL(location.href);
  close.searchParams.delete('settings');
  const info = desktop
    ? h('dl', null, ['version', 'flavour', 'platform', 'nativeSound', 'notificationPermission', 'push']
        .map((k) => [h('dt', null, k), h('dd', null, JSON.stringify(desktop[k]))]))
    : h('p', { class: 'muted' }, 'Running in a browser.');
  panel.replaceChildren(...[
    h('h1', null, 'Settings · ' + tab),
    h('p', null, ['profile', 'notifications', 'desktop'].map((t) =>
      [h('a', { href: '?settings=' + t }, t), ' '])),
    tab === 'profile' && app.me ? h('p', null, app.me.name + ' <' + app.me.email + '>') : null,
    h('h2', null, 'Desktop app'), info,
    h('button', { id: 'test-notification', onclick: () => invoke('notify',
      { title: 'Test notification', body: 'Notifications are working.', url: '/inbox' }) }, 'Send test notification'),
    h('button', { id: 'sign-out', onclick: signOut }, 'Sign out'),
    h('p', null, h('a', { href: close.pathname + close.search }, 'Close settings'))].filter(Boolean));
}

// Same-origin links go through the router, like the real dashboard's client-side navigation.
document.addEventListener('click', (ev) => {
  const a = ev.target.closest && ev.target.closest('a[href]');
  if (!a || a.target || ev.defaultPrevented || ev.button !== 0 || ev.metaKey || ev.ctrlKey || ev.shiftKey || ev.altKey) return;
  const url = new URL(a.getAttribute('href'), location.href);
  if (url.origin !== location.origin) return;
  ev.preventDefault();
  window.__quillmere.navigate(url.pathname + url.search + url.hash);
});

render();
connect();
fetch('/v1/me').then((r) => r.json()).then((me) => { app.me = me; render(); }).catch(() => {});
fetch('/v1/team-chat').then((r) => r.json()).then((team) => { app.team = team; render(); }).catch(() => {});
