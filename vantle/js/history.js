// Stored messages as rows of the history pages (chat log, search, message
// manager) and of the main page's search: whose they are, a one-line summary,
// a row with avatar, name, time and text, and search words marked in a text.
// Texts go in as text, never as markup.
(function () {
  'use strict';
  var el = Q.el;

  function sessionOf(m) {
    if (m.flow === 'in' && (m.scene === 'p2p' || !m.scene)) return m.from + '_p2p';
    return m.to + '_' + (m.scene || 'p2p');
  }

  function summary(m) {
    var c = m.content || {};
    switch (m.type) {
      case 'image': return '[' + Q.t('picture', '图片') + ']';
      case 'file': return '[' + Q.t('file', '文件') + '] ' + (c.showName || c.name || '');
      case 'audio': return '[' + Q.t('voice', '语音') + ']';
      case 'location': return '[' + Q.t('location', '位置') + ']';
      case 'imageText': return (c.msg || []).map(function (p) { return p.type === 'image' ? '[' + Q.t('picture', '图片') + ']' : (p.text || ''); }).join('');
      default: return c.text !== undefined ? String(c.text) : String(c.ubbText || '');
    }
  }

  // One message as a row; `names` maps session keys to users ({userName}).
  function row(m, names, onclick) {
    var own = m.flow === 'out';
    var u = names[m.from + '_p2p'];
    var name = own ? Q.t('me', '我') : ((u && u.userName) || String(m.from || ''));
    return el('div', {class: 'result', onclick: onclick}, [
      Q.avatar(name, null, 32),
      el('div', {class: 'info'}, [
        el('div', {class: 'row', style: 'display:flex;justify-content:space-between;gap:8px'}, [
          el('span', {class: 'name ellipsis', text: name}), el('span', {class: 'muted', text: Q.when(m.time)})]),
        el('div', {class: 'text', text: summary(m)})])]);
  }

  function asciiLower(text) { return text.replace(/[A-Z]/g, function (c) { return c.toLowerCase(); }); }

  // The text with every occurrence of the keyword marked, ASCII letters in
  // either case as the search matches them; a text whose first occurrence
  // lies far in starts a little before it.
  function marked(text, keyword) {
    text = String(text || '');
    var node = el('span', {});
    var word = asciiLower(String(keyword || '')), lower = asciiLower(text);
    var from = 0, at = word ? lower.indexOf(word) : -1;
    if (at > 12) {
      from = at - 8;
      if (/[\uDC00-\uDFFF]/.test(text.charAt(from))) from -= 1;
      node.appendChild(document.createTextNode('…'));
    }
    for (; at >= 0; at = lower.indexOf(word, from)) {
      node.appendChild(document.createTextNode(text.slice(from, at)));
      node.appendChild(el('mark', {text: text.slice(at, at + word.length)}));
      from = at + word.length;
    }
    node.appendChild(document.createTextNode(text.slice(from)));
    return node;
  }

  function names() {
    return Q.call('getUserMap').then(function (r) { return (r.data && r.data.userMap) || {}; });
  }

  // A page of one chat asks only for the talkers of its messages that `names`
  // does not hold yet, and adds them (null for nobody, so they are asked once).
  function learn(messages, names) {
    var keys = [];
    messages.forEach(function (m) {
      var k = m.from + '_p2p';
      if (m.flow !== 'out' && m.from && !(k in names) && keys.indexOf(k) < 0) keys.push(k);
    });
    if (!keys.length) return Promise.resolve(names);
    return Q.call('getUserMapByKeys', {keys: keys}).then(function (r) {
      var found = (r.data && r.data.userMap) || {};
      keys.forEach(function (k) { names[k] = found[k] || null; });
      return names;
    });
  }

  window.History = {sessionOf: sessionOf, summary: summary, row: row, names: names, learn: learn, marked: marked};
})();
