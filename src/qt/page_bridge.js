// The page's end of the shell's command channel: window.__QUILLMERE_IPC.invoke(command, args)
// returns a Promise, answered over the web channel. The channel's own script is put in place
// of the marker below, inside this closure, so the page sees one entry point.
(function(){
if (window.top !== window || window.__QUILLMERE_IPC) return;
// @qwebchannel.js
// The channel is the page's, not the document's: replies meant for an earlier document (one
// whose renderer ended with calls unanswered) can still come. Calls are named for this document
// alone, so such a reply finds nothing to settle here.
var doc = (function(){
  var words = new Uint32Array(2);
  try { crypto.getRandomValues(words); } catch (e) { words[0] = Math.random() * 4294967296; words[1] = Math.random() * 4294967296; }
  return words[0].toString(36) + words[1].toString(36) + '.' + String(performance.timeOrigin);
})();
var pending = {}, nextId = 1, bridge = null, queued = [];
function send(call){ bridge.invoke(call[0], call[1], call[2]); }
new QWebChannel(qt.webChannelTransport, function(channel){
  bridge = channel.objects.quillmere;
  bridge.settled.connect(function(id, text){
    if (!Object.prototype.hasOwnProperty.call(pending, id)) return;
    var entry = pending[id]; delete pending[id];
    var reply; try { reply = JSON.parse(text); } catch (e) { entry.reject('malformed reply'); return; }
    if (reply.ok) entry.resolve(reply.value); else entry.reject(reply.error);
  });
  queued.splice(0).forEach(send);
});
function invoke(command, args){
  return new Promise(function(resolve, reject){
    var id = doc + '.' + nextId++, text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
    pending[id] = { resolve: resolve, reject: reject };
    var call = [id, String(command), text === undefined ? '{}' : text];
    if (bridge) send(call); else queued.push(call);
  });
}
Object.defineProperty(window, '__QUILLMERE_IPC', { value: Object.freeze({ invoke: invoke }), enumerable: false, configurable: false, writable: false });
})();
