"""The conversation as a person meets it, in the main window and in a chat
window of its own: pictures that show, pasting and capturing pictures into the
composer, recalling through the message menu, recalls and deletions pushed by
the server, messages synchronised after a reconnection and unread counts that
clear when the chat is read (run under X by ./dev test)."""
import base64
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402

PEER = "1002_p2p"
CHAT_READY = "typeof Q === 'object' && !!window.bridge && !!document.querySelector('.chat')"


def png(width, height, rgb):
    """A solid PNG picture."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def messages_of(page):
    """The shown messages: [id, kind] with kind "own", "peer" or "recalled", oldest first."""
    return page.eval("""Array.from(document.querySelectorAll('.messages > *')).map(n =>
        n.dataset.recalled ? [n.dataset.recalled, 'recalled']
        : [n.dataset.id || '', n.classList.contains('self') ? 'own' : 'peer']).filter(e => e[0] && e[0] !== '0')""")


class Conversation(driver.ClientCase):
    """A signed-in tester (1001) with user 1002, whom the message simulator plays."""

    protocol = True

    def setUp(self):
        super().setUp()
        # The desktop's opener of web addresses writes down what it was asked to open.
        tools = os.path.join(self.folder, "bin")
        os.makedirs(tools)
        self.opened = os.path.join(self.folder, "opened.jsonl")
        with open(os.path.join(tools, "xdg-open"), "w") as f:
            f.write("#!/usr/bin/python3\nimport json, sys\nopen(%r, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n"
                    % self.opened)
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        self.client, self.main = self.signed_in(env={"PATH": tools + ":" + os.environ.get("PATH", "")})
        driver.wait_for("sign-in on the long link", lambda: "1001" in self.sims.msg_command("users")[-1])

    def peer_says(self, text, kind=1):
        answer = self.sims.msg_command("send 1002 1001_p2p %s type=%d" % (text, kind))
        self.assertTrue(answer[-1].startswith("ok"), answer)
        return answer[-1].split()[1]

    def open_window(self):
        self.main.call("openChat", {"key": PEER})
        return self.client.page("chat.html", ready=CHAT_READY)

    def open_inline(self):
        """The peer's row clicked in the main window's list."""
        driver.wait_for("the session row", lambda: self.main.eval("document.querySelectorAll('#items .item').length"))
        self.main.eval("document.querySelector('#items .item').click(); true")
        driver.wait_for("the conversation", lambda: self.main.eval("!!document.querySelector('#content .chat')"))

    def shown(self, page, message_id):
        return driver.wait_for("message %s shown" % message_id,
                               lambda: [m for m in messages_of(page) if m[0] == str(message_id)])

    def rows(self, sql, args=()):
        with sqlite3.connect("file:%s?mode=ro" % driver.database(self.client.data_root), uri=True) as db:
            return db.execute(sql, args).fetchall()

    def keep_attachment(self, aid, name, data):
        self.sims.oa_call("/__attachment", {"aid": aid, "name": name, "b64": base64.b64encode(data).decode()})

    # ---- pictures ----

    def test_a_received_picture_shows_and_one_that_failed_can_be_tried_again(self):
        picture = png(40, 30, (0x20, 0x60, 0xC0))
        self.keep_attachment("501", "peer.png", picture)
        self.sims.oa_call("/__config", {"missing_attachment_status": 404})
        chat = self.open_window()
        self.peer_says("[im]501|peer.png|%d[/im]" % len(picture), kind=3)
        width = driver.wait_for("the picture", lambda: chat.eval(
            "(document.querySelector('.messages img.picture') || {}).naturalWidth"))
        self.assertEqual(width, 40)

        # The server does not hold the second one yet: the placeholder offers to try again.
        late = self.peer_says("[im]502|late.png|%d[/im]" % len(picture), kind=3)
        failed = "document.querySelector('[data-id=\"%s\"] .picture.placeholder.failed')" % late
        driver.wait_for("the failed placeholder", lambda: chat.eval("!!" + failed))
        self.keep_attachment("502", "late.png", png(24, 12, (0xC0, 0x20, 0x20)))
        chat.eval(failed + ".click(); true")
        width = driver.wait_for("the picture fetched again", lambda: chat.eval(
            "(document.querySelector('[data-id=\"%s\"] img.picture') || {}).naturalWidth" % late))
        self.assertEqual(width, 24)
        downloads = [r for r in self.sims.requests() if r["path"].startswith("/quorvel/im/down.php")
                     and "ATTACHMENT_ID=502" in r["path"]]
        self.assertEqual(len(downloads), 2, "one failed download, one after the click")

    def main_window_id(self):
        found = driver.wait_for("the main window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.client.process.pid), "--name", "BelmorOA"],
            capture_output=True, text=True).stdout.split())
        return found[0]

    def click_composer(self, wid):
        """Focuses the main window and clicks into its message box, as a user would before pasting."""
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
        geometry = dict(line.split("=") for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout.split())
        box = self.main.eval("(r => [r.left + r.width / 2, r.top + r.height / 2])"
                             "(document.querySelector('#content .composer textarea').getBoundingClientRect())")
        x, y = int(geometry["X"]) + int(box[0]), int(geometry["Y"]) + int(box[1])
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def waiting_pictures(self):
        return self.main.eval("document.querySelectorAll('#content .attachments .attachment.image').length")

    def sent_pictures(self):
        return [r for r in self.sims.requests() if r["files"] and r["fields"].get("MESSAGE_TYPE") == "3"]

    def send_composer(self):
        self.main.eval("document.querySelector('#content .composer .send button').click(); true")

    @unittest.skipUnless(all(shutil.which(p) for p in ("xdotool", "xclip", "openbox", "xprop")),
                         "no xdotool, xclip, openbox and xprop")
    def test_pasted_and_captured_pictures_go_out_as_picture_messages(self):
        # The capture offers the desktop's windows to pick: a window manager places them.
        driver.window_manager(self)
        self.peer_says("发张图来")
        self.open_inline()
        wid = self.main_window_id()
        pasted = os.path.join(self.folder, "pasted.png")
        with open(pasted, "wb") as f:
            f.write(png(64, 48, (0x30, 0xA0, 0x40)))
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", pasted])
        self.addCleanup(driver.end, owner)
        self.click_composer(wid)
        subprocess.run(["xdotool", "key", "ctrl+v"], check=True)
        driver.wait_for("the pasted picture in the composer", lambda: self.waiting_pictures() == 1)
        self.send_composer()
        upload = driver.wait_for("the picture's upload", self.sent_pictures)[0]
        self.assertGreater(upload["files"][0]["size"], 0)
        driver.wait_for("the picture message on the long link", lambda: self.sims.msg_command(
            "history-last 1002 1001_p2p")[-1].split(" ", 3)[2] == "3")
        self.assertEqual(self.waiting_pictures(), 0, "sent pictures leave the composer")

        # A capture from the toolbar: a 200 x 100 region, finished with the toolbar's last button.
        windows = lambda: set(subprocess.run(  # noqa: E731
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.client.process.pid), "--name", ""],
            capture_output=True, text=True).stdout.split())
        # Then one through the capture hot key, which the main page hears as "onScreenShotByKeyboard".
        starts = [lambda: self.main.eval("document.querySelector('#content .captureBtn').click(); true"),
                  lambda: subprocess.run(["xdotool", "key", "ctrl+shift+a"], check=True)]
        for n, start in enumerate(starts, 1):
            before = windows()
            start()
            driver.wait_for("the capture editor", lambda: windows() - before)
            subprocess.run(["xdotool", "mousemove", "300", "300", "mousedown", "1", "mousemove", "400", "350",
                            "mousemove", "500", "400", "mouseup", "1"], check=True)
            # The finish button ends the toolbar, which sits under the selection's right edge.
            subprocess.run(["xdotool", "sleep", "0.5", "mousemove", "470", "421", "click", "1"], check=True)
            driver.wait_for("the capture in the composer", lambda: self.waiting_pictures() == 1)
            self.send_composer()
            captured = driver.wait_for("the capture's upload", lambda: self.sent_pictures()[n:])[0]
            self.assertTrue(captured["files"][0]["filename"].endswith(".png"), captured["files"][0])

    # ---- links ----

    def openings(self):
        try:
            with open(self.opened) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def test_links_in_message_text_open_through_the_clients_link_rules(self):
        said = self.peer_says("报告在 https://other.example/报告/1?q，备份见 www.example.org/a. 谢谢")
        self.open_inline()
        self.shown(self.main, said)
        links = "document.querySelectorAll('#content [data-id=\"%s\"] a.link')" % said
        texts = self.main.eval("Array.from(%s).map(a => a.textContent)" % links)
        self.assertEqual(texts, ["https://other.example/报告/1?q", "www.example.org/a"])
        self.assertEqual(self.main.eval("document.querySelector('#content [data-id=\"%s\"] .bubble').textContent"
                                        % said), "报告在 https://other.example/报告/1?q，备份见 www.example.org/a. 谢谢")
        # Foreign addresses go to the desktop's browser; one without a scheme is a web address.
        for n, expected in enumerate(["https://other.example/报告/1?q", "http://www.example.org/a"]):
            self.main.eval("%s[%d].click(); true" % (links, n))
            self.assertEqual(driver.wait_for("the opener", lambda: self.openings()[n:])[0], [expected])

    # ---- recall ----

    def menu_recall(self, message_id, answer):
        """Right click on the message, "撤回" in its menu and `answer` ("ok" or "cancel") to the question."""
        self.main.eval("""(n => n.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 400,
            clientY: 300})))(document.querySelector('#content [data-id="%s"]')); true""" % message_id)
        entries = self.main.eval("Array.from(document.querySelectorAll('.msgmenu div')).map(d => d.textContent)")
        self.assertEqual(entries, ["复制", "撤回"])
        self.main.eval("Array.from(document.querySelectorAll('.msgmenu div')).find(d => d.textContent === '撤回')"
                       ".click(); true")
        question = self.main.eval("document.querySelector('.dialog .question').textContent")
        self.assertEqual(question, "确定撤回这条消息吗？")
        self.main.eval("document.querySelector('.dialog .%s').click(); true" % answer)

    def test_recall_through_the_menu_asks_first_and_shows_a_refusal(self):
        self.peer_says("你好")
        self.open_inline()
        self.main.eval("""(c => { c.querySelector('textarea').value = '发错了';
            c.querySelector('.send button').click(); })(document.querySelector('#content .composer')); true""")
        sent = driver.wait_for("the sent message's id", lambda: [m[0] for m in messages_of(self.main) if m[1] == "own"])[0]
        recalls = lambda: [r for r in self.sims.requests() if r["path"].startswith("/quorvel/im/del_file.php")]  # noqa
        refusal = "超过2分钟的消息不能撤回"
        cases = [
            # answer, the server's reply, what the page shows afterwards
            ("cancel", None, None),
            ("ok", {"status": 0, "msg": refusal}, "撤回失败：" + refusal),
            ("ok", None, None),
        ]
        for answer, reply, toast in cases:
            with self.subTest(answer=answer, reply=reply):
                self.sims.oa_call("/__config", {"recall_reply": reply})
                asked = len(recalls())
                self.menu_recall(sent, answer)
                if answer == "cancel":
                    self.assertEqual(len(recalls()), asked)
                    self.assertIn([sent, "own"], messages_of(self.main))
                    continue
                form = driver.wait_for("the recall request", lambda: recalls()[asked:])[0]["fields"]
                self.assertEqual((form["action"], form["ID"], form["TYPE"], form["MSG_ID"], form["atype"]),
                                 ("del", "1002", "im", sent, "0"))
                if toast:
                    shown = driver.wait_for("the refusal", lambda: self.main.eval(
                        "(document.querySelector('#content .toast') || {}).textContent"))
                    self.assertEqual(shown, toast)
                    self.assertIn([sent, "own"], messages_of(self.main))
                else:
                    driver.wait_for("the recall notice", lambda: [sent, "recalled"] in messages_of(self.main))
                    self.assertEqual(self.rows("select count(*) from message where msgid = ?", (int(sent),)), [(0,)])
                    self.assertTrue(self.sims.msg_command("wait-frames 2107 1 30000")[-1].startswith("ok"))

    # ---- pushes ----

    def test_pushed_recall_deletion_and_nudge_change_the_open_chats(self):
        first = self.peer_says("第一条")
        self.open_inline()
        chat = self.open_window()
        ids = [first] + [self.peer_says("消息 %d" % n) for n in range(2)]
        for page in (self.main, chat):
            self.shown(page, ids[-1])
        self.sims.msg_command("recall 1001 1002_p2p %s" % ids[0])
        self.sims.msg_command("delete 1001 1002_p2p %s %s" % (ids[1], ids[2]))
        for page in (self.main, chat):
            driver.wait_for("the recall and the deletion", lambda: messages_of(page) == [[ids[0], "recalled"]])
        self.assertEqual(self.rows("select count(*) from message where sessionid = 1002"), [(0,)])
        self.sims.msg_command("push-to 1001 2115 08ea0710e907")  # MsgShake from 1002 to 1001
        driver.wait_for("the nudge noted", lambda: "窗口抖动" in chat.eval(
            "Array.from(document.querySelectorAll('.messages .sysmsg')).map(n => n.textContent).join('|')"))

    def test_a_group_chat_window_names_its_speakers(self):
        group = "11_imgroup"
        self.sims.msg_command("group 11 项目组 1001,1002")
        speakers = ("Array.from(document.querySelectorAll('.msg:not(.self) .meta'))"
                    ".map(n => n.textContent.split('  ')[0])")
        self.main.call("openChat", {"key": group})
        chat = self.client.page("chat.html", ready=CHAT_READY)
        driver.wait_for("the group's name as title", lambda: chat.eval(
            "document.querySelector('.chat header .title').textContent") == "项目组")
        # The window knows its own chat, not the organisation; a speaker is
        # looked up when the first message arrives, the next one finds the name.
        self.assertEqual(chat.call("getUserMapByKeys", {"keys": ["1002_p2p", "9_p2p", 5]})["data"]["userMap"],
                         {"1002_p2p": self.main.call("getUserMap")["data"]["userMap"]["1002_p2p"]})
        for text in ("大家好", "开会了"):
            self.assertTrue(self.sims.msg_command("send 1002 %s %s" % (group, text))[-1].startswith("ok"))
        driver.wait_for("both messages in order, named", lambda: chat.eval(speakers) == ["同事", "同事"] and chat.eval(
            "Array.from(document.querySelectorAll('.msg .bubble')).map(n => n.textContent)") == ["大家好", "开会了"])
        # Opened again, the history's speakers are named as well.
        chat.eval("Q.call('close'); true")
        driver.wait_for("the window closed", lambda: not self.client.has_page("chat.html"))
        self.main.call("openChat", {"key": group})
        chat = self.client.page("chat.html", ready=CHAT_READY)
        driver.wait_for("the history named", lambda: chat.eval(speakers) == ["同事", "同事"])

    def test_messages_synchronised_after_a_reconnection_reach_an_open_chat_window(self):
        first = self.peer_says("在吗")
        chat = self.open_window()
        self.shown(chat, first)
        self.sims.msg_command("mail 1001 1002_p2p 3")
        self.sims.msg_command("drop")
        shown = driver.wait_for("the synchronised messages", lambda: (lambda m: m if len(m) >= 4 else None)(
            messages_of(chat)))
        texts = chat.eval("Array.from(document.querySelectorAll('.messages .msg .bubble')).map(n => n.textContent)")
        self.assertEqual(texts, ["在吗", "message 0", "message 1", "message 2"], "once each, oldest first")
        self.assertEqual([m[0] for m in shown], sorted((m[0] for m in shown), key=int))

    # ---- reading ----

    def badge(self):
        return self.main.eval("(b => b.classList.contains('hidden') ? '' : b.textContent)(document.getElementById('unread'))")

    def unread_cleared_by(self, open_chat):
        ids = [self.peer_says("未读 %d" % n) for n in range(2)]
        driver.wait_for("the unread badge", lambda: self.badge() == "2")
        # The main page hears of a read in a chat window through the reminders,
        # which start a tick after the page loaded; their start asks for the
        # notices, the second such request of the sign-in (the long link's
        # login asks too). On a loaded machine the chat could be read before.
        driver.wait_for("the reminders started", lambda: sum(
            1 for r in self.sims.requests()
            if "interface.php" in r["path"] and r["fields"].get("ACTION") == "get_sms") >= 2)
        reads = len(self.sims.msg_command("frames 2104")) - 1
        open_chat()
        # The server hears the newest message as read (its id is the mark's fixed64 field).
        self.assertTrue(self.sims.msg_command("wait-frames 2104 %d 30000" % (reads + 1))[-1].startswith("ok"))
        try:
            driver.wait_for("the badge cleared", lambda: self.badge() == "")
        except AssertionError as e:
            # What the list holds tells a count the client kept from one the page kept.
            raise AssertionError("%s; badge %r; list %s" % (e, self.badge(), json.dumps(self.main.call("getChatList"))))
        self.assertFalse(self.main.eval("!!document.querySelector('#items .item .badge')"))
        marks = [line.split()[-1] for line in self.sims.msg_command("frames 2104")[:-1]]
        self.assertIn(struct.pack("<Q", int(ids[-1])).hex(), marks[-1])

    def test_unread_count_clears_when_the_chat_is_opened_in_the_main_window(self):
        self.unread_cleared_by(self.open_inline)

    def test_unread_count_clears_when_the_chat_is_read_in_its_own_window(self):
        self.unread_cleared_by(self.open_window)


if __name__ == "__main__":
    unittest.main(verbosity=2)
