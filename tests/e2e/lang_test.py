"""End-to-end: servers added on the login page, failed sign-ins that say what
failed, and the user interface in English and back in Chinese."""
import json
import os
import re
import signal
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402

CJK = re.compile(r"[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")
ENGLISH = {"LANG": "en_GB.UTF-8", "LC_ALL": "", "LC_MESSAGES": ""}
LOGIN_READY = ("typeof Q === 'object' && document.readyState === 'complete' &&"
               " document.getElementById('server').options.length > 0")


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fill(page, field, value):
    """Types into a field of the page as a user would: the value, then an input event."""
    page.eval("(function () { var f = document.getElementById(%s); f.value = %s;"
              " f.dispatchEvent(new Event('input')); return true; })()" % (json.dumps(field), json.dumps(value)))


def click(page, element):
    page.eval("document.getElementById(%s).click(); true" % json.dumps(element))


def add_server(login, name, address, host="", port=""):
    """Adds a server through the login page's dialog and saves it."""
    click(login, "serverButton")
    click(login, "serverAdd")
    for field, value in (("serverName", name), ("serverOaAddr", address), ("serverImIp", host),
                         ("serverImPort", port)):
        fill(login, field, value)
    click(login, "serverSave")
    driver.wait_for("the dialog to close",
                    lambda: login.eval("document.getElementById('serverDialog').classList.contains('hidden')"))


def logins(sims):
    return [r for r in sims.requests() if r["path"].startswith("/quorvel/interface/login.php")]


class Servers(driver.ClientCase):
    def second_servers(self, name):
        folder = os.path.join(self.folder, name)
        os.makedirs(folder)
        sims = driver.Simulators(folder)
        self.addCleanup(sims.stop)
        return sims

    def test_a_server_added_on_the_login_page_is_the_one_signed_in_to(self):
        # The message server's host and port entered, or left to the OA address and the login reply.
        for entered in (False, True):
            with self.subTest(entered=entered):
                second = self.second_servers("second-%d" % entered)
                reply_port = closed_port() if entered else second.msg_port
                second.oa_call("/__config", {"login_data": {"im_port": reply_port}})
                client = self.start_client(data_root=os.path.join(self.folder, "data-%d" % entered) + "/")
                login = client.page("login.html", ready=LOGIN_READY)
                add_server(login, "Second", second.base, "127.0.0.1" if entered else "",
                           str(second.msg_port) if entered else "")
                chosen = login.eval("document.getElementById('server').selectedOptions[0].textContent")
                self.assertIn("Second", chosen)
                self.assertIn(second.base, chosen)
                # The entry is kept, whole, and selected.
                config = login.call("getLoginConfig")["data"]
                added = [u for u in config["urls"] if u["oaAddr"] == second.base]
                self.assertEqual(len(added), 1)
                self.assertEqual(config["urlId"], added[0]["id"])
                self.assertEqual(added[0]["imIp"], "127.0.0.1")
                login.eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
                client.page("index.html")
                self.assertEqual(len(logins(second)), 1)
                self.assertEqual(logins(self.sims), [])
                # The long link goes to the second message server.
                self.assertTrue(second.msg_command("wait-frames 2000 1 30000")[-1].startswith("ok"))
                client.stop()

    def test_a_failed_sign_in_names_the_address_and_the_cause(self):
        client = self.start_client()
        login = client.page("login.html", ready=LOGIN_READY)
        address = "http://127.0.0.1:%d" % closed_port()
        add_server(login, "Nowhere", address)
        fill(login, "userName", "tester")
        fill(login, "passWord", "secret")
        click(login, "submit")
        shown = driver.wait_for("the failure", lambda: login.eval("document.getElementById('error').textContent"))
        self.assertTrue(shown.startswith("连接服务器失败"), shown)
        self.assertIn(address + "/quorvel/interface/login.php", shown)
        self.assertIn("服务器拒绝连接", shown)
        self.assertFalse(client.has_page("index.html"))


def quorvel_processes(data_root):
    """Ids of the client processes that run on this data root (a restarted client among them)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.readlink("/proc/%s/exe" % pid)) != "quorvel":
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("QUORVEL_DATA_ROOT=" + data_root).encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


class Language(driver.ClientCase):
    def tearDown(self):
        for client in self.clients:
            for pid in quorvel_processes(client.data_root):
                if pid != client.process.pid:
                    os.kill(pid, signal.SIGTERM)
        super().tearDown()

    def test_english_pages_and_the_switch_back_to_chinese(self):
        client = self.start_client(env=ENGLISH)
        login = client.page("login.html", ready=LOGIN_READY)
        self.assertEqual(login.eval("document.getElementById('submit').textContent"), "Sign in")
        login.eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        main = client.page("index.html", ready="typeof Q === 'object' && document.readyState === 'complete'")
        self.assertEqual(main.eval("document.getElementById('navOrg').title"), "Organisation")
        main.eval("Q.call('openUrl', {url: 'local://setting'}); true")
        setting = client.page("setting.html", ready="typeof Q === 'object' &&"
                              " !!(document.querySelector('[data-key=chatFontSize]') || {}).value")
        # Every text the page shows or holds: labels, options, titles, placeholders, field values.
        texts = setting.eval(
            "[document.title, document.body.innerText].concat(Array.from(document.querySelectorAll('*'))"
            ".reduce(function (all, n) { return all.concat([n.title || '', n.placeholder || '',"
            " n.tagName === 'OPTION' ? n.textContent : '', n.tagName === 'INPUT' ? n.value : '']); }, []))")
        self.assertEqual([t for t in texts if CJK.search(t)], [])
        self.assertIn("Takes effect at the next sign-in", texts[1])
        self.assertEqual(setting.eval("document.getElementById('language').value"), "en-US")
        # Chinese, saved: every window closes and the client starts again as "change user".
        self.assertIn("The client restarts when you save", setting.eval(
            "var s = document.getElementById('language'); s.value = 'zh-CN'; s.dispatchEvent(new Event('change'));"
            " document.body.innerText"))
        setting.eval("document.getElementById('save').click(); true")
        self.assertEqual(client.wait_exit(), 0)
        restarted = driver.wait_for("the restarted client", lambda: quorvel_processes(client.data_root))
        with open("/proc/%d/cmdline" % restarted[0], "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:2], [b"-cu"])
        for pid in restarted:
            os.kill(pid, signal.SIGTERM)
        driver.wait_for("the restarted client to end", lambda: not quorvel_processes(client.data_root))
        # The stored language now wins over the system's English.
        again = self.start_client(data_root=client.data_root, env=ENGLISH)
        login = again.page("login.html", ready=LOGIN_READY)
        self.assertIn("locale=zh-CN", login.url)
        self.assertEqual(login.eval("document.getElementById('submit').textContent"), "登 录")


if __name__ == "__main__":
    unittest.main()
