"""End-to-end tests of the client's stored data against a message server that
answers a push synchronisation with only the sessions that have news."""
import os
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402


class RecentList(driver.ClientCase):
    """Tester (1001) hears from 1002 and 1003; the simulator's synchronisation
    names only the sessions with messages the user has not received yet."""

    protocol = True

    def signed_in_on_the_link(self, **kw):
        client, main = self.signed_in(**kw)
        driver.wait_for("sign-in on the long link", lambda: "1001" in self.sims.msg_command("users")[-1])
        return client, main

    @staticmethod
    def chat_list(main):
        reply = main.call("getChatList")
        return reply["data"] if reply and reply.get("status") == 1 else {}

    def last_messages(self, main):
        """{key: last message text} of the chats the recent list shows."""
        data = self.chat_list(main)
        shown = data.get("stickList", []) + data.get("normalList", [])
        return {k: data["listMap"][k]["lastMsg"]["content"] for k in shown}

    @staticmethod
    def shows(main, texts):
        """The main page's list shows one row for each of the texts."""
        rows = main.eval("Array.from(document.querySelectorAll('#items .item .last')).map(e => e.textContent)")
        return len(rows) == len(texts) and all(any(t in r for r in rows) for t in texts)

    def stored_rows(self, client):
        path = driver.database(client.data_root)
        self.assertIsNotNone(path)
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
            return dict(db.execute("select key, lastMsgContent from recentSession where updatedTime > 0").fetchall())

    def test_the_recent_list_keeps_its_chats_after_a_reconnection_and_a_new_sign_in(self):
        client, main = self.signed_in_on_the_link()
        driver.listen(main, "onReceiveMsg")
        for peer, text in ((1002, "第一"), (1003, "第二")):
            sent = self.sims.msg_command("send %d 1001_p2p %s" % (peer, text))[-1].split()[1]
            driver.wait_event(main, "onReceiveMsg", lambda d, sent=sent: str(d.get("id")) == sent)
        both = {"1002_p2p": "第一", "1003_p2p": "第二"}
        driver.wait_for("both chats listed", lambda: self.last_messages(main) == both)

        # News for one chat only while the link is down: the sync names 1003 alone.
        self.sims.msg_command("mail 1001 1003_p2p 1")
        self.sims.msg_command("drop")
        after = {"1002_p2p": "第一", "1003_p2p": "message 0"}
        driver.wait_for("the news applied", lambda: self.last_messages(main).get("1003_p2p") == "message 0")
        self.assertEqual(self.last_messages(main), after)
        driver.wait_for("both rows shown", lambda: self.shows(main, after.values()))
        self.assertEqual(self.stored_rows(client), after)

        # Signing in again: the stored list, then a sync that names 1003 alone.
        main.eval("Q.call('exit'); true")
        self.assertEqual(client.wait_exit(), 0)
        self.sims.msg_command("mail 1001 1003_p2p 2")
        again, main = self.signed_in_on_the_link(data_root=client.data_root)
        later = {"1002_p2p": "第一", "1003_p2p": "message 1"}
        driver.wait_for("the news of the new sign-in applied",
                        lambda: self.last_messages(main).get("1003_p2p") == "message 1")
        self.assertEqual(self.last_messages(main), later)
        driver.wait_for("both rows shown again", lambda: self.shows(main, later.values()))
        self.assertEqual(self.stored_rows(again), later)


class SignIn(driver.ClientCase):
    def test_a_success_without_its_data_is_a_failed_connection(self):
        client = self.start_client()
        login = client.page("login.html")
        for answer in ({"status": 1}, {"status": 1, "data": None}, {"status": 1, "data": "1001"},
                       {"status": 1, "data": []}):
            self.sims.oa_call("/__config", {"login_reply": answer})
            reply = login.call("login", {"userName": "tester", "passWord": "secret"})
            self.assertEqual(reply, {"status": 0, "msg": "连接服务器失败"}, answer)
            self.assertFalse(client.has_page("index.html"), answer)
        # The same window signs in once the server answers properly.
        self.sims.oa_call("/__config", {"login_reply": None})
        login.eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        self.assertEqual(client.page("index.html").call("getLoginInfo")["data"]["uid"], 1001)


if __name__ == "__main__":
    unittest.main()
