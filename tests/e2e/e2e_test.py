"""End-to-end tests of the client program under X (xvfb-run in ./dev test)."""
import json
import os
import sqlite3
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402


class SignIn(driver.ClientCase):
    def test_non_ascii_password_signs_in_and_exit_tells_the_server(self):
        self.sims.oa_call("/__config", {"password": "密码Pässwörd"})
        client = self.start_client()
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

    def test_the_u_key_page_answer_goes_out_with_the_login(self):
        self.sims.oa_call("/__config", {"ukey": "UK-7"})
        client = self.start_client()
        client.page("login.html").eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        client.page("index.html")
        logins = [r for r in self.sims.requests() if r["path"].startswith("/quorvel/interface/login.php")]
        self.assertEqual([r["fields"]["ukey"] for r in logins], ["UK-7"])

    def test_refused_password_shows_the_servers_message(self):
        client = self.start_client()
        login = client.page("login.html")
        reply = login.call("login", {"userName": "tester", "passWord": "wrong"})
        self.assertEqual(reply, {"status": 0, "msg": "用户名或密码错误"})
        self.assertFalse(client.has_page("index.html"))

    def test_pages_cannot_name_files_the_user_did_not_pick(self):
        client = self.start_client()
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
        # The login lock lives in the session's runtime folder, or without one
        # in the data root (never in a temp folder other users share).
        runtime = os.path.join(self.folder, "run")
        os.makedirs(runtime, mode=0o700)
        rows = (("one runtime folder", {"XDG_RUNTIME_DIR": runtime}, "first", "second"),
                ("no runtime folder", {"XDG_RUNTIME_DIR": ""}, "third", "third"))
        for what, env, first_root, second_root in rows:
            with self.subTest(what):
                first = self.start_client(env=env, data_root=os.path.join(self.folder, first_root) + "/")
                first.page("login.html").eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
                first.page("index.html")
                second = self.start_client(env=env, data_root=os.path.join(self.folder, second_root) + "/")
                reply = second.page("login.html").call("login", {"userName": "tester", "passWord": "secret"})
                self.assertEqual(reply["status"], 0)
                self.assertEqual(reply["msg"], "用户已经在本机启动过了，请用其他身份登录！")


class Messages(driver.ClientCase):
    """A signed-in tester (1001) chats with user 1002, whom the message simulator plays."""

    protocol = True

    def setUp(self):
        super().setUp()
        self.client, self.main = self.signed_in()
        driver.wait_for("sign-in on the long link", lambda: "1001" in self.sims.msg_command("users")[-1])

    def rows(self, sql, args=()):
        path = driver.database(self.client.data_root)
        self.assertIsNotNone(path)
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
            return db.execute(sql, args).fetchall()

    def open_chat(self):
        self.main.call("openChat", {"key": "1002_p2p"})
        return self.client.page("chat.html", ready="typeof Q === 'object' && !!window.bridge")

    def test_text_goes_out_comes_in_and_stays_in_the_history(self):
        chat = self.open_chat()
        for page in (self.main, chat):
            driver.listen(page, "onHandling", "onReceiveMsg")
        reply = chat.call("sendMsg", {"to": "1002", "scene": "p2p", "type": "text", "clientId": "4242",
                                      "content": {"text": "你好 1002"}})
        self.assertEqual(reply, {"status": 1})
        sent = [driver.wait_event(p, "onHandling", lambda d: d.get("clientId") == "4242") for p in (chat, self.main)]
        for event in sent:
            self.assertEqual(event["status"], "success")
        sent_id = int(sent[0]["id"])
        self.assertEqual(self.rows("select talkerid, sessionid, content from message where msgid = ?", (sent_id,)),
                         [(1001, 1002, "你好 1002")])

        answer = self.sims.msg_command("send 1002 1001_p2p 收到了")
        self.assertTrue(answer[-1].startswith("ok"))
        received_id = int(answer[-1].split()[1])
        for page in (chat, self.main):
            got = driver.wait_event(page, "onReceiveMsg", lambda d: str(d.get("id")) == str(received_id))
            self.assertEqual(got["content"]["text"], "收到了")
        driver.wait_for("the received row", lambda: self.rows(
            "select talkerid from message where msgid = ?", (received_id,)) == [(1002,)])
        driver.wait_for("the session row's last message", lambda: "收到了" in self.main.eval(
            "Array.from(document.querySelectorAll('#items .item .last')).map(e => e.textContent).join('|')"))

        chat.eval("Q.call('close'); true")
        driver.wait_for("the chat to close", lambda: not self.client.has_page("chat.html"))
        chat = self.open_chat()
        history = chat.call("getHistory", {"key": "1002_p2p", "msgId": 0})
        ids = [int(m["id"]) for m in history["data"]["data"]]
        self.assertEqual(ids, [sent_id, received_id])

    def shown_ids(self, page):
        return page.eval("Array.from(document.querySelectorAll('#content .messages [data-id]'))"
                         ".map(n => n.dataset.id).filter(id => id && id !== '0')")

    def test_messages_synchronised_after_a_reconnection_reach_the_open_conversation(self):
        driver.listen(self.main, "onReceiveMsg", "updateAllChatMsg")
        first = self.sims.msg_command("send 1002 1001_p2p 在吗")[-1].split()[1]
        driver.wait_event(self.main, "onReceiveMsg", lambda d: str(d.get("id")) == first)
        # The user opens the chat in the main window's content pane.
        driver.wait_for("the session row", lambda: self.main.eval("document.querySelectorAll('#items .item').length"))
        self.main.eval("document.querySelector('#items .item').click(); true")
        driver.wait_for("the conversation", lambda: first in self.shown_ids(self.main))
        # Three messages wait on the server while the link is down; they are
        # stored by the next sign-in's synchronisation, which raises no "onReceiveMsg".
        self.sims.msg_command("mail 1001 1002_p2p 3")
        self.sims.msg_command("drop")
        update = driver.wait_event(self.main, "updateAllChatMsg", lambda d: len(d.get("1002_p2p", {})) >= 3)
        mailed = sorted((m for m in update["1002_p2p"].values() if m["content"].get("text", "").startswith("message ")),
                        key=lambda m: int(m["id"]))
        self.assertEqual([m["content"]["text"] for m in mailed], ["message 0", "message 1", "message 2"])
        for i, m in update["1002_p2p"].items():
            self.assertEqual(str(m["id"]), i)
        shown = driver.wait_for("the synchronised messages shown",
                                lambda: (lambda ids: ids if len(ids) >= 4 else None)(self.shown_ids(self.main)))
        self.assertEqual(shown, [first] + [str(m["id"]) for m in mailed], "once each, oldest first, after the first")

    def test_files_and_folders_go_up_and_come_back_identical(self):
        chat = self.open_chat()
        driver.listen(chat, "onHandling", "updateMsgContent", "onReceiveMsg")
        # The main page shows what the chat window downloads.
        driver.listen(self.main, "updateMsgContent")
        # Files in the receive folder count as the client's own; a page names no others.
        outbox = os.path.join(self.client.data_root, "file_receive", "outbox")
        os.makedirs(os.path.join(outbox, "资料 夹", "子目录"))
        empty = os.path.join(outbox, "empty.txt")
        open(empty, "w").close()
        big = os.path.join(outbox, "big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(20 << 20))
        with open(os.path.join(outbox, "资料 夹", "子目录", "说明.txt"), "w", encoding="utf-8") as f:
            f.write("第一行\n")
        with open(os.path.join(outbox, "资料 夹", "a.bin"), "wb") as f:
            f.write(os.urandom(4096))

        # The sync reply of a refused file is empty, so the call is not awaited.
        chat.eval("Q.call('sendMsg', %s); true" % json.dumps(
            {"to": "1002", "scene": "p2p", "type": "file", "clientId": "1",
             "content": {"name": "empty.txt", "size": 0, "url": empty, "ext": "txt"}}))
        refused = driver.wait_event(chat, "onHandling", lambda d: d.get("clientId") == "1")
        self.assertEqual(refused["status"], "fail")
        self.assertEqual(refused["msg"], "无法发送空文件，请您重新选择。")
        self.assertEqual([r for r in self.sims.requests() if r["files"]], [])

        for number, path in ((2, big), (3, os.path.join(outbox, "资料 夹"))):
            client_id = str(number)
            content = {"name": os.path.basename(path), "url": path,
                       "size": os.path.getsize(path) if os.path.isfile(path) else 4100,
                       "ext": "bin" if os.path.isfile(path) else "KXFolderzip"}
            reply = chat.call("sendMsg", {"to": "1002", "scene": "p2p", "type": "file", "clientId": client_id,
                                          "content": content})
            self.assertEqual(reply, {"status": 1})
            uploaded = driver.wait_event(chat, "updateMsgContent", lambda d: str(d.get("msgId")) == client_id)
            sent = driver.wait_event(chat, "onHandling",
                                     lambda d: d.get("clientId") == client_id and d["status"] != "handling")
            self.assertEqual(sent["status"], "success")
            # The peer sends the stored attachment back; it comes down again.
            answer = self.sims.msg_command("send 1002 1001_p2p %s type=2" % uploaded["content"]["ubbText"])
            received_id = answer[-1].split()[1]
            got = driver.wait_event(chat, "onReceiveMsg", lambda d: str(d.get("id")) == received_id)
            reply = chat.call("downloadFile", {"clientId": "9" + client_id, "msgId": received_id, "sessionId": "1002",
                                               "scene": "p2p", "talkerId": 1002, "type": "file",
                                               "content": got["content"]})
            self.assertEqual(reply, {"status": 1})
            done = driver.wait_event(chat, "updateMsgContent", lambda d: str(d.get("msgId")) == received_id)
            copy = done["content"]["url"]
            mirrored = driver.wait_event(self.main, "updateMsgContent", lambda d: str(d.get("msgId")) == received_id)
            self.assertEqual(mirrored["content"]["url"], copy)
            self.assertTrue(mirrored["content"]["isDownload"])
            own = [d for n, d in chat.eval("window.__seen") if n == "updateMsgContent" and str(d.get("msgId")) == received_id]
            self.assertEqual(len(own), 1, "the window that downloaded hears it once")
            self.assertNotEqual(os.path.realpath(copy), os.path.realpath(path))
            self.assertEqual(subprocess.run(["diff", "-r", path, copy]).returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
