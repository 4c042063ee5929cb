// The pages' one way to the client: page functions as promises of their parsed
// replies, page events as listeners, the UI texts of the language file, and a
// few helpers to build elements from data without ever parsing it as markup.
(function () {
  'use strict';
  var listeners = {};
  var texts = {};
  var params = new URLSearchParams(location.search);
  // A locale tag the page's formatting accepts ("en_US.UTF-8" gives "en-US"),
  // and the language file of it: English for any "en" locale, else Chinese.
  var locale = (params.get('locale') || 'zh-CN').split(/[.@]/)[0].replace(/_/g, '-') || 'zh-CN';
  var language = /^en(-|$)/i.test(locale) ? 'en-US' : 'zh-CN';

  function parse(text) {
    try { return JSON.parse(text); } catch (e) { return {status: 0, msg: String(text)}; }
  }

  // Calls a page function; resolves with the parsed reply. `arg` may be an
  // object (sent as JSON) or a text sent as it is.
  function call(name, arg) {
    var text = typeof arg === 'string' ? arg : JSON.stringify(arg || {});
    return new Promise(function (resolve) {
      window.bridge.callHandler(name, text, function (reply) { resolve(parse(reply[0])); });
    });
  }

  // Listens to a page event; several listeners may share one event.
  function on(name, fn) {
    if (!listeners[name]) {
      listeners[name] = [];
      window.bridge.registerHandler(name, function (payload) {
        var value = parse(payload[0]);
        listeners[name].forEach(function (f) { f(value); });
      });
    }
    listeners[name].push(fn);
  }

  // A function that runs `fn` once before the next frame however often it is
  // asked for until then: a burst of events redraws once. A page that is not
  // shown gets no frames; it runs after a short wait instead.
  function perFrame(fn) {
    var queued = false;
    function run() {
      if (!queued) return;
      queued = false;
      fn();
    }
    return function () {
      if (queued) return;
      queued = true;
      requestAnimationFrame(run);
      setTimeout(run, 100);
    };
  }

  // The language file beside the pages: <Text id="..." value="..."/> entries.
  function loadTexts() {
    try {
      var xhr = new XMLHttpRequest();
      xhr.open('GET', '../language/' + language + '.xml', false);
      xhr.send();
      var doc = new DOMParser().parseFromString(xhr.responseText || '', 'application/xml');
      Array.prototype.forEach.call(doc.getElementsByTagName('Text'), function (n) {
        texts[n.getAttribute('id')] = n.getAttribute('value');
      });
    } catch (e) { /* the defaults stand */ }
  }

  function t(key, fallback) { return texts[key] || fallback; }

  // An element with attributes and children; texts are always text nodes.
  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'text') node.textContent = attrs[k];
      else if (k === 'class') node.className = attrs[k];
      else if (k.slice(0, 2) === 'on') node.addEventListener(k.slice(2), attrs[k]);
      else node.setAttribute(k, attrs[k]);
    });
    (children || []).forEach(function (c) {
      if (c !== null && c !== undefined) node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    return node;
  }

  var palette = ['#5b8def', '#f0883e', '#3fb27f', '#d9534f', '#8e6bd8', '#e3a21a', '#2fa4b8', '#c65b9b', '#6d8f3b', '#7a7f87'];
  // A round avatar: the picture when there is one, else the name's initial.
  function avatar(name, picture, size) {
    var box = el('div', {class: 'avatar'});
    var label = String(name || '?');
    box.style.width = box.style.height = (size || 36) + 'px';
    var hash = 0;
    for (var i = 0; i < label.length; i++) hash = (hash * 31 + label.charCodeAt(i)) >>> 0;
    box.style.background = palette[hash % palette.length];
    if (picture) {
      var img = el('img', {src: picture, alt: ''});
      img.onerror = function () { img.remove(); box.textContent = Array.from(label).slice(-2).join(''); };
      box.appendChild(img);
    } else {
      box.textContent = Array.from(label).slice(-2).join('');
    }
    return box;
  }

  // A message time in the user's locale: the time today, else the date. The
  // formats are made once: a new one for every bubble cost ten times the
  // formatting itself, paid per message of a burst or a history page.
  var timeFormat = null, dateFormat = null;
  function when(seconds) {
    if (!seconds) return '';
    var d = new Date(seconds * 1000), now = new Date();
    if (d.toDateString() === now.toDateString()) {
      timeFormat = timeFormat || new Intl.DateTimeFormat(locale, {hour: '2-digit', minute: '2-digit'});
      return timeFormat.format(d);
    }
    dateFormat = dateFormat || new Intl.DateTimeFormat(locale, {month: 'numeric', day: 'numeric'});
    return dateFormat.format(d);
  }

  function sizeText(bytes) {
    var n = Number(bytes) || 0, units = ['B', 'KB', 'MB', 'GB'], i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return (i ? n.toFixed(1) : String(n)) + ' ' + units[i];
  }

  // Line icons of the pages (24 x 24, drawn with the current colour).
  var ICONS = {
    chat: 'M21 12a8 8 0 0 1-11.6 7.1L4 20l1-4.6A8 8 0 1 1 21 12z',
    users: 'M16 20v-1.5a3.5 3.5 0 0 0-3.5-3.5h-5A3.5 3.5 0 0 0 4 18.5V20M10 11a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7zM20 20v-1.5a3.5 3.5 0 0 0-2.5-3.3M15.5 4.2a3.5 3.5 0 0 1 0 6.6',
    group: 'M4 5h16v10H9l-5 4zM8 9h8M8 12h5',
    menu: 'M4 6h16M4 12h16M4 18h16',
    smile: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM8.5 14a4.5 4.5 0 0 0 7 0M9 9.5h.01M15 9.5h.01',
    file: 'M14 3H6v18h12V7zM14 3v4h4',
    folder: 'M3 6h6l2 2h10v11H3z',
    mic: 'M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3',
    stop: 'M7 7h10v10H7z',
    clock: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 7v5l3 2',
    window: 'M14 4h6v6M20 4l-8 8M18 14v6H4V6h6',
    speaker: 'M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 0 1 0 6',
    image: 'M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15.5 9.5h.01',
    scissors: 'M6 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM8.2 7.8 20 19M8.2 16.2 20 5',
    server: 'M4 4h16v6H4zM4 14h16v6H4zM8 7h.01M8 17h.01'
  };
  function icon(name, size) {
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', size || 20);
    svg.setAttribute('height', size || 20);
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.8');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    var path = document.createElementNS(ns, 'path');
    path.setAttribute('d', ICONS[name] || '');
    svg.appendChild(path);
    return svg;
  }

  loadTexts();
  document.documentElement.lang = locale;
  window.Q = {call: call, on: on, perFrame: perFrame, t: t, el: el, avatar: avatar, when: when, sizeText: sizeText, icon: icon,
              locale: locale, language: language, params: params};
  // Marked texts of the page itself, each keeping what the page wrote as the
  // default: data-t names the key of an element's content, data-tp of its
  // placeholder, data-tt of its title.
  document.addEventListener('DOMContentLoaded', function () {
    document.querySelectorAll('[data-t]').forEach(function (n) { n.textContent = t(n.dataset.t, n.textContent); });
    document.querySelectorAll('[data-icon]').forEach(function (n) { n.insertBefore(icon(n.dataset.icon, 22), n.firstChild); });
    document.querySelectorAll('[data-tp]').forEach(function (n) {
      n.placeholder = t(n.dataset.tp, n.placeholder);
    });
    document.querySelectorAll('[data-tt]').forEach(function (n) { n.title = t(n.dataset.tt, n.title); });
  });
})();
