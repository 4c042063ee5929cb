#!/usr/bin/python3
"""A simulated message server for the long link, for tests and development.

It speaks the long-link protocol: 16-byte big-endian headers (total length,
version, reserved, constant 3, command id, 16-bit sequence, reserved) and
protobuf bodies from the schemas in src/proto, which it compiles with protoc
into a temporary folder at start. The key exchange (command 2000) agrees an
AES-256-GCM key per connection with ECDH on P-256 (the raw X coordinate of the
shared point); from then on every body but those of 2000 and 2005 travels
enciphered with the IV and additional data of the deployment's keys file.

It listens on 127.0.0.1 on a port it picks (or --port) and prints
"port N" on its first line. Commands arrive one per line on standard input;
every command is answered by zero or more lines starting with "| " and then
one line starting with "ok" or "err". End of input stops the server, unless
--serve is given (then it runs until it is killed).

Commands (CMD, SEQ and numbers in decimal, HEX bytes in hex, "-" for none):
  answer CMD echo|none|empty|HEX [as=CMD2] [cipher=no]
                                            how to answer requests of CMD (cipher=no:
                                            the body as given, not enciphered)
  push CMD HEX                              a push (sequence 0) to every link
  frame CMD SEQ HEX [version=V] [total=T]   one frame, fields as given
  raw HEX                                   bytes as they are
  greet HEX                                 bytes every new link gets at once
  flood CMD N [size=BYTES]                  N pushes of BYTES each, sent from a
                                            thread as fast as the client reads
  wait-flood N TIMEOUT_MS                   until N pushes of the flood were sent
  hold / flush [split=N]                    gather outgoing bytes, then send them
                                            at once or in N-byte writes
  drop                                      close every link
  blackhole on|off                          current links: read, answer nothing
  delay MS                                  answers wait MS milliseconds
  frames [CMD]                              frames received: "| t conn cmd seq
                                            length ok|plain|undecipherable hex"
  clear-frames
  wait-frames CMD N TIMEOUT_MS              until N frames of CMD were received
  wait-connections N TIMEOUT_MS             until N links were accepted in all
  wait-open N TIMEOUT_MS                    until exactly N links are open
  connections                               "ok ACCEPTED OPEN"
  restart MS                                goes away as a restarted server does: the listener
                                            and every link close, the port refuses for MS
                                            milliseconds, then listens again; what the server
                                            stored stays
  quit

With --protocol the server also answers the protocol itself wherever no
"answer" is set: login (2002) checked against the web sessions of --session
and of the OA simulator's /__sessions (--oa), the login address (2005, this
server unless "loginaddr" says otherwise), group list and group information
(--group), push synchronisation (2108, 2118) from per-user mailboxes with read
marks and unread counts, history (2109, exactly COUNT when more exist),
sending (2100: id, acknowledgement 2101, delivery as 2100 pushes, deduplicated
by client id), and every send-only request (2103, 2104, 2107, 2115, 2116,
2117, 2120) recorded and fanned out as its push. Commands of that mode:
  refuse-login on|off                       refuse every login
  loginaddr TYPE IP|- PORT | default        the answer to 2005
  push-to UID CMD HEX|-                     a push, enciphered, to one user's links
  send FROM KEY TEXT [type=T]               a message FROM sent in KEY (as FROM sees it),
                                            of message type T (default 1, text)
  mail UID KEY N                            N messages from KEY's peer into UID's mailbox
  order oldest-first|newest-first           message order of synchronisation answers
  sync news|since-mark                      which sessions a push synchronisation answers
                                            (default news, or --sync): news = the sessions
                                            with messages since the mark that no link of
                                            the user received as a push; since-mark = every
                                            session with a message stored since the mark
  users                                     "ok UID..." of the logged-in links
  history-size UID KEY                      "ok N" stored messages of UID's view of KEY
  history-last UID KEY                      "ok ID TYPE TEXT" of the newest message of UID's view of KEY
  recall UID KEY MSGID [talker=T]           message MSGID of KEY (as UID sees it) withdrawn by T
                                            (default the peer of a p2p KEY): pushed to UID (2107);
                                            "ok N": the links of UID the push went to
  delete UID KEY MSGID...                   messages of KEY deleted on the server: pushed to UID (2112);
                                            "ok N" as for recall
  group GID NAME UID,UID...                 a group and its members (the first is the creator), as --group
  group-option UID KEY add|upd|del          tells UID's links that the group KEY was added, changed or
                                            dissolved (push 2210); the client then asks for its information
  burst FROM KEY N                          N text messages FROM sent in KEY, stored as "send" stores
                                            them and pushed to the other members' links all at once from
                                            a thread: "ok FIRST_ID LAST_ID"
  wait-burst TIMEOUT_MS                     until the last burst was written to the links
  redeliver on|off                          keep every one-to-one message pushed to a user until the user
                                            acknowledges it (2103), and push what is kept again, oldest
                                            first, to the user's next login (a server that resends what a
                                            client may have lost); off forgets what is kept
  unacked UID                               "ok N": messages kept for UID without acknowledgement
  ledger UID PATH                           writes UID's view to PATH as one JSON object: "messages", every
                                            message delivered to or sent by UID and not withdrawn, as
                                            [KEY, ID, TALKER, TYPE, TEXT]; "unread", the count of every
                                            session; "newest", every session's newest message id
"""

import argparse
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))

HEADER = struct.Struct(">IHHHHHH")
MAX_PACKET = 0x100000
VERSION = 1
CMD_SECRET = 2000
CMD_LOGIN_ADDR = 2005
CMD_HEARTBEAT = 1793
PLAIN_COMMANDS = {CMD_SECRET, CMD_LOGIN_ADDR, CMD_HEARTBEAT}
# Answers are named by their own command id where the protocol has one.
ANSWER_COMMAND = {2000: 2001, 2002: 2003, 2100: 2101, 2109: 2110, 2205: 2206, 2207: 2208}
KIND_WORDS = {1: "p2p", 2: "imgroup", 3: "lsgroup", 4: "dpgroup"}
WORD_KINDS = {w: k for k, w in KIND_WORDS.items()}


def log(text):
    print("msg_server: " + text, file=sys.stderr, flush=True)


def compile_schemas(proto_dir):
    out = tempfile.mkdtemp(prefix="msgsim-pb-")
    files = sorted(f for f in os.listdir(proto_dir) if f.endswith(".proto"))
    subprocess.run(["protoc", "-I", proto_dir, "--python_out=" + out] + files, check=True)
    sys.path.insert(0, out)
    import importlib
    modules = {name: importlib.import_module(name + "_pb2")
               for name in ("login", "group", "msg", "syn", "sms")}
    # Everything is imported: the folder goes now, as a killed server never cleans up.
    sys.path.remove(out)
    shutil.rmtree(out, ignore_errors=True)
    return modules


def read_keys(path):
    """The long link's AES-GCM IV and additional data, from the keys file."""
    with open(path, encoding="utf-8") as f:
        keys = json.load(f)
    iv, aad = bytes.fromhex(keys["gcmIv"]), bytes.fromhex(keys["gcmAad"])
    if len(iv) != 12 or len(aad) != 16:
        raise ValueError("keys file %s: gcmIv must be 12 bytes and gcmAad 16" % path)
    return iv, aad


def default_keys_path():
    env = os.environ.get("QUORVEL_KEYS_FILE")
    if env:
        return env
    for candidate in (os.path.join(REPO, "build", "bin", "quorvel-keys.json"),
                      os.path.join(REPO, "src", "crypto", "quorvel-keys.json")):
        if os.path.exists(candidate):
            return candidate
    return None


def frame(cmd, seq, body, version=VERSION, total=None):
    if total is None:
        total = len(body) + HEADER.size
    return HEADER.pack(total & 0xFFFFFFFF, version, 0, 3, cmd & 0xFFFF, seq & 0xFFFF, 0) + body


class Link:
    def __init__(self, server, sock, number):
        self.server = server
        self.sock = sock
        self.number = number
        self.key = None
        self.blackholed = False
        self.uid = None  # set by a successful login
        self.send_lock = threading.Lock()
        self.open = True

    def send(self, data):
        with self.send_lock:
            if not self.open:
                return
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def send_in_pieces(self, data, size):
        for at in range(0, len(data), size):
            self.send(data[at:at + size])
            time.sleep(0.002)  # separate writes, so the client reads them apart

    def close(self):
        # Shut down before taking the lock: a send blocked on a client that
        # stopped reading holds it, and fails at once once the socket is down.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        with self.send_lock:
            if self.open:
                self.open = False
                self.sock.close()

    def encipher(self, plain, cmd):
        if self.key is None or cmd in PLAIN_COMMANDS or not plain:
            return plain
        return AESGCM(self.key).encrypt(self.server.iv, plain, self.server.aad)

    def decipher(self, body, cmd):
        """(plain bytes or None, how): how is ok, plain or undecipherable."""
        if self.key is None or cmd in PLAIN_COMMANDS or not body:
            return body, "plain"
        try:
            return AESGCM(self.key).decrypt(self.server.iv, body, self.server.aad), "ok"
        except (InvalidTag, ValueError):
            return None, "undecipherable"

    def run(self):
        pending = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                pending += chunk
                while len(pending) >= HEADER.size:
                    total, version, _, _, cmd, seq, _ = HEADER.unpack_from(pending)
                    if version != VERSION or total < HEADER.size or total > MAX_PACKET:
                        log("link %d: bad stream (version %d, length %d)" % (self.number, version, total))
                        return
                    if len(pending) < total:
                        break
                    body, pending = pending[HEADER.size:total], pending[total:]
                    self.on_frame(cmd, seq, body)
        except OSError:
            pass
        finally:
            self.close()
            self.server.link_closed(self)

    def on_frame(self, cmd, seq, body):
        plain, how = self.decipher(body, cmd)
        self.server.record(self, cmd, seq, len(body), plain, how)
        if self.blackholed:
            return
        if cmd == CMD_SECRET and cmd not in self.server.answers:
            self.answer_later(lambda: self.key_exchange(seq, plain))
            return
        mode = self.server.answers.get(cmd)
        if mode is None and self.server.protocol is not None and cmd != CMD_HEARTBEAT:
            if how == "undecipherable":
                return
            self.answer_later(lambda: self.server.protocol.on_request(self, cmd, seq, plain or b""))
            return
        if mode is None:
            if cmd != CMD_HEARTBEAT:
                return
            mode = ("empty", CMD_HEARTBEAT)
        how_to, answer_cmd = mode[0], mode[1]
        bare = len(mode) > 2 and mode[2]
        if how_to == "none":
            return
        if how_to == "echo":
            reply = plain if plain is not None else b""
        elif how_to == "empty":
            reply = b""
        else:
            reply = bytes.fromhex(how_to)
        body = reply if bare else self.encipher(reply, answer_cmd)
        self.answer_later(lambda: self.send(frame(answer_cmd, seq, body)))

    def answer_later(self, action):
        delay = self.server.delay_ms
        if delay > 0:
            threading.Timer(delay / 1000.0, action).start()
        else:
            action()

    def key_exchange(self, seq, plain):
        pb = self.server.login_pb2
        req = pb.SecretReq()
        rsp = pb.SecretRsp()
        try:
            req.ParseFromString(plain or b"")
            peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), req.pubkey)
            own = ec.generate_private_key(ec.SECP256R1())
            self.key = own.exchange(ec.ECDH(), peer)  # the raw X coordinate, 32 bytes
            rsp.pubkey = own.public_key().public_bytes(serialization.Encoding.X962,
                                                       serialization.PublicFormat.CompressedPoint)
            rsp.status = 1  # SST_SUCCEED
            log("link %d: key exchange with %r" % (self.number, req.name))
        except Exception as e:  # a key the curve refuses, a body that is no SecretReq
            log("link %d: key exchange failed: %s" % (self.number, e))
            rsp.status = 0  # SST_FAILURE
        self.send(frame(ANSWER_COMMAND[CMD_SECRET], seq, rsp.SerializeToString()))


def session_key(kind, ident):
    return "%d_%s" % (ident, KIND_WORDS[kind])


def parse_key(key):
    """(kind, id) of a session key, or None."""
    try:
        text = key.decode("utf-8") if isinstance(key, bytes) else key
        ident, word = text.split("_", 1)
        ident = int(ident)
    except (ValueError, UnicodeDecodeError):
        return None
    if word not in WORD_KINDS or ident <= 0:
        return None
    return WORD_KINDS[word], ident


class Protocol:
    """The message server's own behaviour: login checked against the OA
    server's sessions, the group list, per-user mailboxes for the push
    synchronisation (with read marks and unread counts), history, sending
    with acknowledgement and delivery, and every send-only request fanned out
    as its push. Answers carry the answer command ids where the protocol has
    them."""

    COMMANDS = {"refuse-login", "loginaddr", "push-to", "send", "mail", "order", "sync", "users", "history-size",
                "history-last", "recall", "delete", "group", "group-option", "burst", "wait-burst", "redeliver",
                "unacked", "ledger"}
    GROUP_OPTIONS = {"add": 0, "upd": 1, "del": 2}
    SYN_PUSH = {2108, 2118}

    def __init__(self, server, args):
        self.server = server
        self.pb = server.pb
        self.oa = args.oa
        self.sessions = {}
        for item in args.session:
            sid, uid = item.split("=", 1)
            self.sessions[sid] = int(uid)
        self.groups = {}
        for item in args.group:
            gid, name, members = item.split(":", 2)
            self.groups[int(gid)] = (name, [int(u) for u in members.split(",") if u])
        self.lock = threading.RLock()
        self.next_id = (int(time.time()) << 22) | 1
        # uid -> list of (stored at, session key as the user sees it, Msg bytes, pushed to a link of uid)
        self.mailbox = {}
        self.history = {}   # (uid, key) -> {msg id: Msg bytes}
        self.read = {}      # (uid, key) -> {reader uid: highest read id}
        self.unread = {}    # (uid, key) -> count
        self.sent = {}      # (uid, client id) -> (msg id, time)
        self.refuse = False
        self.login_addr = None  # (type, ip, port); default: this server
        self.newest_first = False
        self.news_only = args.sync == "news"
        self.echo_user = args.echo_user
        self.redeliver = False
        self.unacked = {}   # uid -> {msg id: (session key as uid sees it, Msg bytes)}, while redeliver is on
        self.burst_done = threading.Event()
        self.burst_done.set()
        self.withdrawn = set()  # (uid, msg id) recalled or deleted on the server

    # ---- helpers ----
    def issued_sessions(self):
        issued = dict(self.sessions)
        if self.oa:
            try:
                with urllib.request.urlopen(self.oa.rstrip("/") + "/__sessions", timeout=5) as r:
                    issued.update({k: int(v) for k, v in json.loads(r.read().decode("utf-8")).items()})
            except (OSError, ValueError) as e:
                log("OA sessions not read: %s" % e)
        return issued

    def links_of(self, uid):
        return [link for link in self.server.open_links() if link.uid == uid]

    def push_to(self, uid, cmd, message):
        body = message.SerializeToString() if not isinstance(message, bytes) else message
        for link in self.links_of(uid):
            link.send(frame(cmd, 0, link.encipher(body, cmd)))

    def answer(self, link, cmd, seq, message):
        body = message.SerializeToString()
        link.send(frame(cmd, seq, link.encipher(body, cmd)))

    def views(self, sender, kind, ident):
        """[(member uid, the session key as that member sees it)] of a conversation, sender included."""
        if kind == 1:
            return [(sender, session_key(1, ident)), (ident, session_key(1, sender))]
        members = self.groups.get(ident, ("", []))[1]
        return [(m, session_key(kind, ident)) for m in sorted(set(members) | {sender})]

    def deliver(self, sender, kind, ident, text, mtype, ref_id=0, push_cmd=2100, ack_push=True):
        """Stores a new message for every member and pushes it to the others. Answers (id, time)."""
        msg_pb = self.pb["msg"]
        with self.lock:
            msg_id = self.next_id
            self.next_id += 1
        now = int(time.time())
        m = msg_pb.Msg(talker_id=sender, id=msg_id, time=now, text=text, type=mtype, ref_id=ref_id)
        raw = m.SerializeToString()
        for member, key in self.views(sender, kind, ident):
            pushed = bool(self.links_of(member))  # the push below reaches the user now
            with self.lock:
                self.store_for(member, sender, key, msg_id, raw, now, pushed, push_cmd == 2100)
            if member != sender:
                self.push_to(member, push_cmd, msg_pb.MsgRecv(session=key.encode(), msg=m))
        if kind == 1 and ident == self.echo_user and sender != ident and push_cmd == 2100 \
                and not self.links_of(ident):
            # The demo peer answers while nobody has signed in as it.
            threading.Timer(0.3, self.deliver, (ident, 1, sender, b"echo: " + text, 1)).start()
        return msg_id, now

    def store_for(self, member, sender, key, msg_id, raw, now, pushed, new_message=True):
        """Keeps a message in the member's history (and mailbox, when it is news to them); under the lock."""
        self.history.setdefault((member, key), {})[msg_id] = raw
        if member == sender or not new_message:
            return
        self.mailbox.setdefault(member, []).append((now, key, raw, pushed))
        self.unread[(member, key)] = self.unread.get((member, key), 0) + 1
        if self.redeliver and key.endswith("_p2p"):
            self.unacked.setdefault(member, {})[msg_id] = (key, raw)

    def burst(self, sender, kind, ident, count):
        """Stores `count` messages and pushes them, prepared beforehand, in one go. Answers (first, last id)."""
        msg_pb = self.pb["msg"]
        now = int(time.time())
        with self.lock:
            first = self.next_id
            self.next_id += count
        pushes = {}  # member -> [(key, Msg)]
        with self.lock:
            for n in range(count):
                m = msg_pb.Msg(talker_id=sender, id=first + n, time=now, text=("burst %d" % n).encode(), type=1)
                raw = m.SerializeToString()
                for member, key in self.views(sender, kind, ident):
                    self.store_for(member, sender, key, m.id, raw, now, bool(self.links_of(member)))
                    if member != sender:
                        pushes.setdefault(member, []).append(msg_pb.MsgRecv(session=key.encode(), msg=m))
        frames = [(link, b"".join(frame(2100, 0, link.encipher(p.SerializeToString(), 2100)) for p in items))
                  for member, items in pushes.items() for link in self.links_of(member)]
        self.burst_done.clear()

        def write():
            for link, data in frames:
                link.send(data)
            self.burst_done.set()
        threading.Thread(target=write, daemon=True).start()
        return first, first + count - 1

    def redeliver_to(self, link):
        with self.lock:
            kept = sorted(self.unacked.get(link.uid, {}).items())
        msg_pb = self.pb["msg"]
        for msg_id, (key, raw) in kept:
            push = msg_pb.MsgRecv(session=key.encode(), msg=msg_pb.Msg.FromString(raw))
            link.send(frame(2100, 0, link.encipher(push.SerializeToString(), 2100)))
        if kept:
            log("link %d: %d unacknowledged messages pushed again" % (link.number, len(kept)))

    # ---- requests ----
    def on_request(self, link, cmd, seq, plain):
        pb = self.pb
        try:
            if cmd == 2005:
                req = pb["login"].LoginAddrReq.FromString(plain)
                kind, ip, port = self.login_addr or (0, "127.0.0.1", self.server.port)
                self.answer(link, 2005, seq, pb["login"].LoginAddrRsp(type=kind, ip=ip.encode(), port=port))
                log("link %d: login address asked for %r" % (link.number, req.ip))
                return
            if cmd == 2002:
                req = pb["login"].LoginReq.FromString(plain)
                sid = req.session_id.decode("utf-8", "replace")
                ok = not self.refuse and self.issued_sessions().get(sid) == req.uid and req.uid != 0
                if ok:
                    link.uid = req.uid
                    rsp = pb["login"].LoginRsp(type=1, uid=req.uid, auth=True)
                else:
                    rsp = pb["login"].LoginRsp(type=0, message="session invalid".encode())
                log("link %d: login of %d %s" % (link.number, req.uid, "accepted" if ok else "refused"))
                self.answer(link, 2003, seq, rsp)
                if ok:
                    self.redeliver_to(link)
                return
            if link.uid is None:
                log("link %d: command %d before login ignored" % (link.number, cmd))
                return
            uid = link.uid
            handler = getattr(self, "on_%d" % cmd, None)
            if cmd in self.SYN_PUSH:
                handler = self.on_syn_push
            if handler is None:
                log("link %d: command %d not part of the protocol" % (link.number, cmd))
                return
            handler(link, cmd, seq, plain, uid)
        except Exception as e:  # a body that is no such message: no answer, as a server would drop it
            log("link %d: command %d failed: %s" % (link.number, cmd, e))

    def on_2205(self, link, cmd, seq, plain, uid):
        g = self.pb["group"]
        rsp = g.ListRsp(user_id=uid)
        for gid, (name, members) in sorted(self.groups.items()):
            if uid in members:
                rsp.group_info.append(g.GroupInfo(session=session_key(2, gid).encode(), name=name.encode(),
                                                  creator_id=members[0], member=members))
        self.answer(link, 2206, seq, rsp)

    def on_2207(self, link, cmd, seq, plain, uid):
        g = self.pb["group"]
        key = parse_key(g.GroupReq.FromString(plain).session)
        info = g.GroupInfo()
        if key and key[1] in self.groups:
            name, members = self.groups[key[1]]
            info = g.GroupInfo(session=session_key(key[0], key[1]).encode(), name=name.encode(),
                               creator_id=members[0], member=members)
        self.answer(link, 2208, seq, info)

    def on_syn_push(self, link, cmd, seq, plain, uid):
        s = self.pb["syn"]
        req = s.PushReq.FromString(plain)
        by_key = {}
        with self.lock:
            for stored, key, raw, pushed in self.mailbox.get(uid, []):
                if stored >= req.time and not (pushed and self.news_only):
                    by_key.setdefault(key, []).append(raw)
            rsp = s.PushRsp(time=int(time.time()))
            for key, raws in sorted(by_key.items()):
                msgs = [self.pb["msg"].Msg.FromString(r) for r in raws]
                msgs.sort(key=lambda m: m.id, reverse=self.newest_first)
                marks = [s.Read(user_id=u, msg_id=i) for u, i in sorted(self.read.get((uid, key), {}).items())]
                rsp.session_list.append(s.Session(session=key.encode(), unread=self.unread.get((uid, key), 0),
                                                  max_read_list=marks, msg_list=msgs))
        self.answer(link, cmd, seq, rsp)

    def on_2109(self, link, cmd, seq, plain, uid):
        s = self.pb["syn"]
        req = s.SynReq.FromString(plain)
        key = req.session.decode("utf-8", "replace")
        with self.lock:
            stored = self.history.get((uid, key), {})
            ids = sorted(i for i in stored if req.msg_id == 0 or i < req.msg_id)
            if req.count:
                ids = ids[-req.count:]  # exactly count when more exist
            msgs = [self.pb["msg"].Msg.FromString(stored[i]) for i in ids]
            marks = [s.Read(user_id=u, msg_id=i) for u, i in sorted(self.read.get((uid, key), {}).items())]
        session = s.Session(session=req.session, unread=0, max_read_list=marks, msg_list=msgs)
        self.answer(link, 2110, seq, s.SynRsp(session=session, user_id=uid, handle=req.handle))

    def on_2100(self, link, cmd, seq, plain, uid):
        m = self.pb["msg"]
        req = m.MsgSend.FromString(plain)
        key = parse_key(req.session)
        if key is None:
            return
        with self.lock:
            known = self.sent.get((uid, req.client_id)) if req.client_id else None
        if known is None:
            known = self.deliver(uid, key[0], key[1], req.text, req.type, req.ref_id)
            if req.client_id:
                with self.lock:
                    self.sent[(uid, req.client_id)] = known
        self.answer(link, 2101, seq, m.MsgAck(msg_id=known[0], client_id=req.client_id, time=known[1]))

    def on_2117(self, link, cmd, seq, plain, uid):
        req = self.pb["msg"].MsgSend.FromString(plain)
        key = parse_key(req.session)
        if key:
            self.deliver(uid, key[0], key[1], req.text, req.type or 1, push_cmd=2117)

    def on_2116(self, link, cmd, seq, plain, uid):
        req = self.pb["msg"].MsgTransSend.FromString(plain)
        for raw_key in req.session:
            key = parse_key(raw_key)
            if key:
                self.deliver(uid, key[0], key[1], req.text, req.type)

    def fan_out(self, uid, raw_key, cmd, build):
        """Pushes build(session key as the member sees it) to every other member."""
        key = parse_key(raw_key)
        if key is None:
            return
        for member, view in self.views(uid, key[0], key[1]):
            if member != uid:
                self.push_to(member, cmd, build(view))

    def on_2104(self, link, cmd, seq, plain, uid):
        m = self.pb["msg"]
        req = m.MsgRead.FromString(plain)
        key = parse_key(req.session)
        if key is None:
            return
        for member, view in self.views(uid, key[0], key[1]):
            with self.lock:
                marks = self.read.setdefault((member, view), {})
                marks[uid] = max(marks.get(uid, 0), req.max_msg_id)
                if member == uid:
                    self.unread[(member, view)] = 0
        self.fan_out(uid, req.session, 2104,
                     lambda view: m.MsgRead(session=view.encode(), reader_id=uid, max_msg_id=req.max_msg_id))

    def on_2107(self, link, cmd, seq, plain, uid):
        m = self.pb["msg"]
        req = m.MsgRecall.FromString(plain)
        self.fan_out(uid, req.session, 2107, lambda view: m.MsgRecall(session=view.encode(), talker_id=uid,
                                                                       msg_id=req.msg_id, is_file=req.is_file))

    def on_2120(self, link, cmd, seq, plain, uid):
        m = self.pb["msg"]
        req = m.MsgFileRecv.FromString(plain)
        self.fan_out(uid, req.session, 2120, lambda view: m.MsgFileRecv(session=view.encode(), recv_id=uid,
                                                                         sender_id=req.sender_id, msg_id=req.msg_id))

    def on_2115(self, link, cmd, seq, plain, uid):
        req = self.pb["msg"].MsgShake.FromString(plain)
        self.push_to(req.to_id, 2115, self.pb["msg"].MsgShake(from_id=uid, to_id=req.to_id))

    def on_2103(self, link, cmd, seq, plain, uid):
        req = self.pb["msg"].MsgRsqAck.FromString(plain)
        log("link %d: %d received message %d of %d" % (link.number, uid, req.msg_id, req.user_id))
        with self.lock:
            self.unacked.get(uid, {}).pop(req.msg_id, None)

    def link_closed(self, link):
        pass

    # ---- long runs ----
    def withdraw(self, uid, ids):
        """A recalled or deleted message leaves the user's mailbox too: no later synchronisation brings it back."""
        gone = set(ids)
        msg = self.pb["msg"].Msg
        with self.lock:
            self.withdrawn.update((uid, i) for i in gone)
            box = self.mailbox.get(uid, [])
            box[:] = [e for e in box if msg.FromString(e[2]).id not in gone]

    def write_ledger(self, uid, path):
        msg = self.pb["msg"].Msg
        with self.lock:
            seen = {}
            for (owner, key), stored in self.history.items():
                if owner == uid:
                    seen.update({i: (key, raw) for i, raw in stored.items()})
            for _, key, raw, _ in self.mailbox.get(uid, []):
                seen.setdefault(msg.FromString(raw).id, (key, raw))
            messages = []
            for i, (key, raw) in sorted(seen.items()):
                if (uid, i) not in self.withdrawn:
                    m = msg.FromString(raw)
                    messages.append([key, i, m.talker_id, m.type, m.text.decode("utf-8", "replace")])
            unread = {key: n for (owner, key), n in self.unread.items() if owner == uid}
            newest = {key: max(stored) for (owner, key), stored in self.history.items() if owner == uid and stored}
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"messages": messages, "unread": unread, "newest": newest}, f, ensure_ascii=False)

    # ---- control ----
    def command(self, name, pos, opts):
        if name == "refuse-login":
            self.refuse = pos[0] == "on"
        elif name == "loginaddr":
            self.login_addr = None if pos[0] == "default" else (int(pos[0]), pos[1] if pos[1] != "-" else "",
                                                                 int(pos[2]))
        elif name == "push-to":
            body = b"" if len(pos) < 3 or pos[2] == "-" else bytes.fromhex(pos[2])
            self.push_to(int(pos[0]), int(pos[1]), body)
        elif name == "send":
            # send FROM KEY TEXT: a message FROM sent (the key as FROM sees it)
            key = parse_key(pos[1])
            if key is None:
                yield "err bad session key"
                return
            msg_id, _ = self.deliver(int(pos[0]), key[0], key[1], " ".join(pos[2:]).encode(),
                                     int(opts.get("type", 1)))
            yield "ok %d" % msg_id
            return
        elif name == "mail":
            # mail UID KEY N: N messages from the key's peer into UID's mailbox (and history)
            uid, key, count = int(pos[0]), pos[1], int(pos[2])
            parsed = parse_key(key)
            talker = parsed[1] if parsed and parsed[0] == 1 else uid + 1
            now = int(time.time())
            with self.lock:
                for n in range(count):
                    m = self.pb["msg"].Msg(talker_id=talker, id=self.next_id, time=now,
                                           text=("message %d" % n).encode(), type=1)
                    self.next_id += 1
                    raw = m.SerializeToString()
                    self.mailbox.setdefault(uid, []).append((now, key, raw, False))
                    self.history.setdefault((uid, key), {})[m.id] = raw
                self.unread[(uid, key)] = self.unread.get((uid, key), 0) + count
        elif name in ("recall", "delete"):
            uid, key = int(pos[0]), parse_key(pos[1])
            if key is None:
                yield "err bad session key"
                return
            ids = [int(i) for i in pos[2:]]
            with self.lock:
                stored = self.history.get((uid, pos[1]), {})
                for i in ids:
                    stored.pop(i, None)
            self.withdraw(uid, ids)
            m = self.pb["msg"]
            reached = len(self.links_of(uid))
            if name == "recall":
                talker = int(opts.get("talker", key[1] if key[0] == 1 else uid))
                self.push_to(uid, 2107, m.MsgRecall(session=pos[1].encode(), talker_id=talker, msg_id=ids[0]))
            else:
                self.push_to(uid, 2112, m.MsgDel(session_type=key[0], session_id=key[1], msg_id=ids))
            yield "ok %d" % reached
            return
        elif name == "order":
            self.newest_first = pos[0] == "newest-first"
        elif name == "sync":
            if pos[0] not in ("news", "since-mark"):
                yield "err sync news|since-mark"
                return
            self.news_only = pos[0] == "news"
        elif name == "group":
            with self.lock:
                self.groups[int(pos[0])] = (pos[1], [int(u) for u in pos[2].split(",") if u])
        elif name == "group-option":
            if pos[2] not in self.GROUP_OPTIONS or parse_key(pos[1]) is None:
                yield "err usage: group-option UID KEY add|upd|del"
                return
            option = self.pb["group"].OptionRsp(session=pos[1].encode(), option=self.GROUP_OPTIONS[pos[2]])
            self.push_to(int(pos[0]), 2210, option)
        elif name == "burst":
            key = parse_key(pos[1])
            if key is None:
                yield "err bad session key"
                return
            first, last = self.burst(int(pos[0]), key[0], key[1], int(pos[2]))
            yield "ok %d %d" % (first, last)
            return
        elif name == "wait-burst":
            if not self.burst_done.wait(int(pos[0]) / 1000.0):
                yield "err burst not written yet"
                return
        elif name == "redeliver":
            with self.lock:
                self.redeliver = pos[0] == "on"
                if not self.redeliver:
                    self.unacked.clear()
        elif name == "unacked":
            with self.lock:
                yield "ok %d" % len(self.unacked.get(int(pos[0]), {}))
            return
        elif name == "ledger":
            self.write_ledger(int(pos[0]), pos[1])
        elif name == "users":
            with self.lock:
                yield "ok " + " ".join(str(link.uid) for link in self.server.open_links() if link.uid)
            return
        elif name == "history-size":
            with self.lock:
                yield "ok %d" % len(self.history.get((int(pos[0]), pos[1]), {}))
            return
        elif name == "history-last":
            with self.lock:
                stored = self.history.get((int(pos[0]), pos[1]), {})
                if not stored:
                    yield "err no messages"
                    return
                m = self.pb["msg"].Msg.FromString(stored[max(stored)])
            yield "ok %d %d %s" % (m.id, m.type, m.text.decode("utf-8", "replace"))
            return
        yield "ok"


class Server:
    def __init__(self, args):
        self.pb = compile_schemas(args.proto_dir)
        self.login_pb2 = self.pb["login"]
        self.protocol = Protocol(self, args) if args.protocol else None
        keys = args.keys or default_keys_path()
        self.iv, self.aad = read_keys(keys) if keys else (None, None)
        if keys is None:
            log("no keys file: key exchanges work, enciphered bodies do not")
        self.lock = threading.Condition()
        self.links = []
        self.accepted = 0
        self.frames = []
        self.answers = {}
        self.delay_ms = 0
        self.held = None
        self.greeting = b""  # sent on every new link at once
        self.flood_sent = 0
        self.frame_log = open(args.log, "a", encoding="utf-8") if args.log else None
        self.listener = self.listen(args.port)
        self.port = self.listener.getsockname()[1]

    @staticmethod
    def listen(port):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(64)
        return listener

    def restart(self, down_ms):
        """The listener and every link go; after down_ms the same port listens again."""
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread, which then ends
        except OSError:
            pass
        self.listener.close()
        for link in self.open_links():
            link.close()
        log("restarting: down for %d ms" % down_ms)
        time.sleep(down_ms / 1000.0)
        self.listener = self.listen(self.port)
        threading.Thread(target=self.serve, args=(self.listener,), daemon=True).start()
        log("listening again on 127.0.0.1:%d" % self.port)

    def serve(self, listener=None):
        listener = listener or self.listener
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.accepted += 1
                link = Link(self, sock, self.accepted)
                self.links.append(link)
                self.lock.notify_all()
                greeting = self.greeting
            if greeting:
                link.send(greeting)
            threading.Thread(target=link.run, daemon=True).start()

    def link_closed(self, link):
        if self.protocol is not None:
            self.protocol.link_closed(link)
        with self.lock:
            if link in self.links:
                self.links.remove(link)
            self.lock.notify_all()

    def record(self, link, cmd, seq, length, plain, how):
        entry = (time.monotonic(), link.number, cmd, seq, length, how, (plain or b"").hex())
        with self.lock:
            self.frames.append(entry)
            self.lock.notify_all()
        if self.frame_log:
            self.frame_log.write(json.dumps(dict(zip(("t", "link", "cmd", "seq", "length", "how", "body"), entry)))
                                 + "\n")
            self.frame_log.flush()

    def out(self, data):
        """Sends bytes to every link, or gathers them while held."""
        with self.lock:
            if self.held is not None:
                self.held += data
                return
            links = list(self.links)
        for link in links:
            link.send(data)

    def open_links(self):
        with self.lock:
            return list(self.links)

    def flood(self, cmd, count, size):
        data = frame(cmd, 0, bytes(i % 251 for i in range(size)))
        links = self.open_links()
        for n in range(count):
            for link in links:
                link.send(data)
            with self.lock:
                self.flood_sent = n + 1
                if (n + 1) % 64 == 0 or n + 1 == count:
                    self.lock.notify_all()

    # ---- control ----

    def command(self, line):
        """Yields the reply lines of one command."""
        words = line.split()
        if not words:
            return
        name, rest = words[0], words[1:]
        opts = dict(w.split("=", 1) for w in rest if "=" in w)
        pos = [w for w in rest if "=" not in w]
        blob = lambda text: b"" if text == "-" else bytes.fromhex(text)  # noqa: E731
        if name == "answer":
            cmd = int(pos[0])
            mode = pos[1]
            if mode not in ("echo", "none", "empty"):
                bytes.fromhex(mode)
            self.answers[cmd] = (mode, int(opts.get("as", ANSWER_COMMAND.get(cmd, cmd))), opts.get("cipher") == "no")
        elif name == "push":
            cmd = int(pos[0])
            body = blob(pos[1]) if len(pos) > 1 else b""
            for link in self.open_links():
                link.send(frame(cmd, 0, link.encipher(body, cmd)))
        elif name == "frame":
            body = blob(pos[2]) if len(pos) > 2 else b""
            total = int(opts["total"]) if "total" in opts else None
            self.out(frame(int(pos[0]), int(pos[1]), body, int(opts.get("version", VERSION)), total))
        elif name == "raw":
            self.out(blob(pos[0]))
        elif name == "greet":
            with self.lock:
                self.greeting = blob(pos[0])
        elif name == "flood":
            # Pushes as fast as the client takes them, from a thread of their own.
            cmd, count, size = int(pos[0]), int(pos[1]), int(opts.get("size", "16"))
            with self.lock:
                self.flood_sent = 0
            threading.Thread(target=self.flood, args=(cmd, count, size), daemon=True).start()
        elif name == "wait-flood":
            count, timeout = int(pos[0]), int(pos[1]) / 1000.0
            with self.lock:
                done = self.lock.wait_for(lambda: self.flood_sent >= count, timeout)
                n = self.flood_sent
            yield ("ok %d" if done else "err timeout %d") % n
            return
        elif name == "hold":
            with self.lock:
                self.held = b""
        elif name == "flush":
            with self.lock:
                data, self.held = self.held or b"", None
            split = int(opts.get("split", 0))
            for link in self.open_links():
                if split > 0:
                    link.send_in_pieces(data, split)
                else:
                    link.send(data)
        elif name == "drop":
            for link in self.open_links():
                link.close()
        elif name == "blackhole":
            for link in self.open_links():
                link.blackholed = pos[0] == "on"
        elif name == "delay":
            self.delay_ms = int(pos[0])
        elif name == "frames":
            cmd = int(pos[0]) if pos else None
            with self.lock:
                frames = [f for f in self.frames if cmd is None or f[2] == cmd]
            for f in frames:
                yield "| %.6f %d %d %d %d %s %s" % (f[0], f[1], f[2], f[3], f[4], f[5], f[6] or "-")
            yield "ok %d" % len(frames)
            return
        elif name == "clear-frames":
            with self.lock:
                self.frames.clear()
        elif name == "wait-frames":
            cmd, count, timeout = int(pos[0]), int(pos[1]), int(pos[2]) / 1000.0
            have = lambda: sum(1 for f in self.frames if f[2] == cmd)  # noqa: E731
            with self.lock:
                done = self.lock.wait_for(lambda: have() >= count, timeout)
                n = have()
            yield ("ok %d" if done else "err timeout %d") % n
            return
        elif name == "wait-connections":
            count, timeout = int(pos[0]), int(pos[1]) / 1000.0
            with self.lock:
                done = self.lock.wait_for(lambda: self.accepted >= count, timeout)
                n = self.accepted
            yield ("ok %d" if done else "err timeout %d") % n
            return
        elif name == "wait-open":
            count, timeout = int(pos[0]), int(pos[1]) / 1000.0
            with self.lock:
                done = self.lock.wait_for(lambda: len(self.links) == count, timeout)
                n = len(self.links)
            yield ("ok %d" if done else "err timeout %d") % n
            return
        elif name == "connections":
            with self.lock:
                yield "ok %d %d" % (self.accepted, len(self.links))
            return
        elif name == "restart":
            self.restart(int(pos[0]))
        elif self.protocol is not None and name in Protocol.COMMANDS:
            for reply in self.protocol.command(name, pos, opts):
                yield reply
            return
        elif name == "quit":
            yield "ok"
            raise SystemExit(0)
        else:
            yield "err unknown command " + name
            return
        yield "ok"

    def control(self, serve_forever):
        for line in sys.stdin:
            try:
                for reply in self.command(line.strip()):
                    print(reply, flush=True)
            except SystemExit:
                raise
            except Exception as e:  # a malformed command must not stop the server
                print("err %s" % e, flush=True)
        if serve_forever:
            threading.Event().wait()

    def close(self):
        self.listener.close()
        for link in self.open_links():
            link.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--serve", action="store_true", help="keep running when standard input ends")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: one the system picks)")
    parser.add_argument("--keys", help="the deployment's keys file (gcmIv, gcmAad)")
    parser.add_argument("--log", help="append every frame received, deciphered, to this file as JSON lines")
    parser.add_argument("--protocol", action="store_true",
                        help="answer the whole protocol (login, groups, sync, messages, pushes)")
    parser.add_argument("--oa", help="the OA simulator's base URL; logins are checked against its /__sessions")
    parser.add_argument("--session", action="append", default=[], metavar="SID=UID",
                        help="a web session accepted at login (besides those of --oa)")
    parser.add_argument("--group", action="append", default=[], metavar="GID:NAME:UID,UID",
                        help="a group and its members")
    parser.add_argument("--echo-user", type=int, default=0, metavar="UID",
                        help="a demo user who echoes one-to-one messages while not signed in")
    parser.add_argument("--sync", choices=("news", "since-mark"), default="news",
                        help="sessions a push synchronisation answers (see the sync command)")
    parser.add_argument("--proto-dir", default=os.path.join(REPO, "src", "proto"))
    args = parser.parse_args()
    server = Server(args)
    threading.Thread(target=server.serve, daemon=True).start()
    print("port %d" % server.port, flush=True)
    log("listening on 127.0.0.1:%d" % server.port)
    try:
        server.control(args.serve)
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.close()


if __name__ == "__main__":
    main()
