// One conversation: its messages with history paging upward, the composer
// with emoticons, files, folders, pictures and voice, and the page events
// that update it. Used by the main page's content pane and by chat.html.
(function () {
  'use strict';
  var el = Q.el;
  var EMOJI = ['😀', '😂', '😊', '😍', '🤔', '😅', '😭', '😡', '👍', '👏', '🙏', '💪', '🎉', '❤️', '🌹', '☕',
               '😎', '😴', '🤝', '👌', '🔥', '✅', '❓', '📎'];

  function sessionOf(msg) {
    if (msg.flow === 'in' && (msg.scene === 'p2p' || !msg.scene)) return msg.from + '_p2p';
    return msg.to + '_' + (msg.scene || 'p2p');
  }

  // Message ids are 64-bit decimal texts: compared by length, then by digits.
  function idLess(a, b) { return a.length !== b.length ? a.length < b.length : a < b; }

  function newClientId() { return String(Date.now()) + String(Math.floor(Math.random() * 1000)).padStart(3, '0'); }

  function Conversation(host, options) {
    this.host = host;
    this.key = options.key;
    var parts = options.key.split('_');
    this.id = parts[0];
    this.scene = parts.slice(1).join('_') || 'p2p';
    this.me = options.me;
    this.names = options.names || {};
    this.ctrlEnter = !!options.ctrlEnter;
    this.oldest = '0';
    this.loading = false;
    this.pending = {};
    this.render(options);
    this.loadHistory();
  }

  Conversation.prototype.name = function (uid) {
    var u = this.names[uid + '_p2p'];
    return (u && u.userName) || String(uid);
  };

  Conversation.prototype.render = function (options) {
    var self = this;
    this.list = el('div', {class: 'messages'});
    this.input = el('textarea', {placeholder: Q.t('inputHint', '输入消息，Enter 发送')});
    this.emoji = el('div', {class: 'menu emoji hidden'}, EMOJI.map(function (e) {
      return el('span', {text: e, onclick: function () { self.input.value += e; self.emoji.classList.add('hidden'); self.input.focus(); }});
    }));
    this.recordBtn = el('button', {title: Q.t('voice', '语音'), onclick: function () { self.toggleRecord(); }}, [Q.icon('mic')]);
    var tools = el('div', {class: 'tools'}, [
      el('button', {title: Q.t('emoji', '表情'), onclick: function () { self.emoji.classList.toggle('hidden'); }}, [Q.icon('smile')]),
      el('button', {title: Q.t('sendFile', '发送文件'), onclick: function () { self.pick('selectFile'); }}, [Q.icon('file')]),
      el('button', {title: Q.t('sendFolder', '发送文件夹'), onclick: function () { self.pick('selectFolder'); }}, [Q.icon('folder')]),
      this.recordBtn,
      el('button', {title: Q.t('history', '消息记录'), onclick: function () { Q.call('openUrl', {url: 'local://chatLog/' + self.key}); }}, [Q.icon('clock')])
    ]);
    this.sendBtn = el('button', {class: 'primary', text: Q.t('send', '发送'), onclick: function () { self.sendText(); }});
    var composer = el('div', {class: 'composer'}, [tools, this.input,
      el('div', {class: 'send'}, [el('span', {class: 'muted', text: this.ctrlEnter ? 'Ctrl+Enter' : 'Enter'}), this.sendBtn])]);
    var title = el('div', {class: 'title ellipsis', text: options.title || this.key});
    var actions = el('div', {}, options.actions || []);
    this.root = el('div', {class: 'chat'}, [el('header', {}, [title, actions]), this.list, composer, this.emoji,
      el('div', {class: 'drop-hint'})]);
    this.root.style.position = 'relative';
    this.host.textContent = '';
    this.host.appendChild(this.root);
    this.input.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || e.isComposing) return;
      if (self.ctrlEnter ? e.ctrlKey : !(e.ctrlKey || e.shiftKey)) { e.preventDefault(); self.sendText(); }
    });
    this.list.addEventListener('scroll', function () { if (self.list.scrollTop < 40) self.loadHistory(); });
    this.input.focus();
  };

  // Resolves once the page asked for (or the one on its way) is shown.
  Conversation.prototype.loadHistory = function () {
    var self = this;
    if (this.loading) return this.loading;
    if (this.oldest === null) return Promise.resolve();
    this.loading = Q.call('getHistory', {key: this.key, msgId: this.oldest}).then(function (r) {
      self.loading = null;
      var list = (r.data && r.data.data) || [];
      if (!list.length) { self.oldest = null; return; }
      var before = self.list.scrollHeight;
      var first = self.list.firstChild;
      var initial = self.oldest === '0';
      list.forEach(function (m) { self.list.insertBefore(self.bubble(m), first); });
      self.oldest = list[0].id;
      // The first page shows the newest messages; older pages keep what was in view.
      if (initial) self.list.scrollTop = self.list.scrollHeight;
      else self.list.scrollTop += self.list.scrollHeight - before;
      var images = self.list.querySelectorAll('img.picture');
      Array.prototype.forEach.call(images, function (img) {
        if (initial && !img.complete) img.addEventListener('load', function () {
          if (self.revealed) self.revealed.scrollIntoView({block: 'center'});
          else self.list.scrollTop = self.list.scrollHeight;
        }, {once: true});
      });
    });
    return this.loading;
  };

  // Brings the message of that id into view, reading older pages until it is
  // there, and marks it for a moment. Resolves with whether it was found.
  Conversation.prototype.reveal = function (msgId) {
    var self = this;
    var node = this.list.querySelector('[data-id="' + CSS.escape(String(msgId)) + '"]');
    if (!node) {
      if (this.oldest === null) return Promise.resolve(false);
      return this.loadHistory().then(function () { return self.reveal(msgId); });
    }
    this.revealed = node;  // pictures still loading above it keep it in view
    node.scrollIntoView({block: 'center'});
    node.classList.add('found');
    setTimeout(function () { node.classList.remove('found'); }, 2500);
    return Promise.resolve(true);
  };

  Conversation.prototype.contentNode = function (m) {
    var c = m.content || {};
    var self = this;
    switch (m.type) {
      case 'image':
        return el('img', {class: 'picture', src: c.url || '', alt: c.name || '',
          onclick: function () { Q.call('previewImage', {url: c.url, id: m.id, key: self.key}); }});
      case 'file':
        return this.fileCard(m);
      case 'audio':
        return el('div', {class: 'voice', onclick: function () {
          Q.call('playRecord', {sessionId: self.id, scene: self.scene, msgId: m.id, content: c});
        }},
          [Q.icon('speaker', 18), el('span', {text: (c.dur || '0') + '″'})]);
      case 'imageText':
        return el('div', {}, (c.msg || []).map(function (p) {
          return p.type === 'image' ? el('img', {class: 'picture', src: p.url || ''}) : el('span', {text: p.text || ''});
        }));
      default:
        return el('span', {text: c.text !== undefined ? c.text : (c.ubbText || '')});
    }
  };

  Conversation.prototype.fileCard = function (m) {
    var c = m.content || {};
    var folder = c.ext === 'KXFolderzip';
    var actions = el('div', {class: 'actions'});
    var bar = el('div', {class: 'progress hidden'}, [el('div', {})]);
    var card = el('div', {class: 'file'}, [
      el('div', {class: 'icon' + (folder ? ' folder' : ''), text: folder ? 'DIR' : String(c.ext || '').slice(0, 4).toUpperCase()}),
      el('div', {class: 'info'}, [el('div', {class: 'ellipsis', text: c.showName || c.name || ''}),
        el('div', {class: 'muted', text: Q.sizeText(c.size)}), bar, actions])]);
    var link = function (label, fn) { actions.appendChild(el('a', {text: label, onclick: fn})); };
    if (c.isDownload || m.flow === 'out') {
      link(Q.t('open', '打开'), function () { Q.call('previewFile', {url: c.url, id: m.id}); });
      link(Q.t('openFolder', '打开文件夹'), function () { Q.call('openFolder', {url: c.url, id: m.id}); });
    } else {
      link(Q.t('download', '下载'), function () {
        bar.classList.remove('hidden');
        Q.call('downloadFile', {clientId: newClientId(), msgId: m.id, sessionId: m.to, scene: m.scene,
          talkerId: m.from, type: m.type, content: c}).then(function (r) {
          if (r.status !== 1) { bar.classList.add('hidden'); card.title = r.msg || ''; }
        });
      });
    }
    card.dataset.progress = '';
    card.progress = function (p) { bar.classList.remove('hidden'); bar.firstChild.style.width = p + '%'; };
    return card;
  };

  Conversation.prototype.bubble = function (m) {
    if (m.type === 'system' || m.type === 'notice') {
      return el('div', {class: 'sysmsg', text: (m.content && (m.content.text || m.content.ubbText)) || ''});
    }
    var own = m.flow === 'out';
    var name = own ? Q.t('me', '我') : this.name(m.from);
    var state = el('span', {class: 'state'});
    var node = el('div', {class: 'msg' + (own ? ' self' : ''), 'data-id': m.id || '', 'data-client': m.clientId || ''}, [
      Q.avatar(name, null, 36),
      el('div', {}, [el('div', {class: 'meta', text: (own ? '' : name + '  ') + Q.when(m.time)}),
        el('div', {class: 'bubble'}, [this.contentNode(m)])]),
      state]);
    node.state = state;
    node.message = m;
    if (own && m.id && m.id !== '0') {
      node.addEventListener('contextmenu', function (e) {
        e.preventDefault();
        Q.call('revokeMsg', {to: m.to, scene: m.scene, type: m.type, msgId: m.id});
      });
    }
    return node;
  };

  Conversation.prototype.append = function (m) {
    var node = this.bubble(m);
    this.list.appendChild(node);
    this.scrollToEnd();
    return node;
  };

  // Reading the list's height lays the page out: once a frame, not once a
  // message, so a burst of messages stays one layout per frame.
  Conversation.prototype.scrollToEnd = function () {
    var self = this;
    if (this.scrollQueued) return;
    this.scrollQueued = true;
    requestAnimationFrame(function () {
      self.scrollQueued = false;
      self.list.scrollTop = self.list.scrollHeight;
    });
  };

  // A read mark names the newest message read: while one is on its way, a
  // burst of messages waits and then sends only its newest.
  Conversation.prototype.markRead = function (msgId) {
    var self = this;
    this.readUpTo = msgId;
    if (this.readSending) return;
    this.readSending = true;
    Q.call('onMsgRead', {id: this.id, scene: this.scene, msgId: msgId}).then(function () {
      self.readSending = false;
      if (self.readUpTo !== msgId) self.markRead(self.readUpTo);
    });
  };

  Conversation.prototype.send = function (type, content) {
    var clientId = newClientId();
    var node = this.append({flow: 'out', type: type, content: content, time: Math.floor(Date.now() / 1000),
      clientId: clientId, to: this.id, scene: this.scene});
    node.state.textContent = '…';
    this.pending[clientId] = node;
    Q.call('sendMsg', {to: this.id, scene: this.scene, type: type, content: content, clientId: clientId, refMsgId: 0});
  };

  Conversation.prototype.sendText = function () {
    var text = this.input.value;
    if (!text.trim()) return;
    this.input.value = '';
    this.send('text', {text: text});
  };

  Conversation.prototype.pick = function (fn) {
    var self = this;
    Q.call(fn, {key: this.key}).then(function (r) {
      if (r.status !== 1) return;
      (Array.isArray(r.data) ? r.data : [r.data]).forEach(function (f) { self.send('file', f); });
    });
  };

  Conversation.prototype.toggleRecord = function () {
    var self = this;
    if (!this.recording) {
      Q.call('startRecord', {key: this.key}).then(function (r) {
        if (r.status !== 1) { self.notice(Q.t('noMicrophone', '没有可用的录音设备')); return; }
        self.recording = Date.now();
        self.recordBtn.replaceChildren(Q.icon('stop'));
      });
      return;
    }
    // The reply names the file only; the length shown on the bubble is the time recorded.
    var seconds = Math.max(1, Math.round((Date.now() - this.recording) / 1000));
    this.recording = false;
    this.recordBtn.replaceChildren(Q.icon('mic'));
    Q.call('stopRecord').then(function (r) {
      if (r.status === 1) self.send('audio', Object.assign({dur: seconds}, r.data));
    });
  };

  Conversation.prototype.notice = function (text) {
    this.list.appendChild(el('div', {class: 'sysmsg', text: text}));
    this.list.scrollTop = this.list.scrollHeight;
  };

  // Page events; every window passes each event to its open conversation.
  Conversation.prototype.onHandling = function (d) {
    var node = this.pending[d.clientId];
    if (!node) return;
    if (d.status === 'success') {
      node.state.textContent = '';
      node.dataset.id = d.id;
      if (node.message) node.message.id = d.id;
      delete this.pending[d.clientId];
    } else if (d.status === 'fail') {
      node.state.textContent = '!';
      node.state.className = 'state fail';
      node.state.title = d.msg || '';
      delete this.pending[d.clientId];
    } else if (d.status === 'handling') {
      var card = node.querySelector('.file');
      if (card) card.progress(d.progress || 0);
    }
  };

  // Messages stored while this page did not hear of them (synchronised after a
  // reconnection): those newer than the newest shown are appended in order.
  Conversation.prototype.merge = function (messages) {
    var shown = Array.prototype.map.call(this.list.querySelectorAll('[data-id]'), function (n) { return n.dataset.id; })
      .filter(function (id) { return id && id !== '0'; });
    var newest = shown.reduce(function (a, b) { return idLess(a, b) ? b : a; }, '0');
    var self = this;
    messages.filter(function (m) { return idLess(newest, String(m.id)) && shown.indexOf(String(m.id)) < 0; })
      .sort(function (a, b) { return idLess(String(a.id), String(b.id)) ? -1 : 1; })
      .forEach(function (m) { self.append(m); });
  };

  Conversation.prototype.onReceiveMsg = function (m) {
    if (sessionOf(m) !== this.key) return false;
    this.append(m);
    this.markRead(m.id);
    return true;
  };

  // A transfer ended: {sessionId, scene, msgId, content}, msgId being the
  // client id of an upload or the message id of a download.
  Conversation.prototype.updateMsgContent = function (u) {
    var id = CSS.escape(String(u.msgId));
    var old = this.list.querySelector('[data-id="' + id + '"]') || this.list.querySelector('[data-client="' + id + '"]');
    if (!old || !old.message) return;
    var node = this.bubble(Object.assign({}, old.message, {content: u.content}));
    node.state.textContent = old.state.textContent;
    node.state.className = old.state.className;
    old.replaceWith(node);
    var self = this;
    Object.keys(this.pending).forEach(function (k) { if (self.pending[k] === old) self.pending[k] = node; });
  };

  Conversation.prototype.sendFiles = function (files) {
    var self = this;
    (files || []).forEach(function (f) { self.send('file', f); });
  };

  window.Conversation = Conversation;
  window.Conversation.sessionOf = sessionOf;
})();
