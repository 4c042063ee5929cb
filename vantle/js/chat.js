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

  var PLACEHOLDER = 'images/image.jpg';
  var PICTURE = /^(png|jpe?g|bmp|gif|webp)$/i;
  var LINK = /\b(?:https?:\/\/|www\.)[^\s<>"'\u3000-\u303f\uff01-\uff5e]+/gi;

  // Text with its web addresses as links; they open through the client's link rules.
  function linked(value) {
    var text = String(value);
    var box = el('span', {});
    var at = 0;
    text.replace(LINK, function (found, offset) {
      var url = found.replace(/[.,;:!?)\]]+$/, '');
      if (offset > at) box.appendChild(document.createTextNode(text.slice(at, offset)));
      box.appendChild(el('a', {class: 'link', href: '#', text: url, onclick: function (e) {
        e.preventDefault();
        Q.call('openUrl', {url: /^www\./i.test(url) ? 'http://' + url : url});
      }}));
      at = offset + url.length;
      return found;
    });
    if (at < text.length) box.appendChild(document.createTextNode(text.slice(at)));
    return box;
  }

  function copyText(text) {
    var area = el('textarea', {});
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }

  function closeMenus() {
    document.querySelectorAll('.menu.msgmenu').forEach(function (n) { n.remove(); });
  }

  function newClientId() { return String(Date.now()) + String(Math.floor(Math.random() * 1000)).padStart(3, '0'); }

  function Conversation(host, options) {
    this.host = host;
    this.key = options.key;
    var parts = options.key.split('_');
    this.id = parts[0];
    this.scene = parts.slice(1).join('_') || 'p2p';
    this.me = options.me;
    this.names = options.names || {};
    // keys -> a promise of their entries, for talkers the names do not hold yet
    this.lookup = options.lookup || null;
    this.asked = {};
    this.ctrlEnter = !!options.ctrlEnter;
    this.onRead = options.onRead;
    this.oldest = '0';
    this.loading = false;
    this.pending = {};
    this.render(options);
    this.loadHistory(options.firstPage);
  }

  // The talkers of the messages that the names do not hold are asked for,
  // each once: a promise that resolves when they are known (or known to be
  // nobody), or null when nothing is to be waited for.
  Conversation.prototype.learnNames = function (messages) {
    var self = this, waits = [], keys = [];
    if (!this.lookup) return null;
    messages.forEach(function (m) {
      var k = m.from + '_p2p';
      if (m.flow === 'out' || !m.from || self.names[k]) return;
      if (self.asked[k]) waits.push(self.asked[k]);
      else if (keys.indexOf(k) < 0) keys.push(k);
    });
    if (keys.length) {
      var asking = this.lookup(keys).then(function (found) { Object.assign(self.names, found || {}); });
      keys.forEach(function (k) { self.asked[k] = asking; });
      waits.push(asking);
    }
    return waits.length ? Promise.all(waits) : null;
  };

  // Runs fn once the messages' talkers have names, in the order of the calls;
  // at once when nothing waits.
  Conversation.prototype.inOrder = function (messages, fn) {
    var names = this.learnNames(messages), self = this;
    if (!names && !this.queue) { fn(); return; }
    var next = (this.queue || Promise.resolve()).then(function () { return names; }).then(fn);
    this.queue = next;
    next.then(function () { if (self.queue === next) self.queue = null; });
  };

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
      el('button', {class: 'pictureBtn', title: Q.t('sendPicture', '发送图片'), onclick: function () { self.pickPictures(); }},
        [Q.icon('image')]),
      el('button', {class: 'captureBtn', title: Q.t('captureScreen', '截图'), onclick: function () { self.capture(); }},
        [Q.icon('scissors')]),
      this.recordBtn,
      el('button', {title: Q.t('history', '消息记录'), onclick: function () { Q.call('openUrl', {url: 'local://chatLog/' + self.key}); }}, [Q.icon('clock')])
    ]);
    this.sendBtn = el('button', {class: 'primary', text: Q.t('send', '发送'), onclick: function () { self.sendText(); }});
    this.tray = el('div', {class: 'attachments hidden'});
    this.attachments = [];
    var composer = el('div', {class: 'composer'}, [tools, this.tray, this.input,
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

  // Resolves once the page asked for (or the one on its way) is shown. The
  // first page may already be on its way (`reply`, asked with the page).
  Conversation.prototype.loadHistory = function (reply) {
    var self = this;
    if (this.loading) return this.loading;
    if (this.oldest === null) return Promise.resolve();
    var list;
    this.loading = (reply || Q.call('getHistory', {key: this.key, msgId: this.oldest})).then(function (r) {
      list = (r.data && r.data.data) || [];
      return self.learnNames(list);
    }).then(function () {
      self.loading = null;
      if (!list.length) { self.oldest = null; return; }
      var before = self.list.scrollHeight;
      var first = self.list.firstChild;
      var initial = self.oldest === '0';
      list.forEach(function (m) { self.list.insertBefore(self.bubble(m), first); });
      self.oldest = list[0].id;
      // The first page shows the newest messages; older pages keep what was in view.
      if (initial) self.list.scrollTop = self.list.scrollHeight;
      else self.list.scrollTop += self.list.scrollHeight - before;
      // Opening a conversation reads it: the newest message is the read mark.
      var newest = list[list.length - 1];
      if (initial && newest.flow !== 'out') self.markRead(newest.id);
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
    this.settle();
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
        return this.picture(m);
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
        return linked(c.text !== undefined ? c.text : (c.ubbText || ''));
    }
  };

  // A received picture is fetched when it is shown; until it is here, and when
  // it could not be fetched, the bubble holds a placeholder, the second one
  // offering to try again.
  Conversation.prototype.picture = function (m) {
    var c = m.content || {};
    var self = this;
    var here = c.isDownload && c.url && c.url.indexOf(PLACEHOLDER) < 0;
    if (here) {
      var img = el('img', {class: 'picture', src: c.url, alt: c.name || '',
        onclick: function () { Q.call('previewImage', {current: c.url}); }});
      img.addEventListener('error', function () { img.replaceWith(self.placeholder(m, true)); }, {once: true});
      return img;
    }
    var box = this.placeholder(m, false);
    if (m.flow !== 'out' && m.id && m.id !== '0') this.fetchPicture(m, box);
    return box;
  };

  Conversation.prototype.placeholder = function (m, failed) {
    var self = this;
    var box = el('div', {class: 'picture placeholder' + (failed ? ' failed' : ''),
      title: failed ? Q.t('pictureRetry', '图片加载失败，点击重试') : Q.t('pictureLoading', '图片加载中…')},
      [Q.icon('image', 32), el('span', {text: failed ? Q.t('pictureRetry', '图片加载失败，点击重试') : ''})]);
    box.addEventListener('click', function () {
      if (box.classList.contains('failed')) self.fetchPicture(m, box);
    });
    return box;
  };

  Conversation.prototype.fetchPicture = function (m, box) {
    box.classList.remove('failed');
    box.lastChild.textContent = '';
    Q.call('downloadFile', {clientId: newClientId(), msgId: m.id, sessionId: this.id, scene: this.scene,
      talkerId: m.from, type: 'image', content: m.content}).then(function (r) {
      // Success arrives as "updateMsgContent", which puts the picture in.
      if (r.status === 1) return;
      box.classList.add('failed');
      box.title = Q.t('pictureRetry', '图片加载失败，点击重试');
      box.lastChild.textContent = box.title;
    });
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
    var self = this;
    node.addEventListener('contextmenu', function (e) {
      e.preventDefault();
      self.showMenu(e.clientX, e.clientY, self.menuEntries(node));
    });
    return node;
  };

  // What a right click on a message offers: copying it; opening and saving a
  // file or picture that is here; recalling an own message that the server
  // knows (the server decides whether it is still within its rule).
  Conversation.prototype.menuEntries = function (node) {
    var m = node.message, c = m.content || {}, self = this;
    var entries = [];
    var here = c.url && (c.isDownload || m.flow === 'out') && c.url.indexOf(PLACEHOLDER) < 0;
    if (m.type === 'image' || m.type === 'file') {
      if (here) {
        entries.push([Q.t('copy', '复制'), function () { Q.call('copyToClipboard', {data: {type: m.type, content: c}}); }]);
        entries.push([Q.t('open', '打开'), function () {
          self.report(m.type === 'image' ? Q.call('previewImage', {current: c.url}) : Q.call('previewFile', {url: c.url}));
        }]);
      }
      entries.push([Q.t('saveAs', '另存为'), function () { self.saveAs(m); }]);
    } else if (m.type !== 'audio') {
      entries.push([Q.t('copy', '复制'), function () { copyText(node.querySelector('.bubble').textContent); }]);
    }
    if (m.flow === 'out' && m.id && m.id !== '0') {
      entries.push([Q.t('recall', '撤回'), function () { self.recall(node); }]);
    }
    return entries;
  };

  Conversation.prototype.showMenu = function (x, y, entries) {
    closeMenus();
    if (!entries.length) return;
    var box = el('div', {class: 'menu msgmenu'}, entries.map(function (e) {
      return el('div', {text: e[0], onclick: function () { box.remove(); e[1](); }});
    }));
    document.body.appendChild(box);
    // Kept inside the window: a menu near the right or bottom edge opens leftward or upward.
    box.style.left = Math.max(0, Math.min(x, window.innerWidth - box.offsetWidth - 4)) + 'px';
    box.style.top = Math.max(0, Math.min(y, window.innerHeight - box.offsetHeight - 4)) + 'px';
    setTimeout(function () { document.addEventListener('click', closeMenus, {once: true}); });
  };

  Conversation.prototype.saveAs = function (m) {
    var c = m.content || {}, self = this;
    Q.call('saveAs', {url: c.url || '', type: m.type, name: c.showName || c.name || '', isFloder: c.ext === 'KXFolderzip'})
      .then(function (r) {
        if (r.status !== 1) { self.toast(r.msg || Q.t('saveAsFail', '另存为失败')); return; }
        // Not here yet: it is fetched straight to the place the user chose.
        if (typeof r.data === 'string' && r.data) {
          Q.call('downloadFile', {clientId: newClientId(), msgId: m.id, sessionId: self.id, scene: self.scene,
            talkerId: m.from, type: m.type, content: c, path: r.data});
        }
      });
  };

  // Recalling asks first; a refusal shows the server's words.
  Conversation.prototype.recall = function (node) {
    var m = node.message, self = this;
    this.confirm(Q.t('recallConfirm', '确定撤回这条消息吗？'), Q.t('recall', '撤回')).then(function (yes) {
      if (!yes) return;
      Q.call('revokeMsg', {to: self.id, scene: self.scene, type: m.type, msgId: m.id}).then(function (r) {
        if (r.status === 1) {
          node.replaceWith(el('div', {class: 'sysmsg', 'data-recalled': m.id, text: Q.t('recallSelf', '你撤回了一条消息')}));
        } else {
          self.toast(Q.t('recallFail', '撤回失败') + (r.msg ? '：' + r.msg : ''));
        }
      });
    });
  };

  // A question in the page: resolves true on the confirming button.
  Conversation.prototype.confirm = function (question, okText) {
    var self = this;
    return new Promise(function (resolve) {
      var done = function (answer) { box.remove(); resolve(answer); };
      var box = el('div', {class: 'dialog-back'}, [el('div', {class: 'dialog', role: 'dialog'}, [
        el('div', {class: 'question', text: question}),
        el('div', {class: 'buttons'}, [
          el('button', {class: 'ghost cancel', text: Q.t('cancel', '取消'), onclick: function () { done(false); }}),
          el('button', {class: 'primary ok', text: okText, onclick: function () { done(true); }})])])]);
      self.root.appendChild(box);
      box.querySelector('.ok').focus();
    });
  };

  // A short note over the conversation that goes by itself.
  Conversation.prototype.toast = function (text) {
    var note = el('div', {class: 'toast', role: 'alert', text: text});
    this.root.appendChild(note);
    setTimeout(function () { note.remove(); }, 4000);
  };

  Conversation.prototype.report = function (call) {
    var self = this;
    call.then(function (r) { if (r.status !== 1 && r.msg) self.toast(r.msg); });
  };

  Conversation.prototype.append = function (m) {
    this.settle();
    var node = this.bubble(m);
    this.list.appendChild(node);
    this.scrollToEnd();
    return node;
  };

  // Received messages wait for the next frame and go into the list together,
  // at most FRAME_BUBBLES a frame so a burst is laid out over several frames;
  // whatever reads or changes the list puts them all in first, so the list is
  // always in the order the messages came. A bubble is built when it goes in.
  //
  // The list holds at most LIST_MOST entries: every frame lays out the whole
  // list, so a burst of thousands would make each frame slower than the last.
  // The oldest make room (those of a burst that would go at once are never
  // built) and come back from the history pages when the user scrolls up.
  var FRAME_BUBBLES = 40, LIST_MOST = 500;
  Conversation.prototype.receive = function (m) {
    var self = this;
    if (!this.incoming) this.incoming = [];
    if (!this.settleSoon) this.settleSoon = Q.perFrame(function () { self.settle(FRAME_BUBBLES); });
    this.incoming.push(m);
    this.settleSoon();
  };

  Conversation.prototype.settle = function (most) {
    if (!this.incoming) return;
    this.makeRoom();
    var batch = most ? this.incoming.splice(0, most) : this.incoming.splice(0);
    if (!this.incoming.length) this.incoming = null;
    var fragment = document.createDocumentFragment(), self = this;
    batch.forEach(function (m) { fragment.appendChild(self.bubble(m)); });
    this.list.appendChild(fragment);
    this.scrollToEnd();
    if (this.incoming) this.settleSoon();
  };

  function storedId(node) {
    var id = node.dataset.id;
    return id && id !== '0' ? id : null;
  }

  // The list starts again at a stored message, the one the next history page
  // is read before. Not while a page is on its way: it goes above the first entry.
  Conversation.prototype.makeRoom = function () {
    var nodes = this.list.children;
    var excess = nodes.length + this.incoming.length - LIST_MOST;
    if (excess <= 0 || this.loading) return;
    var cut = Math.min(excess, nodes.length);
    while (cut < nodes.length && !storedId(nodes[cut])) cut++;
    if (cut < nodes.length) {
      this.oldest = storedId(nodes[cut]);
    } else {
      this.incoming.splice(0, Math.max(0, excess - nodes.length));
      this.oldest = String(this.incoming[0].id);
    }
    if (cut === nodes.length) {
      this.list.textContent = '';
    } else if (cut) {
      var gone = document.createRange();
      gone.setStartBefore(nodes[0]);
      gone.setEndAfter(nodes[cut - 1]);
      gone.deleteContents();
    }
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
      if (self.onRead) self.onRead();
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

  // The text, then every picture and file waiting in the composer, each its own message.
  Conversation.prototype.sendText = function () {
    var text = this.input.value, self = this;
    var waiting = this.attachments;
    if (!text.trim() && !waiting.length) return;
    this.input.value = '';
    this.attachments = [];
    this.showAttachments();
    if (text.trim()) this.send('text', {text: text});
    waiting.forEach(function (a) { self.send(a.type, a.content); });
  };

  // Pictures and files put into the composer (pasted, captured, picked) wait
  // there, each removable, until the message is sent.
  Conversation.prototype.attach = function (type, content) {
    this.attachments.push({type: type, content: content});
    this.showAttachments();
    this.input.focus();
  };

  Conversation.prototype.showAttachments = function () {
    var self = this;
    this.tray.textContent = '';
    this.tray.classList.toggle('hidden', !this.attachments.length);
    this.attachments.forEach(function (a, i) {
      var remove = el('button', {class: 'remove', title: Q.t('remove', '移除'), text: '×', onclick: function () {
        self.attachments.splice(i, 1);
        self.showAttachments();
      }});
      var look = a.type === 'image' ? el('img', {src: a.content.url, alt: ''})
        : el('span', {class: 'ellipsis', text: a.content.showName || a.content.name || ''});
      self.tray.appendChild(el('div', {class: 'attachment ' + a.type}, [look, remove]));
    });
  };

  // The window's paste: {type, content} as the clipboard gave it.
  Conversation.prototype.onPaste = function (d) {
    var self = this;
    if (!d) return;
    if (d.type === 'image') this.attach('image', d.content);
    else if (d.type === 'file') (d.content || []).forEach(function (f) { self.attach('file', f); });
    else if (d.type === 'text' && typeof d.content === 'string') this.input.setRangeText(d.content,
      this.input.selectionStart, this.input.selectionEnd, 'end');
  };

  // A finished capture: {"url"} from the hot key, {"status","data":{"url"}} from the button.
  Conversation.prototype.onCapture = function (d) {
    var url = d && (d.url || (d.data && d.data.url));
    if (url) this.attach('image', {url: url, isDownload: true});
  };

  Conversation.prototype.capture = function () {
    var self = this;
    // A cancelled capture gets no answer at all.
    Q.call('captureScreen').then(function (r) { if (r.status === 1) self.onCapture(r); });
  };

  Conversation.prototype.pickPictures = function () {
    var self = this;
    Q.call('selectFile').then(function (r) {
      if (r.status !== 1) return;
      (r.data || []).forEach(function (f) {
        if (PICTURE.test(f.ext || '')) self.attach('image', {url: 'file://' + f.url, isDownload: true, name: f.name});
        else self.attach('file', f);
      });
    });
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
    this.settle();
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
    this.settle();
    var shown = Array.prototype.map.call(this.list.querySelectorAll('[data-id]'), function (n) { return n.dataset.id; })
      .filter(function (id) { return id && id !== '0'; });
    var newest = shown.reduce(function (a, b) { return idLess(a, b) ? b : a; }, '0');
    var self = this;
    var fresh = messages.filter(function (m) { return idLess(newest, String(m.id)) && shown.indexOf(String(m.id)) < 0; })
      .sort(function (a, b) { return idLess(String(a.id), String(b.id)) ? -1 : 1; });
    this.inOrder(fresh, function () { fresh.forEach(function (m) { self.append(m); }); });
  };

  Conversation.prototype.onReceiveMsg = function (m) {
    if (sessionOf(m) !== this.key) return false;
    var self = this;
    this.inOrder([m], function () {
      self.receive(m);
      self.markRead(m.id);
    });
    return true;
  };

  // A transfer ended: {sessionId, scene, msgId, content}, msgId being the
  // client id of an upload or the message id of a download.
  Conversation.prototype.updateMsgContent = function (u) {
    this.settle();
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

  Conversation.prototype.ownsSession = function (d) {
    return !!d && String(d.sessionId) + '_' + (d.scene || 'p2p') === this.key;
  };

  Conversation.prototype.shown = function (id) {
    this.settle();
    return this.list.querySelector('[data-id="' + CSS.escape(String(id)) + '"]');
  };

  // {sessionId, scene, msgId, content}: the message gives way to the recall notice.
  Conversation.prototype.onRecallMsg = function (d) {
    if (!this.ownsSession(d)) return;
    var node = this.shown(d.msgId);
    var c = d.content || {};
    if (node) node.replaceWith(el('div', {class: 'sysmsg', 'data-recalled': String(d.msgId),
      text: c.text || c.ubbText || Q.t('recallMessage', '撤回了一条消息')}));
  };

  // {sessionId, scene, msgId: [ids]}: the messages are gone.
  Conversation.prototype.onDeleteMsg = function (d) {
    if (!this.ownsSession(d)) return;
    var self = this;
    (d.msgId || []).forEach(function (id) {
      var node = self.shown(id);
      if (node) node.remove();
    });
  };

  Conversation.prototype.onShakeWnd = function (d) {
    if (!this.ownsSession(d)) return;
    this.notice(this.name(d.sessionId) + ' ' + Q.t('receiveFlash', '发送了一个窗口抖动'));
    var root = this.root;
    root.classList.remove('shaking');
    void root.offsetWidth;
    root.classList.add('shaking');
  };

  Conversation.prototype.sendFiles = function (files) {
    var self = this;
    (files || []).forEach(function (f) { self.send('file', f); });
  };

  // The events every page that shows a conversation passes to it.
  Conversation.route = function (current) {
    var to = function (method) {
      return function (d) { var c = current(); if (c) c[method](d); };
    };
    Q.on('onPaste', to('onPaste'));
    Q.on('onScreenShotByKeyboard', to('onCapture'));
    Q.on('onRecallMsg', to('onRecallMsg'));
    Q.on('onDeleteMsg', to('onDeleteMsg'));
    Q.on('onShakeWnd', to('onShakeWnd'));
  };

  window.Conversation = Conversation;
  window.Conversation.sessionOf = sessionOf;
})();
