"""End-to-end tests of bursts from the servers: thousands of pushed messages
stored once each and in order (also across a client killed mid-burst, against
a message server that pushes again what was not acknowledged), and a flood of
"new notices" pushes that the OA server hears as one refresh of each kind."""
import os
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402


def stored_ids(data_root, kind, ident):
    """The message ids of one chat in data.db, in the order they were stored."""
    path = driver.database(data_root)
    if path is None:
        return []
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=30) as db:
        rows = db.execute("select msgid from message where sessiontype=? and sessionid=? order by rowid",
                          (kind, ident)).fetchall()
    return [r[0] for r in rows]


class BurstCase(driver.ClientCase):
    protocol = True

    def sign_in(self, **kw):
        client, main = self.signed_in(**kw)
        driver.wait_for("sign-in on the long link", lambda: "1001" in self.sims.msg_command("users")[-1])
        return client, main

    def burst(self, sender, key, count):
        first, last = (int(w) for w in self.sims.msg_command("burst %d %s %d" % (sender, key, count))[-1].split()[1:])
        return list(range(first, last + 1))

    def unacked(self, uid):
        return int(self.sims.msg_command("unacked %d" % uid)[-1].split()[1])


class Bursts(BurstCase):
    """Tester (1001) gets bursts from 1002 alone and in group 11."""

    def test_a_burst_is_stored_once_in_order_and_counted_in_the_recent_list(self):
        self.sims.msg_command("group 11 Team 1002,1001,1003")
        self.sims.msg_command("redeliver on")
        client, main = self.sign_in()
        in_group = self.burst(1002, "11_imgroup", 1500)
        alone = self.burst(1002, "1001_p2p", 700)
        driver.wait_for("the bursts stored", lambda: len(stored_ids(client.data_root, 1, 1002)) >= 700
                        and len(stored_ids(client.data_root, 2, 11)) >= 1500, timeout=180)
        self.assertEqual(stored_ids(client.data_root, 2, 11), in_group)
        self.assertEqual(stored_ids(client.data_root, 1, 1002), alone)

        def listed():
            reply = main.call("getChatList")
            items = reply["data"]["listMap"] if reply and reply.get("status") == 1 else {}
            return {k: (items[k]["unread"], items[k]["lastMsg"]["content"]) for k in ("11_imgroup", "1002_p2p")
                    if k in items}
        driver.wait_for("both chats listed", lambda: len(listed()) == 2)
        self.assertEqual(listed(), {"11_imgroup": (1500, "burst 1499"), "1002_p2p": (700, "burst 699")})
        # Every one-to-one message was acknowledged once it was stored.
        driver.wait_for("every message acknowledged", lambda: self.unacked(1001) == 0)

    def test_a_burst_into_an_open_chat_window_shows_each_message_once_in_order(self):
        self.sims.msg_command("group 11 Team 1002,1001,1003")
        client, main = self.sign_in()
        main.call("openChat", {"key": "11_imgroup"})
        chat = client.page("chat.html", ready="typeof Q === 'object' && !!document.querySelector('.chat')")
        sent = [str(i) for i in self.burst(1002, "11_imgroup", 2500)]
        shown = "Array.from(document.querySelectorAll('.messages > *')).map(n => n.dataset.id || '')"
        driver.wait_for("the newest shown", lambda: chat.eval(shown)[-1:] == sent[-1:], timeout=180)
        newest = chat.eval(shown)
        self.assertEqual(newest, sent[-len(newest):], "the newest, once each and in order")
        # Scrolling up reads the rest back, page by page.

        def scrolled_to_the_first():
            ids = chat.eval("document.querySelector('.messages').scrollTop = 0, %s" % shown)
            return ids if ids[:1] == sent[:1] else None
        self.assertEqual(driver.wait_for("every message back", scrolled_to_the_first, timeout=180), sent)

    def test_a_client_killed_mid_burst_loses_nothing_and_doubles_nothing(self):
        self.sims.msg_command("redeliver on")
        client, _ = self.sign_in()
        count = 4000
        sent = self.burst(1002, "1001_p2p", count)
        # Some are stored and acknowledged; the rest wait on the link or in the client.
        driver.wait_for("the first acknowledgements", lambda: self.unacked(1001) <= count - 200, timeout=120)
        client.process.kill()
        client.process.wait()
        lost = self.unacked(1001)
        self.assertGreater(lost, 0, "the client was killed after the whole burst; nothing to resend")

        # The server pushes again what it saw no acknowledgement of; what was stored already stays once.
        self.sign_in(data_root=client.data_root)
        driver.wait_for("every message acknowledged", lambda: self.unacked(1001) == 0, timeout=180)
        self.assertEqual(stored_ids(client.data_root, 1, 1002), sent)


class Refreshes(BurstCase):
    """Floods of empty 797 pushes ("new notices wait on the OA server"), each
    of which asks for both refreshes."""

    def count(self, action):
        return sum(1 for r in self.sims.requests()
                   if "interface.php" in r["path"] and r["fields"].get("ACTION") == action)

    def held(self, action):
        return self.sims.oa_call("/__stats")["held"].get(action, 0)

    def flood_then_shown(self, main):
        """2000 pushes, then a message: once it is shown, every push before it was handled."""
        self.sims.msg_command("flood 797 2000 size=0")
        self.sims.msg_command("wait-flood 2000 60000")
        sent = self.sims.msg_command("send 1002 1001_p2p after-the-flood")[-1].split()[1]
        driver.wait_event(main, "onReceiveMsg", lambda d: str(d.get("id")) == sent, timeout=120)

    def test_floods_of_notice_pushes_keep_one_request_of_each_kind_on_its_way_and_one_behind_it(self):
        client, main = self.sign_in()
        driver.listen(main, "onReceiveMsg")
        # The sign-in asks for both twice: once signed in on the long link, once
        # the main page is loaded.
        driver.wait_for("the sign-in's refreshes", lambda: min(self.count("get_sms"), self.count("get_todos")) >= 2)
        # One kind at a time: the client's HTTP workers each work through a queue
        # of their own, so a held reply of one kind may hold back the other's
        # request queued behind it.
        for action in ("get_sms", "get_todos"):
            with self.subTest(action):
                # The OA server does not answer while the floods come. A refresh
                # still on its way may be answered, and one behind it go.
                self.sims.oa_call("/__config", {"hold_actions": [action]})
                base = self.count(action)
                self.flood_then_shown(main)
                driver.wait_for("one held", lambda: self.assertEqual(self.held(action), 1) or True)
                first = self.count(action)
                self.assertLessEqual(first - base, 2)

                # While it waits, a second flood sends nothing more.
                self.flood_then_shown(main)
                self.assertEqual((self.held(action), self.count(action)), (1, first))

                # Answered at last: the one waiting behind goes, and nothing more.
                self.sims.oa_call("/__config", {"hold_actions": []})
                driver.wait_for("the waiting refresh", lambda: self.count(action) >= first + 1)
                marks = self.count("set_on_status")
                main.call("setLoginState", {"userStatus": 1})
                driver.wait_for("the status call", lambda: self.count("set_on_status") > marks)
                self.assertEqual(self.count(action), first + 1)


if __name__ == "__main__":
    unittest.main()
