"""./dev run as a new user meets it: on a machine without a display it
reaches the login window under --xvfb, and Ctrl+C leaves no simulator or
client behind."""
import json
import os
import signal
import subprocess
import tempfile
import unittest
import urllib.request

from driver import SOURCE, free_port, wait_for


def page_urls(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/json" % port, timeout=2) as r:
            return [t.get("url", "") for t in json.loads(r.read())]
    except OSError:
        return []


def processes_marked(marker):
    """Processes whose environment carries this run's own demo folder."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


class DevRun(unittest.TestCase):
    def test_reaches_the_login_window_and_ctrl_c_leaves_nothing(self):
        demo = tempfile.mkdtemp(prefix="quorvel-dev-run-")
        marker = ("QUORVEL_DEMO_DIR=" + demo).encode()
        port = free_port()
        env = dict(os.environ, QUORVEL_DEMO_DIR=demo, QTWEBENGINE_REMOTE_DEBUGGING=str(port))
        env.pop("DISPLAY", None)
        with open(os.path.join(demo, "dev.log"), "w") as log:
            # A session of its own, as a terminal's foreground group is.
            dev = subprocess.Popen([os.path.join(SOURCE, "dev"), "run", "--xvfb"], cwd=SOURCE, env=env,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
            try:
                wait_for("the login window", lambda: any("login.html" in u for u in page_urls(port)), 300)
                self.assertGreaterEqual(len(processes_marked(marker)), 3)  # both simulators and the client
                os.killpg(dev.pid, signal.SIGINT)
                dev.wait(60)
            finally:
                if dev.poll() is None:
                    os.killpg(dev.pid, signal.SIGKILL)
        try:
            wait_for("every process of the run to end", lambda: not processes_marked(marker), 30)
        finally:
            for pid in processes_marked(marker):  # a failed run leaves nothing behind either
                os.kill(pid, signal.SIGKILL)
        with open(os.path.join(demo, "dev.log")) as f:
            text = f.read()
        self.assertIn("sign in as", text)
        # The engine's start-up dump stays out of the terminal.
        self.assertNotIn("Init Parameters", text)
        self.assertNotIn("GL Type", text)
        if os.geteuid() == 0:
            self.assertIn("sandbox is off", text)

    def test_without_a_display_it_says_so_before_building(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        out = subprocess.run([os.path.join(SOURCE, "dev"), "run"], cwd=SOURCE, env=env, capture_output=True,
                             text=True, timeout=30)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("no display", out.stderr)
        self.assertNotIn("Building", out.stdout + out.stderr)


if __name__ == "__main__":
    unittest.main()
