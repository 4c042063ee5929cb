/*
 * Holds two page scripts as text and completes the larger one with the channel object's name and
 * Qt's channel library. In the page, calls made before the channel connects wait in a queue;
 * connecting takes over the window's next number and subscribes to its messages before the queue
 * is sent, so no early call gets an old number or misses a reply. A call to getUser with number 7
 * leaves as getUser000007, and its callback is kept under that name. Answers and signals both go
 * through receive into one inbox, which pump empties in order, looking first for a waiting
 * callback and then for a registered handler.
 */
#include "browser/bridge_script.h"

#include <QFile>

namespace browser {

namespace {

// Calls are numbered per window with six digits; the number to start from comes
// from the window, so a reloaded page never reuses the number of a call whose
// late reply may still arrive. A reply reaches its callback once; events reach
// the handler registered first under their name.
//
// The window sends its messages in lists of name and text pairs: those waiting
// when a call returns come back as that call's answer, the others together once
// its thread is free. They are handed on in order, a slice of at most SLICE_MS
// at a time, so a burst never holds the page's thread for long.
const char* const kBridge = R"JS(
(function () {
  'use strict';
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport || window !== window.top) return;
  var QWebChannel = %QWEBCHANNEL%;
  var callbacks = new Map(), handlers = new Map(), queue = [], host = null, next = 1;
  var SLICE_MS = 8, inbox = [], pumping = false, wake = new MessageChannel();
  function refuse() { throw new Error('not implement function'); }
  function pad6(n) { var s = String(n); while (s.length < 6) s = '0' + s; return s; }
  function send(name, arg, callback) {
    var callName = name + pad6(next);
    next = next >= 999999 ? 1 : next + 1;
    if (!callbacks.has(callName)) callbacks.set(callName, callback);
    host.call(callName, arg, receive);
  }
  function deliver(name, json) {
    var callback = callbacks.get(name);
    if (callback) {
      callbacks.delete(name);
      callback([json]);
      return;
    }
    var handler = handlers.get(name);
    if (handler) handler([json]);
  }
  function receive(list) {
    if (!Array.isArray(list) || !list.length) return;
    for (var i = 0; i + 1 < list.length; i += 2) inbox.push(list[i], list[i + 1]);
    if (!pumping) pump();
  }
  // A handler that throws is reported as before and the messages after it still go.
  function pump() {
    pumping = true;
    var start = performance.now(), at = 0;
    while (at < inbox.length) {
      var name = inbox[at], json = inbox[at + 1];
      at += 2;
      try { deliver(name, json); } catch (e) { setTimeout(function () { throw e; }); }
      if (performance.now() - start >= SLICE_MS) break;
    }
    inbox.splice(0, at);
    if (inbox.length) wake.port2.postMessage(0); else pumping = false;
  }
  wake.port1.onmessage = pump;
  function callHandler(name, arg, callback) {
    if (arguments.length !== 3 || typeof name !== 'string' || typeof callback !== 'function') refuse();
    var text = typeof arg === 'string' ? arg : '';
    if (host) send(name, text, callback); else queue.push([name, text, callback]);
  }
  function registerHandler(name, callback) {
    if (arguments.length !== 2 || typeof name !== 'string' || typeof callback !== 'function') refuse();
    if (!handlers.has(name)) handlers.set(name, callback);
  }
  function smsText(v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number' && Number.isInteger(v) && v >= -2147483648 && v <= 4294967295) return String(v);
    return '';
  }
  function oaSms(a, b, c) {
    if (arguments.length !== 3 || typeof c !== 'string') return;
    if (host) host.oaSms(smsText(a), smsText(b), c);
    else queue.push([null, [smsText(a), smsText(b), c]]);
  }
  if (typeof window.bridge !== 'object' || window.bridge === null) window.bridge = {};
  window.bridge.callHandler = callHandler;
  window.bridge.registerHandler = registerHandler;
  if (window.external) {
    Object.defineProperty(window.external, 'OA_SMS', {value: oaSms, writable: false, configurable: false, enumerable: true});
  }
  // Frameless windows move by the areas the page marks with data-drag="drag"
  // (and data-drag="no-drag" for holes such as buttons), in document order.
  var lastRegions = '';
  var regionsPending = false;
  function reportRegions() {
    regionsPending = false;
    if (!host) return;
    var list = [];
    document.querySelectorAll('[data-drag]').forEach(function (e) {
      var r = e.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) return;
      list.push({x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height),
                 draggable: e.getAttribute('data-drag') !== 'no-drag'});
    });
    var text = JSON.stringify(list);
    if (text === lastRegions) return;
    lastRegions = text;
    host.dragRegions(text);
  }
  function scheduleRegions() {
    if (regionsPending) return;
    regionsPending = true;
    requestAnimationFrame(reportRegions);
  }
  function watchRegions() {
    scheduleRegions();
    window.addEventListener('resize', scheduleRegions);
    new MutationObserver(scheduleRegions).observe(document.documentElement,
        {attributes: true, childList: true, subtree: true, characterData: true});
  }
  new QWebChannel(transport, function (channel) {
    host = channel.objects.%OBJECT%;
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchRegions); else watchRegions();
    next = host.nextCallNumber;
    host.messages.connect(receive);
    var waiting = queue;
    queue = [];
    waiting.forEach(function (q) {
      if (q[0] === null) host.oaSms(q[1][0], q[1][1], q[1][2]); else send(q[0], q[1], q[2]);
    });
  });
})();
)JS";

// The property cannot be configured, so defining it a second time with a new object would throw;
// the check lets the script run again on the same window without harm. hasOwnProperty is taken
// from Object.prototype so that a page's own property of that name cannot get in the way.
// Read-only applies to the property itself: the object it holds can still be given members.
const char* const kMarker = R"JS(
(function () {
  'use strict';
  if (!Object.prototype.hasOwnProperty.call(window, 'quorvelMark')) {
    Object.defineProperty(window, 'quorvelMark', {value: {}, writable: false, configurable: false, enumerable: true});
  }
})();
)JS";

}  // namespace

// The library is wrapped in a function that is called at once, so its top-level names stay local
// to it. The empty module object makes the library export its class there, as it would under a
// module loader.
QString channelLibrary() {
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // Without the resource the bridge script still parses. Its bridge functions are in place before
  // the constructor call fails, so page calls are accepted but stay in the queue, as no channel
  // ever connects.
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("undefined");
  // The line feed before the return matters: if the library ended in a line comment, the return
  // would otherwise become part of it. Should nothing have been exported, the local QWebChannel is
  // used.
  return QStringLiteral("(function () { var module = {exports: {}};\n") + QString::fromUtf8(f.readAll()) +
         QStringLiteral("\nreturn module.exports.QWebChannel || QWebChannel; })()");
}

// The name is pasted into the script as code, right after "channel.objects.", so it must be a
// plain JavaScript identifier and match the name the object is registered under. With
// quorvelBridge the line reads host = channel.objects.quorvelBridge.
QString bridgeScript(const QString& channelObject) {
  // Read once, on the first call, and shared by all later scripts; a failed read is kept as well,
  // so it is not tried again.
  static const QString library = channelLibrary();
  QString s = QString::fromUtf8(kBridge);
  // The object name goes in before the library, so the replacement never searches or alters the
  // library's own text.
  s.replace(QStringLiteral("%OBJECT%"), channelObject);
  s.replace(QStringLiteral("%QWEBCHANNEL%"), library);
  return s;
}

// The marker has no placeholders, so its text goes out unchanged and does not depend on the
// channel or the library.
QString markerScript() { return QString::fromUtf8(kMarker); }

}  // namespace browser
