"""Drives the real client program through the page engine's remote debugging
port: starts the simulated servers and the program with a fresh data root,
finds page targets by address and evaluates calls in them.

No hook inside the client: everything a test does, a page could do.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import websocket

SOURCE = os.environ.get("QUORVEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM_DIR = os.environ.get("QUORVEL_PROGRAM_DIR", os.path.join(SOURCE, "build", "bin"))
WAIT = 60.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=WAIT):
    """Polls `check` until it answers something true; the answer is returned.
    A check that raises (a page not there yet, a script running before the
    page's own) counts as not yet; the last error is told at the time-out."""
    deadline = time.monotonic() + timeout
    while True:
        error = None
        try:
            value = check()
        except Exception as e:  # pylint: disable=broad-except
            value, error = None, e
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s%s" % (what, "" if error is None else ": %r" % error))
        time.sleep(0.05)


def end(process):
    """Asks a helper process to end, and kills it when it does not."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def window_manager(case):
    """openbox managing the test's display until the test ends. A window
    manager that ended before it took the display is started again; a display
    still unmanaged at the time-out reports what openbox said."""
    log = tempfile.NamedTemporaryFile(prefix="quorvel-openbox-", suffix=".log", delete=False)
    case.addCleanup(os.unlink, log.name)
    case.addCleanup(log.close)
    wm = [None]

    def managed():
        if wm[0] is None or wm[0].poll() is not None:
            wm[0] = subprocess.Popen(["openbox", "--sm-disable"], stdout=log, stderr=log)
            case.addCleanup(end, wm[0])
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout
        return "window id" in out

    try:
        wait_for("the window manager", managed)
    except AssertionError as e:
        with open(log.name, encoding="utf-8", errors="replace") as f:
            raise AssertionError("%s; openbox said: %s" % (e, f.read()[-2000:])) from None
    return wm[0]


class Simulators:
    """The OA and message simulators as separate processes."""

    def __init__(self, folder, protocol=False, msg_args=()):
        """With protocol the message simulator answers the whole protocol (history among it);
        msg_args are further options of the message simulator."""
        py = "/usr/bin/python3"
        self.logs = [open(os.path.join(folder, name), "w") for name in ("oa.log", "msg.log")]
        self.oa = subprocess.Popen([py, os.path.join(SOURCE, "tools/sim/oa_server.py")], stdout=subprocess.PIPE,
                                   stderr=self.logs[0], text=True)
        self.oa_port = json.loads(self.oa.stdout.readline())["http"]
        extra = (["--protocol", "--oa", "http://127.0.0.1:%d" % self.oa_port] if protocol else []) + list(msg_args)
        self.msg = subprocess.Popen([py, os.path.join(SOURCE, "tools/sim/msg_server.py")] + extra, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=self.logs[1], text=True)
        self.msg_port = int(self.msg.stdout.readline().split()[1])
        self.base = "http://127.0.0.1:%d" % self.oa_port

    def oa_call(self, path, body=None):
        data = json.dumps(body).encode() if body is not None else b""
        req = urllib.request.Request(self.base + path, data=data, method="POST" if body is not None else "GET",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def msg_command(self, line):
        """One control command of the message simulator; its answer lines."""
        self.msg.stdin.write(line + "\n")
        self.msg.stdin.flush()
        answer = []
        while True:
            reply = self.msg.stdout.readline()
            if not reply:
                raise AssertionError("the message simulator ended")
            answer.append(reply.rstrip("\n"))
            if reply.startswith("ok") or reply.startswith("err"):
                return answer

    def requests(self):
        return self.oa_call("/__requests")

    def stop(self):
        for p in (self.oa, self.msg):
            end(p)
            for stream in (p.stdin, p.stdout):
                if stream:
                    stream.close()
        for log in self.logs:
            log.close()


class Page:
    """One page target: evaluates expressions, awaiting promises."""

    def __init__(self, target):
        self.url = target["url"]
        self.ws = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=WAIT, suppress_origin=True)
        self.next = 0

    def command(self, method, params=None):
        """One command of the debugging protocol on this page; its result."""
        self.next += 1
        self.ws.send(json.dumps({"id": self.next, "method": method, "params": params or {}}))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next:
                return reply.get("result", {})

    def eval(self, expression):
        result = self.command("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                   "returnByValue": True})
        if "exceptionDetails" in result:
            raise AssertionError("page script failed: %s" % json.dumps(result["exceptionDetails"])[:500])
        return result.get("result", {}).get("value")

    def try_eval(self, expression):
        """The value, or None while the page cannot answer it yet (its document still loading)."""
        try:
            return self.eval(expression)
        except AssertionError:
            return None

    def call(self, name, arg=None):
        """A page function through the page's helper; the parsed reply."""
        return self.eval("Q.call(%s, %s)" % (json.dumps(name), json.dumps(arg if arg is not None else {})))

    def close(self):
        self.ws.close()


class Client:
    """The client program with its own data root and debugging port."""

    def __init__(self, sims, folder, data_root=None, env=None):
        self.folder = folder
        self.data_root = data_root or os.path.join(folder, "data") + "/"
        os.makedirs(self.data_root, exist_ok=True)
        extra = env or {}
        env = dict(os.environ)
        env.update(extra)
        env["QUORVEL_DATA_ROOT"] = self.data_root
        # Locks of the test's own: never those of a real client on the machine.
        if "XDG_RUNTIME_DIR" not in extra:
            env["XDG_RUNTIME_DIR"] = os.path.join(folder, "run")
            os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        subprocess.run([os.path.join(PROGRAM_DIR, "quorvel-demo-setup"), sims.base, str(sims.msg_port)], env=env,
                       check=True)
        self.port = free_port()
        env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:%d" % self.port
        env["QT_QPA_PLATFORM"] = "xcb"
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.log = open(os.path.join(folder, "client-%d.log" % self.port), "w")
        self.started = time.time()  # the wall clock when the program was started
        self.process = subprocess.Popen([os.path.join(PROGRAM_DIR, "quorvel")], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def targets(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/json" % self.port, timeout=5) as r:
                return [t for t in json.loads(r.read()) if t.get("type") == "page"]
        except OSError:
            return []

    def page(self, name, ready="typeof Q === 'object'"):
        """The first page whose address contains `name`, once its helper is there."""
        if self.process.poll() is not None:
            raise AssertionError("the client ended with %s" % self.process.returncode)
        target = wait_for("page " + name, lambda: next((t for t in self.targets() if name in t["url"]), None))
        page = Page(target)
        wait_for(name + " ready", lambda: page.try_eval(ready))
        return page

    def has_page(self, name):
        return any(name in t["url"] for t in self.targets())

    def wait_exit(self, timeout=WAIT):
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.log.close()


def sign_in(client, user, password):
    login = client.page("login.html")
    reply = login.eval("Q.call('login', {userName: %s, passWord: %s, isRemember: false, isAutoLogin: false})"
                       " .then(r => r)" % (json.dumps(user), json.dumps(password)))
    return login, reply


# Page events a test waits for: every event of the names is kept in the page.
def listen(page, *names):
    page.eval("window.__seen = window.__seen || [];" + "".join(
        "Q.on(%s, d => window.__seen.push([%s, d]));" % (json.dumps(n), json.dumps(n)) for n in names) + "true")


def wait_event(page, name, match=lambda d: True, timeout=WAIT):
    """The first kept event of that name whose data matches."""
    def found():
        for n, d in page.eval("window.__seen") or []:
            if n == name and match(d):
                return [d]
        return None
    return wait_for(name, found, timeout)[0]


def database(data_root):
    """The signed-in user's message database under the data root."""
    for folder, _, files in os.walk(data_root):
        if "data.db" in files and os.path.basename(folder) == "msg":
            return os.path.join(folder, "data.db")
    return None


class ClientCase(unittest.TestCase):
    """A fresh folder with both simulators per test; every client it starts is stopped after it."""

    protocol = False  # the message simulator answers the whole protocol (history among it)

    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display")
        self.folder = tempfile.mkdtemp(prefix="quorvel-e2e-")
        self.sims = Simulators(self.folder, protocol=self.protocol)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.stop()
        self.sims.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_client(self, **kw):
        client = Client(self.sims, self.folder, **kw)
        self.clients.append(client)
        return client

    def signed_in(self, **kw):
        """A client signing in as tester, and its main page."""
        client = self.start_client(**kw)
        client.page("login.html").eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        return client, client.page("index.html")
