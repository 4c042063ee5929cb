"""What the program's own wiring gives a user: a recall names who recalled,
clearing the cache empties the stored marks, a floating reminder clears the
unread count, an organisation that arrives late reaches the open main page,
sound-device failures are shown, and no service or hook is left unset."""
import glob
import json
import os
import signal
import sqlite3
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402


def varint(n):
    out = b""
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out += bytes((byte | 0x80,))
        else:
            return out + bytes((byte,))


def recall_push(session_key, talker_id, msg_id):
    """The bytes of a recall push (MsgRecall: session, talker_id, msg_id)."""
    key = session_key.encode()
    return (b"\x0a" + varint(len(key)) + key + b"\x10" + varint(talker_id) + b"\x19" + struct.pack("<Q", msg_id)).hex()


def rows(client, sql, args=()):
    path = driver.database(client.data_root)
    if not path:
        return []
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=60) as db:
        return db.execute(sql, args).fetchall()


def log_text(client):
    text = ""
    for path in sorted(glob.glob(os.path.join(client.data_root, "logs", "quorvel*"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


def processes_of(data_root):
    """Client processes started with this data root (a restarted client is no child of the test)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
            program = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if ("QUORVEL_DATA_ROOT=" + data_root).encode() in env and program.endswith("/quorvel"):
            found.append((int(pid), args))
    return found


def unread(main, key):
    chats = main.call("getChatList")["data"]
    return chats["listMap"].get(key, {}).get("unread")


def float_windows():
    """(id, x, y) of the visible floating reminders: the client's 240x62 windows at the screen's right."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "quorvel"], capture_output=True,
                         text=True).stdout.split()
    found = []
    for wid in ids:
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        if g.get("WIDTH") == "240" and g.get("HEIGHT") == "62" and int(g.get("Y", -100)) >= 0:
            found.append((wid, int(g["X"]), int(g["Y"])))
    return found


def dialogs_named(title):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], capture_output=True,
                         text=True).stdout.split()
    return [w for w in ids if "_NET_WM_WINDOW_TYPE_DIALOG" in subprocess.run(
        ["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout]


class Seams(driver.ClientCase):
    protocol = True

    def start_signed_in(self, **kw):
        client, main = self.signed_in(**kw)
        driver.wait_for("sign-in on the long link", lambda: "1001" in self.sims.msg_command("users")[-1])
        return client, main

    def test_every_service_and_hook_is_installed_once_the_main_window_exists(self):
        client, _ = self.start_signed_in()
        text = driver.wait_for("the wiring check", lambda: (lambda t: t if "wiring checked" in t else None)(
            log_text(client)))
        self.assertEqual([line for line in text.splitlines() if "is not installed" in line], [])
        self.assertIn("wiring checked, 0 unset", text)

    def test_a_recall_by_another_user_names_him(self):
        client, main = self.start_signed_in()
        driver.wait_for("the organisation", lambda: main.call("getUserMap")["data"]["userMap"].get(
            "1002_p2p", {}).get("userName") == "同事")
        driver.listen(main, "onReceiveMsg", "onRecallMsg")
        sent = self.sims.msg_command("send 1002 1001_p2p 发错了")[-1].split()[1]
        driver.wait_event(main, "onReceiveMsg", lambda d: str(d.get("id")) == sent)
        self.sims.msg_command("push-to 1001 2107 " + recall_push("1002_p2p", 1002, int(sent)))
        recalled = driver.wait_event(main, "onRecallMsg", lambda d: str(d.get("msgId")) == sent)
        self.assertTrue(recalled["content"]["text"].startswith('"同事"撤回了一条消息'), recalled)

    def test_clear_cache_and_restart_empties_the_stored_marks(self):
        client, main = self.start_signed_in()
        driver.wait_for("the push-sync mark", lambda: rows(client, "select value from context where name = ?",
                                                            ("synpushtime",)))
        driver.wait_for("the organisation's time stamp", lambda: rows(
            client, "select value from syspara where name = ?", ("org_update_time",)))
        self.addCleanup(self.stop_restarted, client.data_root)
        main.eval("Q.call('clearCacheAndRestart'); true")
        client.wait_exit()
        self.assertEqual(rows(client, "select count(*) from context"), [(0,)])
        self.assertEqual(rows(client, "select count(*) from syspara"), [(0,)])
        restarted = driver.wait_for("the restarted client", lambda: processes_of(client.data_root))
        self.assertEqual(restarted[0][1][1:], ["-rc"])

    def stop_restarted(self, data_root):
        for pid, _ in processes_of(data_root):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        driver.wait_for("the restarted client to end", lambda: not processes_of(data_root))

    def save_settings(self, client, main, **changes):
        main.eval("Q.call('openUrl', {url: 'local://setting'}); true")
        page = client.page("setting.html")
        data = dict(page.call("getSystemSetting")["data"], **changes)
        saved = page.eval("Q.call('saveSystemSetting', %s)" % json.dumps(json.dumps({"data": data})))
        self.assertEqual(saved, {"status": 1})
        return data

    def float_client(self):
        """A client signed in a second time, now with floating reminders (the mode takes effect at sign-in)."""
        first, main = self.start_signed_in()
        self.save_settings(first, main, remindMode=1)
        main.eval("Q.call('exit'); true")
        first.wait_exit()
        return self.start_signed_in(data_root=first.data_root)

    def test_a_floating_reminder_clears_the_unread_count(self):
        client, main = self.float_client()
        main.call("setConfig", {"showMsg": True})  # chat messages raise reminders, as the page asks
        driver.listen(main, "clickNotification")
        # The close button only dismisses; a press on the window opens the chat.
        for where, opened in (("close", 0), ("body", 1)):
            self.sims.msg_command("send 1002 1001_p2p 在吗")
            driver.wait_for("the unread count", lambda: (unread(main, "1002_p2p") or 0) >= 1)
            _, x, y = driver.wait_for("the floating reminder", lambda: (lambda w: w[0] if w and w[0][2] == 40
                                                                       else None)(float_windows()))
            target = (x + 100, y + 31) if where == "body" else (x + 225, y + 15)
            # The close button shows while the cursor is over the window.
            for dx in (1, 0):
                subprocess.run(["xdotool", "mousemove", str(target[0] + dx), str(target[1])], check=True)
            subprocess.run(["xdotool", "click", "1"], check=True)
            driver.wait_for("the count cleared (%s)" % where, lambda: unread(main, "1002_p2p") == 0)
            driver.wait_for("the window gone (%s)" % where, lambda: not float_windows())
            subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)
            shown = [d for n, d in main.eval("window.__seen") if n == "clickNotification"]
            self.assertEqual([d["sessionId"] for d in shown], ["1002"] * opened, where)

    def test_an_organisation_that_arrives_after_the_main_page_reaches_it(self):
        self.sims.oa_call("/__config", {"org_hold": True})
        client, main = self.start_signed_in()
        driver.listen(main, "updateDeptTree", "updateUserMap")
        driver.wait_for("the organisation request", lambda: any(
            r["path"].startswith("/quorvel/org.php") for r in self.sims.requests()))
        main.eval("document.getElementById('navOrg').click(); true")
        self.assertNotIn("研发部", main.eval("document.getElementById('items').textContent"))
        self.sims.oa_call("/__config", {"org_hold": False})
        tree = driver.wait_event(main, "updateDeptTree")
        self.assertIn("研发部", str(tree["data"]))
        driver.wait_event(main, "updateUserMap", lambda m: m.get("1002_p2p", {}).get("userName") == "同事")
        driver.wait_for("the tree shown", lambda: "研发部" in main.eval(
            "document.getElementById('items').textContent"))
        # The new tree is cached with its time stamp, so the next sign-in loads it without a download.
        driver.wait_for("the cached tree", lambda: rows(client, "select value from syspara where name = ?",
                                                        ("org_update_time",)) == [("1",)])
        self.assertTrue(rows(client, "select * from userinfo where uId = 1002"))

    def test_received_files_go_to_one_folder_per_sender(self):
        client, main = self.start_signed_in()
        driver.wait_for("the organisation", lambda: main.call("getUserMap")["data"]["userMap"].get(
            "1002_p2p", {}).get("userName") == "同事")
        data = self.save_settings(client, main, receiveWithSender=True)
        main.call("openChat", {"key": "1002_p2p"})
        chat = client.page("chat.html", ready="typeof Q === 'object' && !!window.bridge")
        driver.listen(chat, "onHandling", "updateMsgContent", "onReceiveMsg")
        # Files in the receive folder count as the client's own; a page names no others.
        outbox = os.path.join(client.data_root, "file_receive", "outbox")
        os.makedirs(outbox, exist_ok=True)
        path = os.path.join(outbox, "报告.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("季度数据\n")
        self.assertEqual(chat.call("sendMsg", {"to": "1002", "scene": "p2p", "type": "file", "clientId": "5",
                                               "content": {"name": "报告.txt", "url": path, "size": 13, "ext": "txt"}}),
                         {"status": 1})
        uploaded = driver.wait_event(chat, "updateMsgContent", lambda d: str(d.get("msgId")) == "5")
        # The colleague sends the stored file back; it lands in his own folder.
        answer = self.sims.msg_command("send 1002 1001_p2p %s type=2" % uploaded["content"]["ubbText"])
        received_id = answer[-1].split()[1]
        got = driver.wait_event(chat, "onReceiveMsg", lambda d: str(d.get("id")) == received_id)
        self.assertEqual(chat.call("downloadFile", {"clientId": "95", "msgId": received_id, "sessionId": "1002",
                                                    "scene": "p2p", "talkerId": 1002, "type": "file",
                                                    "content": got["content"]}), {"status": 1})
        done = driver.wait_event(chat, "updateMsgContent", lambda d: str(d.get("msgId")) == received_id)
        copy = done["content"]["url"]
        self.assertEqual(os.path.dirname(copy.rstrip("/")),
                         os.path.join(data["receiveFileUrl"].rstrip("/"), "同事_1002_p2p"))
        with open(copy, encoding="utf-8") as f:
            self.assertEqual(f.read(), "季度数据\n")

    def test_a_sound_device_failure_is_shown(self):
        env = {"PULSE_SERVER": "unix:" + os.path.join(self.folder, "no-sound-server")}
        client, main = self.start_signed_in(env=env)
        before = len(dialogs_named("BelmorOA"))
        main.call("openChat", {"key": "1002_p2p"})
        chat = client.page("chat.html", ready="typeof Q === 'object' && !!window.bridge")
        chat.eval("Q.call('startRecord'); true")
        driver.wait_for("the failure's message box", lambda: len(dialogs_named("BelmorOA")) > before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
