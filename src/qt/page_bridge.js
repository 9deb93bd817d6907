// The page's end of the shell's command channel: window.__QUILLMERE_IPC.invoke(command, args)
// returns a Promise, answered over the web channel. The channel's own script is put in place
// of the marker below, inside this closure, so the page sees one entry point.
(function(){
if (window.top !== window || window.__QUILLMERE_IPC) return;
// @qwebchannel.js
var pending = {}, nextId = 1, bridge = null, queued = [];
function send(call){ bridge.invoke(call[0], call[1], call[2]); }
new QWebChannel(qt.webChannelTransport, function(channel){
  bridge = channel.objects.quillmere;
  bridge.settled.connect(function(id, text){
    var entry = pending[id]; if (!entry) return; delete pending[id];
    var reply; try { reply = JSON.parse(text); } catch (e) { entry.reject('malformed reply'); return; }
    if (reply.ok) entry.resolve(reply.value); else entry.reject(reply.error);
  });
  queued.splice(0).forEach(send);
});
function invoke(command, args){
  return new Promise(function(resolve, reject){
    var id = nextId++, text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
    pending[id] = { resolve: resolve, reject: reject };
    var call = [id, String(command), text === undefined ? '{}' : text];
    if (bridge) send(call); else queued.push(call);
  });
}
Object.defineProperty(window, '__QUILLMERE_IPC', { value: Object.freeze({ invoke: invoke }), enumerable: false, configurable: false, writable: false });
})();
