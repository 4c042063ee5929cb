"""End-to-end tests of the client program under X (xvfb-run in ./dev test)."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402


class SignIn(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display")
        self.folder = tempfile.mkdtemp(prefix="quorvel-e2e-")
        self.sims = driver.Simulators(self.folder)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.stop()
        self.sims.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def client(self, **kw):
        c = driver.Client(self.sims, self.folder, **kw)
        self.clients.append(c)
        return c

    def test_non_ascii_password_signs_in_and_exit_tells_the_server(self):
        self.sims.oa_call("/__config", {"password": "密码Pässwörd"})
        client = self.client()
        login = client.page("login.html")
        # The sign-in replies only when it fails; success replaces the window.
        login.eval("Q.call('login', {userName: 'tester', passWord: '密码Pässwörd'}); true")
        main = client.page("index.html")
        info = main.call("getLoginInfo")
        self.assertEqual(info["status"], 1)
        self.assertEqual(info["data"]["uid"], 1001)
        logins = [r for r in self.sims.requests() if r["path"].startswith("/quorvel/interface/login.php")]
        self.assertEqual(len(logins), 1, "one login request per attempt")
        form = logins[0]["fields"]
        self.assertEqual(form["client_type"], "8")
        self.assertEqual(form["name"], "tester")
        self.assertEqual(form["pass"], "5a+G56CBUMOkc3N3w7ZyZA==")
        self.assertIn("ukey", form)
        # The long link connects after sign-in and starts with the key exchange.
        self.assertTrue(self.sims.msg_command("wait-frames 2000 1 30000")[-1].startswith("ok"))
        main.eval("Q.call('exit'); true")
        self.assertEqual(client.wait_exit(), 0)
        actions = [r["fields"].get("ACTION") for r in self.sims.requests()]
        self.assertIn("del_my_online", actions)

    def test_refused_password_shows_the_servers_message(self):
        client = self.client()
        login = client.page("login.html")
        reply = login.call("login", {"userName": "tester", "passWord": "wrong"})
        self.assertEqual(reply, {"status": 0, "msg": "用户名或密码错误"})
        self.assertFalse(client.has_page("index.html"))

    def test_pages_cannot_name_files_the_user_did_not_pick(self):
        client = self.client()
        client.page("login.html").eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        main = client.page("index.html")
        self.assertEqual(main.call("previewFile", {"url": "/etc/passwd"})["status"], 0)
        self.assertEqual(main.call("previewImage", {"current": "file:///etc/passwd"})["status"], 0)
        failed = main.eval("new Promise(done => { Q.on('onHandling', d => done(d));"
                           " Q.call('sendMsg', {to: '1002', scene: 'p2p', type: 'file', clientId: '9',"
                           " content: {name: 'passwd', size: 100, url: '/etc/passwd'}}); })")
        self.assertEqual(failed["clientId"], "9")
        self.assertEqual(failed["status"], "fail")
        uploads = [r for r in self.sims.requests() if r["files"]]
        self.assertEqual(uploads, [])

    def test_a_second_process_of_the_same_user_is_refused(self):
        first = self.client()
        first.page("login.html").eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        first.page("index.html")
        second = self.client(data_root=os.path.join(self.folder, "second") + "/")
        reply = second.page("login.html").call("login", {"userName": "tester", "passWord": "secret"})
        self.assertEqual(reply["status"], 0)
        self.assertEqual(reply["msg"], "用户已经在本机启动过了，请用其他身份登录！")


if __name__ == "__main__":
    unittest.main(verbosity=2)
