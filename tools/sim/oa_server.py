#!/usr/bin/env python3
"""A simulated OA server for tests and `./dev run`.

Speaks the OA server's HTTP interface as the client sees it: the login script,
the PHP interface with its ACTION values, attachment and avatar downloads, the
group endpoints, and the crash-report statistics server's two scripts. It also
offers test controls under "/__": redirects of every kind, slow and failing
replies, and a record of every request it received.

    oa_server.py [--serve] [--port N] [--tls DIR]

It listens on 127.0.0.1 on ports it picks (or --port for plain HTTP) and prints
one JSON line with them, e.g. {"http": 40001, "https": 40002, "ca": "DIR/ca.pem"}.
With --tls DIR it makes a throw-away CA and a server certificate for 127.0.0.1
and localhost with the openssl command in DIR and serves HTTPS beside HTTP.

Test controls:
  GET  /__requests                 every recorded request as a JSON list
  POST /__reset                    forget the recorded requests, restore the default configuration
  GET  /__stats                    {"peak": the most delayed echoes answering at once since the reset,
                                    "held": {ACTION: requests waiting on "hold_actions" now},
                                    "answering": requests (other than these controls) not yet answered}
  POST /__config                   merge a JSON object into the configuration (see DEFAULT_CONFIG)
  ANY  /__redirect?code=302&to=URL redirect to URL (absolute, any host or scheme)
  ANY  /__redirect?code=307&hops=N&final=PATH
                                   a chain of N redirects on this listener ending at PATH
  ANY  /__close                    close the connection without a reply
"""
import argparse
import base64
import copy
import hashlib
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_CONFIG = {
    "user": "tester",
    "password": "secret",
    "code_uid": "cu-0001",
    "code_type": "confirm",
    # The login reply's "data" member: what the client reads of a signed-in session.
    "login_data": {
        "uid": 1001,
        "login_user_name": "tester",
        "byname": "测试者",
        "session_id": "sess-8f3a9c1d",
        "upload_max_filesize": 200,
        "server_time": 0,
        "kx_uniqid": "oa-sim-01",
        "im_port": 1188,
        "dept_id": "7",
        "on_status": 1,
        "dezo_charset": "utf-8",
        "dezo_version": "13.1.2",
        "is_cluster": 0,
        "isHideWeather": 0,
        "isHideOrg": 0,
        "isLimitFileTransfer": 0,
        "oa_type": 1,
        "im_range": 1,
        "is_msg_limit_transfer": 0,
        "online_ref_sec": 120,
        "navs": "",
        "replaceNavsIcons": None,
        "im_limit": 0,
        "manager_revoke": 1,
        "navi_update_time": 0,
    },
    # When set, the login reply is this object as it stands (for failure replies).
    "login_reply": None,
    # Avatars by ATTACHMENT_ID and ATTACHMENT_NAME, Base64 of their bytes.
    "avatars": {},
    "avatar_content_type": "application/octet-stream",
    # The statistics server: the build date it wants dumps of ("msg"), and whether it refuses ("code").
    "dmp_code": False,
    "dmp_msg": "2026.12.17",
    # ACTION values of the PHP interface whose replies wait while they are listed
    # here: their requests are recorded on arrival and stay open (requests in flight).
    "hold_actions": [],
}

CHUNK = 1 << 16
PATTERN = bytes(i % 251 for i in range(251 * 256))  # byte at offset i of a generated body is i % 251


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)  # the configuration changed
        self.requests = []
        self.config = copy.deepcopy(DEFAULT_CONFIG)
        self.active = 0  # slow echoes answering now
        self.peak = 0    # the most of them at once since the last reset
        self.held = {}   # ACTION -> requests waiting on "hold_actions" now
        self.answering = 0  # requests other than the controls being answered now

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def reset(self):
        with self.lock:
            self.requests = []
            self.config = copy.deepcopy(DEFAULT_CONFIG)
            self.peak = 0
            globals().get("SSO_DECODED", []).clear()
            self.changed.notify_all()


STATE = State()


class Sink:
    """One part of a multipart body: small fields are kept, files only measured."""

    def __init__(self, headers):
        self.headers = headers
        disposition = headers.get("content-disposition", "")
        self.name, self.filename = None, None
        for item in disposition.split(";")[1:]:
            key, _, value = item.strip().partition("=")
            value = value.strip('"')
            if key == "name":
                self.name = value
            elif key == "filename":
                self.filename = value
        self.size = 0
        self.sha = hashlib.sha256()
        self.data = bytearray()

    def feed(self, chunk):
        self.size += len(chunk)
        if self.filename is None:
            self.data += chunk
        else:
            self.sha.update(chunk)


def parse_multipart(read, length, boundary):
    """Streams a multipart body of `length` bytes; returns (fields, files)."""
    delim = b"\r\n--" + boundary
    buf = bytearray(b"\r\n")  # so the first boundary matches `delim` too
    remaining = length
    fields, files = {}, []
    order = []  # part names in arrival order; a part without a name shows as "" (the file part)
    fields["__parts"] = order

    def more():
        nonlocal remaining
        if remaining <= 0:
            return False
        chunk = read(min(CHUNK * 4, remaining))
        if not chunk:
            remaining = 0
            return False
        remaining -= len(chunk)
        buf.extend(chunk)
        return True

    # Preamble up to the first boundary.
    while True:
        at = buf.find(delim)
        if at >= 0:
            del buf[: at + len(delim)]
            break
        if not more():
            return fields, files
    while True:
        while len(buf) < 2 and more():
            pass
        if buf[:2] == b"--":
            break
        while (end := buf.find(b"\r\n\r\n")) < 0:
            if not more():
                return fields, files
        head = bytes(buf[:end]).decode("utf-8", "replace").split("\r\n")
        del buf[: end + 4]
        headers = {}
        for line in head:
            if ":" in line:
                k, _, v = line.partition(":")
                headers[k.strip().lower()] = v.strip()
        sink = Sink(headers)
        order.append(sink.name or "")
        while True:
            at = buf.find(delim)
            if at >= 0:
                sink.feed(bytes(buf[:at]))
                del buf[: at + len(delim)]
                break
            keep = len(delim) - 1
            if len(buf) > keep:
                sink.feed(bytes(buf[: len(buf) - keep]))
                del buf[: len(buf) - keep]
            if not more():
                return fields, files
        if sink.filename is None:
            if sink.name is not None:
                fields[sink.name] = sink.data.decode("utf-8", "replace")
        else:
            files.append({
                "name": sink.name,
                "filename": sink.filename,
                "content_type": headers.get("content-type", ""),
                "size": sink.size,
                "sha256": sink.sha.hexdigest(),
            })
    while more():  # epilogue
        buf.clear()
    return fields, files


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out as separate writes
    server_version = "OaSim/1.0"

    def log_message(self, fmt, *args):  # quiet: tests read /__requests instead
        pass

    # ---- request plumbing -------------------------------------------------
    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        url = urllib.parse.urlsplit(self.path)
        self.query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        self.fields, self.files = self.read_body()
        self.form = dict(self.query)
        self.form.update(self.fields)
        if not url.path.startswith("/__requests"):
            STATE.record({
                "method": method,
                "path": self.path,
                "port": self.server.server_address[1],
                "tls": self.server.tls,
                "headers": {k: v for k, v in self.headers.items()},
                "fields": self.fields,
                "files": self.files,
            })
        route = ROUTES.get(url.path)
        control = url.path.startswith("/__")
        if not control:
            with STATE.lock:
                STATE.answering += 1
        try:
            if route is None:
                self.reply(404, "<html>not found</html>", "text/html")
            else:
                route(self)
        finally:
            if not control:
                with STATE.lock:
                    STATE.answering -= 1

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        ctype = self.headers.get("Content-Type", "")
        if length <= 0:
            return {}, []
        if ctype.startswith("multipart/form-data"):
            boundary = ctype.split("boundary=", 1)[1].strip().strip('"').encode()
            return parse_multipart(self.rfile.read, length, boundary)
        body = self.rfile.read(length)
        if ctype.startswith("application/x-www-form-urlencoded"):
            parsed = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
            return {k: v[-1] for k, v in parsed.items()}, []
        return {"__body": body.decode("utf-8", "replace")}, []

    def reply(self, status, body, ctype="application/json; charset=utf-8", headers=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def reply_json(self, obj, status=200):
        self.reply(status, json.dumps(obj, ensure_ascii=False))

    def stream(self, size, ctype, status=200):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        sent = 0
        delay = float(self.form.get("chunk_delay", "0"))
        while sent < size:
            n = min(len(PATTERN), size - sent)
            try:
                self.wfile.write(PATTERN[:n])
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
                return
            sent += n
            if delay:
                time.sleep(delay)

    def base(self):
        return ("https" if self.server.tls else "http") + "://127.0.0.1:%d" % self.server.server_address[1]

    # ---- the OA server --------------------------------------------------------
    def login(self):
        cfg = STATE.config
        if cfg.get("login_reply") is not None:
            return self.reply_json(cfg["login_reply"])
        if self.form.get("type") == "login_code":
            ok = self.form.get("codeuid") == cfg["code_uid"]
        else:
            try:
                password = base64.b64decode(self.form.get("pass", "")).decode("utf-8")
            except ValueError:
                password = None
            ok = self.form.get("name") == cfg["user"] and password == cfg["password"]
        if not ok:
            return self.reply_json({"status": 0, "msg": "用户名或密码错误"})
        self.reply_json({"status": 1, "data": cfg["login_data"]})

    def interface(self):
        action = self.form.get("ACTION") or self.form.get("action") or ""
        with STATE.changed:
            if action in STATE.config.get("hold_actions", []):
                STATE.held[action] = STATE.held.get(action, 0) + 1
                STATE.changed.wait_for(lambda: action not in STATE.config.get("hold_actions", []))
                STATE.held[action] -= 1
        handler = ACTIONS.get(action)
        if handler is None:
            return self.reply_json({"status": 0, "msg": "unknown action " + action})
        handler(self)

    def act_keep_online(self):
        self.reply_json({"status": 1, "data": {"time": int(time.time())}})

    def act_get_codeuid(self):
        uid = STATE.config["code_uid"]
        self.reply_json({"status": 1, "code_uid": uid, "data": {"code_uid": uid}})

    def act_get_code_check(self):
        self.reply_json({"status": 1, "data": {"type": STATE.config["code_type"]}})

    def act_set_upload(self):
        if not self.files:
            return self.reply_json({"status": 0, "msg": "no file"})
        f = self.files[-1]
        content = "[fm]%s|%d|%s[/fm]" % (f["filename"], f["size"], f["sha256"][:16])
        self.reply_json({"status": 1, "data": {"content": content, "size": f["size"], "sha256": f["sha256"]}})

    def act_up_pass(self):
        self.reply_json({"status": 1})

    def act_echo(self):
        """Answers what the request asks: status, body, type (content type, "-" for none), delay, size."""
        delay = float(self.form.get("delay", "0"))
        if delay > 0:
            with STATE.lock:
                STATE.active += 1
                STATE.peak = max(STATE.peak, STATE.active)
            try:
                time.sleep(delay)
            finally:
                with STATE.lock:
                    STATE.active -= 1
        status = int(self.form.get("status", "200"))
        ctype = self.form.get("type", "application/json")
        ctype = None if ctype == "-" else ctype
        if "size" in self.form:
            return self.stream(int(self.form["size"]), ctype, status)
        self.reply(status, self.form.get("body", '{"status":1}'), ctype)

    def down(self):
        size = int(self.form.get("size", "1024"))
        ctype = self.form.get("type", "application/octet-stream")
        self.stream(size, None if ctype == "-" else ctype, int(self.form.get("status", "200")))

    def attach_old(self):
        cfg = STATE.config
        key = "%s/%s" % (self.form.get("ATTACHMENT_ID", ""), self.form.get("ATTACHMENT_NAME", ""))
        data = cfg["avatars"].get(key)
        if data is None:
            return self.reply(404, "<html>no such attachment</html>", "text/html")
        self.reply(200, base64.b64decode(data), cfg["avatar_content_type"])

    # ---- the statistics server -------------------------------------------
    def dmp_version(self):
        self.reply_json({"code": STATE.config["dmp_code"], "msg": STATE.config["dmp_msg"]})

    def dmp_recv(self):
        self.reply_json({"code": 0 if self.files else 1})

    # ---- test controls --------------------------------------------------------
    def requests(self):
        with STATE.lock:
            body = json.dumps(STATE.requests, ensure_ascii=False)
        self.reply(200, body)

    def reset(self):
        STATE.reset()
        self.reply_json({"status": 1})

    def stats(self):
        with STATE.lock:
            body = {"peak": STATE.peak, "held": {k: n for k, n in STATE.held.items() if n},
                    "answering": STATE.answering}
        self.reply_json(body)

    def config(self):
        try:
            update = json.loads(self.fields.get("__body", "{}"))
        except ValueError:
            return self.reply_json({"status": 0, "msg": "bad json"}, 400)
        with STATE.lock:
            for k, v in update.items():
                if isinstance(v, dict) and isinstance(STATE.config.get(k), dict):
                    STATE.config[k].update(v)
                else:
                    STATE.config[k] = v
            STATE.changed.notify_all()
        self.reply_json({"status": 1})

    def redirect(self):
        code = int(self.form.get("code", "302"))
        hops = int(self.form.get("hops", "0"))
        if "to" in self.form:
            target = self.form["to"]
        elif hops > 1:
            rest = dict(self.query)
            rest["hops"] = str(hops - 1)
            target = self.base() + "/__redirect?" + urllib.parse.urlencode(rest)
        else:
            target = self.base() + self.form.get("final", "/quorvel/interface/interface.php?ACTION=echo")
        self.reply(code, "<html>moved</html>", "text/html", {"Location": target})

    def close(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


ROUTES = {
    "/quorvel/interface/login.php": Handler.login,
    "/quorvel/interface/interface.php": Handler.interface,
    "/quorvel/im/down.php": Handler.down,
    "/inc/attach_old.php": Handler.attach_old,
    "/dmp/recv_version.php": Handler.dmp_version,
    "/dmp/recv.php": Handler.dmp_recv,
    "/__requests": Handler.requests,
    "/__reset": Handler.reset,
    "/__stats": Handler.stats,
    "/__config": Handler.config,
    "/__redirect": Handler.redirect,
    "/__close": Handler.close,
}

ACTIONS = {
    "keep_online": Handler.act_keep_online,
    "get_codeuid": Handler.act_get_codeuid,
    "get_code_check": Handler.act_get_code_check,
    "set_upload": Handler.act_set_upload,
    "up_pass": Handler.act_up_pass,
    "echo": Handler.act_echo,
}

# ---- Sessions the OA server issued, for the message-server simulator's login check ----
# GET /__sessions -> {"<session id>": uid}: the login reply's session and the
# configuration's "extra_sessions" (other demo users signed in elsewhere).
def _issued_sessions(self):
    with STATE.lock:
        cfg = STATE.config
        issued = {str(cfg["login_data"]["session_id"]): int(cfg["login_data"]["uid"])}
        issued.update({str(k): int(v) for k, v in cfg.get("extra_sessions", {}).items()})
    self.reply_json(issued)


ROUTES["/__sessions"] = _issued_sessions


# ---- message model: attachments kept for download, quoted messages, recalls ----
# Uploaded files are kept (up to KEEP_LIMIT bytes each) under the aid the reply
# names, so a download of that aid returns them; the download's query is
# GB18030, as the client sends file names. Config: "messages" (server JSON
# messages for get_msg_by_id), "recalls" ({"msgId", "time"} for
# get_recall_message), "upload_reply" / "msg_by_id_reply" (a fixed reply).
KEEP_LIMIT = 64 << 20
ATTACHMENTS = {}  # aid -> (name, bytes or None when too big)
ATTACH_LOCK = threading.Lock()
_UPLOAD = threading.local()
# "upload_hold": seconds an upload's reply waits while the client stays
# connected; a client that drops the upload meanwhile is recorded as a request
# with the method "ABORTED".
MSG_DEFAULTS = {"messages": [], "recalls": [], "upload_reply": None, "msg_by_id_reply": None, "upload_hold": 0}
DEFAULT_CONFIG.update(copy.deepcopy(MSG_DEFAULTS))
STATE.config.update(copy.deepcopy(MSG_DEFAULTS))

_sink_feed = Sink.feed


def _sink_feed_keeping(self, chunk):
    _sink_feed(self, chunk)
    if self.filename is None:
        return
    if getattr(_UPLOAD, "sink", None) is not self:
        _UPLOAD.sink, self.kept = self, bytearray()
    if self.kept is not None and len(self.kept) + len(chunk) > KEEP_LIMIT:
        self.kept = None
    elif self.kept is not None:
        self.kept += chunk


Sink.feed = _sink_feed_keeping


def _client_left(handler, seconds):
    """Waits up to `seconds` for the client to close the connection; True when it did."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        readable, _, _ = select.select([handler.connection], [], [], 0.1)
        if readable:
            try:
                if handler.connection.recv(1, socket.MSG_PEEK) == b"":
                    return True
            except OSError:
                return True
            time.sleep(0.1)  # bytes of a next request: not a close
    return False


def msg_set_upload(self):
    hold = float(STATE.config.get("upload_hold") or 0)
    if hold > 0 and _client_left(self, hold):
        _UPLOAD.sink = None
        STATE.record({"method": "ABORTED", "path": self.path, "port": self.server.server_address[1],
                      "tls": self.server.tls, "headers": {}, "fields": {}, "files": []})
        self.close_connection = True
        return
    sink, _UPLOAD.sink = getattr(_UPLOAD, "sink", None), None
    if STATE.config.get("upload_reply") is not None:
        return self.reply_json(STATE.config["upload_reply"])
    if not self.files:
        return self.reply_json({"status": 0, "msg": "no file"})
    f = self.files[-1]
    name = f["filename"].replace("|", "_")
    with ATTACH_LOCK:
        aid = str(len(ATTACHMENTS) + 1)
        ATTACHMENTS[aid] = (name, bytes(sink.kept) if sink is not None and sink.kept is not None else None)
    kind = self.form.get("MESSAGE_TYPE", "2")
    if kind == "3":
        content = "[im]%s|%s|%d[/im]" % (aid, name, f["size"])
    elif kind == "4":
        content = "[vm]%s|%s|%s[/vm]" % (aid, name, self.form.get("DURATION", "0"))
    else:
        content = "[fm]%s|%s|%d[/fm]" % (aid, name, f["size"])
    self.reply_json({"status": 1, "data": {"content": content, "size": f["size"], "sha256": f["sha256"]}})


def msg_down(self):
    query = urllib.parse.urlsplit(self.path).query
    q = {k: v[-1] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True, encoding="gb18030").items()}
    with ATTACH_LOCK:
        item = ATTACHMENTS.get(q.get("ATTACHMENT_ID", ""))
    if item is None or item[1] is None:
        return Handler.down(self)
    self.reply(200, item[1], "application/octet-stream")


def msg_get_by_id(self):
    cfg = STATE.config
    if cfg.get("msg_by_id_reply") is not None:
        return self.reply_json(cfg["msg_by_id_reply"])
    wanted = set()
    for kind in ("p2p", "imgroup", "lsgroup", "dpgroup"):
        for item in self.form.get(kind, "").split(","):
            if item.strip().isdigit():
                wanted.add((kind, int(item)))
    data = [m for m in cfg["messages"] if (str(m.get("session", "")).partition("_")[2], int(m.get("id", 0))) in wanted]
    self.reply_json({"status": 1, "data": data})


def msg_recalls(self):
    if self.form.get("action") != "get_recall_message":
        return self.reply_json({"status": 0, "msg": "unknown action"})
    since = int(self.form.get("timestamp") or 0)
    items = [r for r in STATE.config["recalls"] if int(r["time"]) > since]
    stamp = max([since] + [int(r["time"]) for r in items])
    self.reply_json({"status": 1, "timestamp": stamp, "data": [{"msgId": r["msgId"]} for r in items]})


# Recalls of sent messages: accepted with the server's time, or the configured
# "recall_reply" (a refusal such as {"status": 0, "msg": "..."}) as it stands.
DEFAULT_CONFIG["recall_reply"] = None
STATE.config["recall_reply"] = None


def msg_del_file(self):
    reply = STATE.config.get("recall_reply")
    self.reply_json(reply if reply is not None else {"status": 1, "timestamp": int(time.time())})


# POST /__attachment {"aid", "name", "b64"}: a file kept for download as if it had been uploaded.
def attachment_control(self):
    item = json.loads(self.fields.get("__body", "{}"))
    with ATTACH_LOCK:
        ATTACHMENTS[str(item["aid"])] = (item["name"], base64.b64decode(item["b64"]))
    self.reply_json({"status": 1})


# Downloads of attachments the server does not hold answer "missing_attachment_status"
# when it is set (404: gone), else a generated body.
DEFAULT_CONFIG["missing_attachment_status"] = None
STATE.config["missing_attachment_status"] = None


def msg_down_or_missing(self):
    query = urllib.parse.urlsplit(self.path).query
    aid = urllib.parse.parse_qs(query, encoding="gb18030").get("ATTACHMENT_ID", [""])[-1]
    status = STATE.config.get("missing_attachment_status")
    with ATTACH_LOCK:
        known = aid in ATTACHMENTS
    if status and not known:
        return self.reply(status, "<html>no such attachment</html>", "text/html")
    msg_down(self)


ROUTES["/quorvel/im/down.php"] = msg_down_or_missing
ROUTES["/quorvel/im/del_file.php"] = msg_del_file
ROUTES["/__attachment"] = attachment_control
ROUTES["/quorvel/im/message.php"] = msg_recalls
ACTIONS["set_upload"] = msg_set_upload
ACTIONS["get_msg_by_id"] = msg_get_by_id
# ---- end of the message model block ----


# ---- organisation file, group list and group information ----------------------------
# "/quorvel/org.php" answers the organisation archive: the file named by
# "org_zip_file" (tools/sim/make_org.py writes one), else "org_zip_b64", else
# "org_xml" zipped under "org_entry" in "org_encoding" ("utf-8" or "gb18030");
# "org_status" other than 200 answers that status instead; while "org_hold" is
# true the answer waits (a slow download that ends when the test says). The login reply
# carries "org_update_time" and the organisation settings. The group list and
# the group information answer the items of "groups", in the server's form.
DEFAULT_CONFIG["login_data"].update({
    "org_update_time": 1,
    "is_group": 0,
    "group_no_show_dept_str": "",
    "group_no_op_dept_str": "",
    "group_op_role_str": "",
    "see_user_online": "",
    "see_user_all": "",
    "white_list_user_str": "",
})
DEFAULT_CONFIG.update({
    "org_status": 200,
    "org_hold": False,
    "org_zip_file": None,
    "org_zip_b64": None,
    "org_xml": '<?xml version="1.0" encoding="utf-8"?>\n<o a="1" c="模拟单位"><d a="7" b="研发部">'
               '<u a="1001" b="测试者" c="1" i="7" k="13800001001"/><u a="1002" b="同事" c="1" i="7"/></d></o>',
    "org_entry": "orgutf8.xml",
    "org_encoding": "utf-8",
    "groups": [
        {"group_id": "11", "type": "im", "group_name": "项目组", "group_creator": "1001",
         "group_uid": "1001,1002", "group_managers": "", "remark": "", "introduction": "", "group_subject": "",
         "forbidden_all": 0, "image_time": 0, "image_ext": "", "banned_arr": []},
    ],
})


def org_zip(handler):
    import io
    import zipfile
    while STATE.config["org_hold"]:
        time.sleep(0.05)
    cfg = STATE.config
    if cfg["org_status"] != 200:
        return handler.reply(cfg["org_status"], "<html>no organisation</html>", "text/html")
    if cfg["org_zip_file"]:
        with open(cfg["org_zip_file"], "rb") as f:
            data = f.read()
    elif cfg["org_zip_b64"]:
        data = base64.b64decode(cfg["org_zip_b64"])
    else:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(cfg["org_entry"], cfg["org_xml"].encode(cfg["org_encoding"]))
        data = buf.getvalue()
    handler.reply(200, data, "application/zip")


def group_list(handler):
    if handler.form.get("ATYPE") == "group_list":
        return handler.reply_json({"status": 1, "data": STATE.config["groups"]})
    handler.reply_json({"status": 0, "msg": "unknown ATYPE"})


def group_info(handler):
    key = handler.form.get("key", "")
    for g in STATE.config["groups"]:
        word = "imgroup" if g.get("type") == "im" else "lsgroup"
        if key == "%s_%s" % (g.get("group_id"), word):
            return handler.reply_json({"status": 1, "data": g})
    handler.reply_json({"status": 0, "msg": "no group"})


ROUTES["/quorvel/org.php"] = org_zip
ROUTES["/mobile/ls_group/data.php"] = group_list
ACTIONS["get_group_info"] = group_info


# ---- sticky notes ---------------------------------------------------------------------
# The user's notes live in the configuration's "notes" (server note objects with
# NOTE_ID, SHOW_FLAG, CONTENT, COLOR, CREATE_TIME, EDIT_TIME); saves, flag
# changes and deletions change them there. "note_time" is the time a save
# stamps; "notes_data", when set, is the load reply's "data" as it stands (a
# single object, say); "note_refuse", when set, refuses saves with that "msg".
DEFAULT_CONFIG.update({"notes": [], "note_time": 1800000000, "notes_data": None, "note_refuse": None})


def _find_note(note_id):
    for n in STATE.config["notes"]:
        if str(n.get("NOTE_ID")) == str(note_id):
            return n
    return None


def note_load(handler):
    cfg = STATE.config
    data = cfg["notes_data"] if cfg["notes_data"] is not None else cfg["notes"]
    handler.reply_json({"status": 1, "data": data})


def note_update(handler):
    cfg = STATE.config
    form = handler.form
    if cfg["note_refuse"]:
        return handler.reply_json({"status": 0, "msg": cfg["note_refuse"]})
    if not form.get("CONTENT"):
        return handler.reply_json({"status": 0, "msg": "empty note"})
    with STATE.lock:
        note = _find_note(form["NOTE_ID"]) if form.get("NOTE_ID") else None
        if note is None:
            if form.get("NOTE_ID"):
                return handler.reply_json({"status": 0, "msg": "no such note"})
            new_id = 1 + max([int(n["NOTE_ID"]) for n in cfg["notes"]] or [0])
            note = {"NOTE_ID": str(new_id), "CREATE_TIME": str(cfg["note_time"])}
            cfg["notes"].append(note)
        note.update({"CONTENT": form["CONTENT"], "COLOR": form.get("COLOR", "4"),
                     "SHOW_FLAG": form.get("SHOW_FLAG", "0"), "EDIT_TIME": str(cfg["note_time"])})
    handler.reply_json({"status": 1, "data": {"NOTE_ID": note["NOTE_ID"], "EDIT_TIME": note["EDIT_TIME"]}})


def note_delete(handler):
    with STATE.lock:
        STATE.config["notes"] = [n for n in STATE.config["notes"]
                                 if str(n.get("NOTE_ID")) != handler.form.get("NOTE_ID")]
    handler.reply_json({"status": 1})


def note_action(handler):
    form = handler.form
    if form.get("action") == "set_flag_by_id_str":
        with STATE.lock:
            for note_id in form.get("note_id_str", "").split(","):
                note = _find_note(note_id)
                if note is not None:
                    note["SHOW_FLAG"] = form.get("show_flag", "0")
        return handler.reply_json({"code": True})
    if form.get("action") == "get_one":
        note = _find_note(form.get("note_id"))
        if note is None:
            return handler.reply_json({"code": False, "msg": "no such note"})
        return handler.reply_json({"code": True, "data": [note]})
    handler.reply_json({"code": False, "msg": "unknown action"})


ACTIONS["get_note_multi"] = note_load
ACTIONS["update_note"] = note_update
ACTIONS["delete_note"] = note_delete
ROUTES["/general/ipanel/note/action.php"] = note_action
# ---- Web pages: the single-sign-on link, the IE URL list and OA pages ----
# goto.php decodes its "code" with the authcode algorithm under the
# configuration's "sso_link_key", keeps the decoded text for /__sso and
# redirects to the decoded "url" (relative to this server).
DEFAULT_CONFIG["sso_link_key"] = "6f1d2c8e4a9b7305d1e6c2f8a4b09e37"
DEFAULT_CONFIG["url_config"] = "[ie-stand]\r\n/module/OC/\r\n  /general/iepage.php  \r\n"
SSO_DECODED = []


# The decoder written from the algorithm as servers run it (shared with the codec tests).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "util"))
import authcode_decode  # noqa: E402


def sso_text(code, key):
    """The decoded text of a sign-on code; None when it does not decode under the key or expired."""
    try:
        plain = authcode_decode.decode(key.encode(), code.encode(), int(time.time()))
    except (ValueError, TypeError):
        return None
    return None if plain is None else plain.decode("utf-8", "replace")


def sso_goto(handler):
    with STATE.lock:
        key = STATE.config["sso_link_key"]
    text = sso_text(handler.form.get("code", ""), key)
    if text is None:
        return handler.reply(403, "<html>bad code</html>", "text/html")
    with STATE.lock:
        SSO_DECODED.append(text)
    try:
        target = json.loads(text).get("url", "/")
    except ValueError:
        target = "/"
    if not target.startswith("http"):
        target = handler.base() + target
    target = urllib.parse.quote(target, safe=":/?&=%#;+,@!$'()*[]~")
    handler.reply(302, "<html>moved</html>", "text/html", {"Location": target})


def sso_decoded(handler):
    with STATE.lock:
        handler.reply_json(list(SSO_DECODED))


def url_config(handler):
    with STATE.lock:
        body = STATE.config["url_config"]
    handler.reply(200, body, "text/plain; charset=utf-8")


# One OA page that can issue every OA_SMS command: oaSms(first, second, command)
# calls external.OA_SMS and keeps each reply in window.smsReplies.
OA_SMS_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%TITLE%</title></head>
<body>
<h1 id="title">OA page</h1>
<script>
window.smsReplies = [];
function oaSms(first, second, command) {
  var r = window.external.OA_SMS(first, second, command);
  window.smsReplies.push([command, r === undefined ? null : r]);
  return r;
}
</script>
<p>
<button onclick="oaSms('800', '600', 'SET_SIZE')">SET_SIZE 800 600</button>
<button onclick="oaSms('', '', 'SET_MAX')">SET_MAX</button>
<button onclick="oaSms('', '', 'CLOSE_WINDOW')">CLOSE_WINDOW</button>
<button onclick="oaSms('', '', 'NAV_TITLE')">NAV_TITLE</button>
<button onclick="oaSms('', '', 'GET_IE_VERSION')">GET_IE_VERSION</button>
<button onclick="oaSms('', location.origin + '/general/iepage.php', 'IS_WEBKIT')">IS_WEBKIT</button>
<button onclick="oaSms(location.origin + '/general/page two.php', '', 'OPEN_URL')">OPEN_URL</button>
</p>
</body></html>
"""


# The bench page: its load handler reports to /general/loaded.php with the same query.
BENCH_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bench</title></head>
<body><p>bench page</p>
<script>addEventListener('load', function () { fetch('/general/loaded.php' + location.search); });</script>
</body></html>
"""


def bench_page(handler):
    handler.reply(200, BENCH_PAGE, "text/html; charset=utf-8")


def loaded_page(handler):
    handler.reply(200, "ok", "text/plain")


def oa_page(handler):
    # Each page has a title of its own, so its window can be told apart.
    path = urllib.parse.urlsplit(handler.path).path
    title = "OA_SMS test page" if path == "/general/oa_sms.php" else "OA page " + path
    handler.reply(200, OA_SMS_PAGE.replace("%TITLE%", title), "text/html; charset=utf-8")


ROUTES["/quorvel/interface/goto.php"] = sso_goto
ROUTES["/__sso"] = sso_decoded
ROUTES["/inc/url_config.ini"] = url_config
ROUTES["/general/bench.php"] = bench_page
ROUTES["/general/loaded.php"] = loaded_page
for _path in ("/general/oa_sms.php", "/general/iepage.php", "/module/OC/doc.php", "/general/page%20two.php",
              "/general/popup.php"):
    ROUTES[_path] = oa_page

STATE.reset()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        # A client that drops the connection (an aborted transfer, a refused certificate) is normal here.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)

    def __init__(self, port, tls_context=None):
        super().__init__(("127.0.0.1", port), Handler)
        self.tls = tls_context is not None
        if tls_context is not None:
            self.socket = tls_context.wrap_socket(self.socket, server_side=True)


def make_certificates(folder):
    """A throw-away CA and a server certificate for 127.0.0.1 and localhost."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=OaSim Test CA")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", ext)
    return ca, cert, key


# ---- navigation menu ----
# ACTION=get_menu answers the configuration's "menu": an object as JSON, a
# string as it stands (a broken tree).
MENU_DEFAULTS = {"menu": {"menu_arr": [{"id": "1", "name": "工作台", "url": "/general/"}]}}
DEFAULT_CONFIG.update(copy.deepcopy(MENU_DEFAULTS))
STATE.config.update(copy.deepcopy(MENU_DEFAULTS))


def menu_get(handler):
    menu = STATE.config.get("menu")
    if isinstance(menu, str):
        return handler.reply(200, menu)
    handler.reply_json(menu)


ACTIONS["get_menu"] = menu_get


# ---- check of the web login (re-login) ----
# ACTION=check_login checks name and Base64 password like the login script and
# answers the web session the server holds now: the configuration's
# "relogin_session_id" when set (the session changed behind the client), else
# the login reply's session id.
RELOGIN_DEFAULTS = {"relogin_session_id": None}
DEFAULT_CONFIG.update(copy.deepcopy(RELOGIN_DEFAULTS))
STATE.config.update(copy.deepcopy(RELOGIN_DEFAULTS))


def check_login(handler):
    cfg = STATE.config
    try:
        password = base64.b64decode(handler.form.get("pass", "")).decode("utf-8")
    except ValueError:
        password = None
    if handler.form.get("name") != cfg["user"] or password != cfg["password"]:
        return handler.reply_json({"status": 0, "msg": "用户名或密码错误"})
    session_id = cfg.get("relogin_session_id") or cfg["login_data"]["session_id"]
    handler.reply_json({"status": 1, "data": {"session_id": session_id}})


ACTIONS["check_login"] = check_login


# ---- U-key page -----------------------------------------------------------------------
# Before each sign-in the login window loads "/quorvel/interface/key.php" in its
# web-browser control; the page hands the key's value over through
# external.OA_SMS(value, "", "UKEY"). With "ukey" unset the server has no such page.
DEFAULT_CONFIG["ukey"] = None
STATE.config["ukey"] = None


def ukey_page(handler):
    value = STATE.config.get("ukey")
    if value is None:
        return handler.reply(404, "<html>not found</html>", "text/html")
    script = "external.OA_SMS(%s, '', 'UKEY');" % json.dumps(str(value)).replace("<", "\\u003c")
    handler.reply(200, "<html><body><script>%s</script></body></html>" % script, "text/html")


ROUTES["/quorvel/interface/key.php"] = ukey_page


def main():
    parser = argparse.ArgumentParser(description="Simulated OA server")
    parser.add_argument("--serve", action="store_true", help="run until stopped (the default)")
    parser.add_argument("--port", type=int, default=0, help="plain HTTP port (0: pick one)")
    parser.add_argument("--tls", metavar="DIR", help="also serve HTTPS with a throw-away CA made in DIR")
    args = parser.parse_args()

    servers = {"http": Server(args.port)}
    info = {}
    if args.tls:
        ca, cert, key = make_certificates(args.tls)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        servers["https"] = Server(0, ctx)
        info["ca"] = ca
    for name, server in servers.items():
        info[name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps(info), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
