"""End-to-end tests of the client's windows on a desktop with a window manager
(openbox under xvfb-run in ./dev test): the question before closing while a
transfer runs, the chat window's own caption, popups of OA pages, the search
window's way to a chat and the forced update without a package."""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402

PEER = "1002_p2p"
PEER_NAME = "同事"  # user 1002 in the simulator's organisation


def ui_text(key, default):
    """A text of the program's Chinese language file, as the client shows it."""
    with open(os.path.join(driver.PROGRAM_DIR, "language", "zh-CN.xml"), encoding="utf-8") as f:
        found = re.search(r'<Text id="%s" value="([^"]*)"' % re.escape(key), f.read())
    return found.group(1) if found else default


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True).stdout


def windows_named(pattern):
    """The X windows whose name matches the regular expression."""
    return run("xdotool", "search", "--name", pattern).split()


def geometry(wid):
    """x, y, width and height of a window on the screen."""
    values = {}
    for line in run("xdotool", "getwindowgeometry", "--shell", wid).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def wm_state(wid):
    """"Normal" or "Iconic", as the window manager keeps it."""
    for line in run("xprop", "-id", wid, "WM_STATE").splitlines():
        if "window state:" in line:
            return line.split(":", 1)[1].strip()
    return ""


def screen_size():
    width, height = run("xdotool", "getdisplaygeometry").split()
    return int(width), int(height)


class WindowsCase(driver.ClientCase):
    """A test with openbox managing the display."""

    protocol = True

    def setUp(self):
        super().setUp()
        missing = [p for p in ("openbox", "xdotool", "xprop") if not shutil.which(p)]
        if missing:
            self.skipTest("missing " + ", ".join(missing))
        driver.window_manager(self)

    def window(self, pattern):
        return driver.wait_for("window " + pattern, lambda: windows_named(pattern))[0]

    def click(self, wid, x, y, twice=False):
        """A click (or a double click) at a point of the window."""
        run("xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "--repeat", "2" if twice else "1",
            "--delay", "80", "1")

    def answer(self, title, key):
        """The key pressed in the modal window of the title once it shows; waits until it is gone."""
        wid = self.window(title)
        run("xdotool", "windowactivate", "--sync", wid)
        run("xdotool", "key", "--clearmodifiers", key)
        driver.wait_for(title + " answered", lambda: wid not in windows_named(title))

    def aborted_uploads(self):
        return [r for r in self.sims.requests() if r["method"] == "ABORTED"]

    def signed_in_with_peer(self):
        client, main = self.signed_in()
        driver.wait_for("sign-in on the long link", lambda: "1001" in self.sims.msg_command("users")[-1])
        driver.wait_for("the organisation", lambda: (main.call("getUserMap").get("data", {}).get("userMap", {})
                                                     .get(PEER, {}).get("userName")) == PEER_NAME)
        return client, main

    def open_chat(self, client, main):
        main.call("openChat", {"key": PEER})
        return client.page("chat.html", ready="typeof Q === 'object' && !!window.bridge")

    def start_upload(self, client, page, client_id):
        """A file upload of the page that the server holds until the client drops it."""
        # Files in the receive folder count as the client's own; a page names no others.
        outbox = os.path.join(client.data_root, "file_receive", "outbox")
        os.makedirs(outbox, exist_ok=True)
        path = os.path.join(outbox, "report-%s.bin" % client_id)
        with open(path, "wb") as f:
            f.write(os.urandom(8192))
        reply = page.call("sendMsg", {"to": "1002", "scene": "p2p", "type": "file", "clientId": client_id,
                                      "content": {"name": os.path.basename(path), "url": path, "size": 8192,
                                                  "ext": "bin"}})
        self.assertEqual(reply, {"status": 1})
        driver.wait_for("the upload at the server", lambda: [r for r in self.sims.requests()
                                                             if any(f["filename"] == os.path.basename(path)
                                                                    for f in r["files"])])


class CloseQuestion(WindowsCase):
    QUESTION = "^%s$" % re.escape(ui_text("remindTitle", "温馨提醒"))

    def setUp(self):
        super().setUp()
        self.sims.oa_call("/__config", {"upload_hold": 120})

    def test_a_chat_window_with_a_running_upload_asks_before_it_closes(self):
        client, main = self.signed_in_with_peer()
        chat = self.open_chat(client, main)
        self.start_upload(client, chat, "71")
        # No: the window and its upload stay.
        chat.eval("Q.call('close'); true")
        self.answer(self.QUESTION, "Escape")
        self.assertEqual(chat.call("getLoginInfo")["status"], 1)
        self.assertTrue(client.has_page("chat.html"))
        # Yes: the upload is dropped and the window closes.
        chat.eval("Q.call('close'); true")
        self.answer(self.QUESTION, "Return")
        driver.wait_for("the upload dropped", self.aborted_uploads)
        driver.wait_for("the chat window closed", lambda: not client.has_page("chat.html"))
        # Without transfers a chat window closes without a question.
        chat = self.open_chat(client, main)
        chat.eval("Q.call('close'); true")
        driver.wait_for("the chat window closed again", lambda: not client.has_page("chat.html"))
        self.assertEqual(len(self.aborted_uploads()), 1)

    def test_exit_with_a_running_upload_asks_and_ends_it_on_yes(self):
        client, main = self.signed_in_with_peer()
        self.start_upload(client, main, "72")
        main.eval("Q.call('exit'); true")
        self.answer(self.QUESTION, "Escape")
        self.assertEqual(main.call("getLoginInfo")["status"], 1)
        self.assertIsNone(client.process.poll())
        main.eval("Q.call('exit'); true")
        self.answer(self.QUESTION, "Return")
        driver.wait_for("the upload dropped", self.aborted_uploads)
        self.assertEqual(client.wait_exit(), 0)


class ChatCaption(WindowsCase):
    def test_the_chat_windows_own_caption_moves_sizes_and_closes_it(self):
        client, main = self.signed_in_with_peer()
        self.open_chat(client, main)
        wid = self.window("^%s$" % PEER_NAME)
        # One set of controls: the window manager draws no frame of its own.
        flags, _, decorations = [int(v, 16) for v in run("xprop", "-id", wid, "_MOTIF_WM_HINTS")
                                 .split("=")[-1].split(",")[:3]]
        self.assertTrue(flags & 2 and decorations == 0, "decorations off")
        _, _, width, height = geometry(wid)
        screen = screen_size()
        self.assertNotEqual((width, height), screen)

        def sized(want):
            return lambda: geometry(wid)[2:] == want

        # The buttons stand at the caption's right end: minimise, maximise or restore, close.
        def button(index):
            return geometry(wid)[2] - 23 - 36 * index, 19

        self.click(wid, *button(1))  # maximise
        driver.wait_for("maximised", sized(screen))
        self.click(wid, *button(1))  # restore stands where maximise stood
        driver.wait_for("restored", sized((width, height)))
        self.click(wid, 60, 19, twice=True)  # the caption's title
        driver.wait_for("maximised by a double click", sized(screen))
        self.click(wid, 60, 19, twice=True)
        driver.wait_for("restored by a double click", sized((width, height)))
        # A drag on the caption moves the window.
        x, y, _, _ = geometry(wid)
        run("xdotool", "mousemove", "--window", wid, "60", "19", "mousedown", "1", "sleep", "0.2",
            "mousemove_relative", "--", "20", "15", "sleep", "0.2", "mousemove_relative", "--", "40", "30",
            "sleep", "0.2", "mouseup", "1")
        driver.wait_for("moved", lambda: geometry(wid)[:2] != (x, y) and geometry(wid)[2:] == (width, height))
        self.click(wid, *button(2))  # minimise
        driver.wait_for("minimised", lambda: wm_state(wid) == "Iconic")
        main.call("openChat", {"key": PEER})  # an open chat comes up again
        driver.wait_for("shown again", lambda: wm_state(wid) == "Normal")
        self.click(wid, *button(0))  # close
        driver.wait_for("closed", lambda: not client.has_page("chat.html"))


class Popups(WindowsCase):
    protocol = False

    def test_a_popup_is_the_page_its_opener_made(self):
        client, main = self.signed_in()
        main.eval("Q.call('openUrl', {url: '/general/oa_sms.php'}); true")
        opener = client.page("/general/oa_sms.php", ready="typeof oaSms === 'function'")
        opener.eval("window.popup = window.open('/general/popup.php?from=open', '', 'width=400,height=300'); true")
        popup = client.page("/general/popup.php?from=open", ready="typeof oaSms === 'function'")
        self.assertEqual(popup.eval("window.opener && window.opener.location.pathname"), "/general/oa_sms.php")
        self.assertEqual(opener.eval("window.popup.location.search"), "?from=open")
        popup.eval("window.opener.fromPopup = 'hello'; true")
        self.assertEqual(opener.eval("window.fromPopup"), "hello")
        fetched = [r for r in self.sims.requests() if r["path"] == "/general/popup.php?from=open"]
        self.assertEqual(len(fetched), 1, "the address is fetched once")
        # A form posted into a new window stays a post, with its fields.
        opener.eval("(function () { var f = document.createElement('form'); f.method = 'post';"
                    " f.action = '/general/popup.php?from=form'; f.target = '_blank';"
                    " var i = document.createElement('input'); i.name = 'subject'; i.value = '评审';"
                    " f.appendChild(i); document.body.appendChild(f); f.submit(); })(); true")
        client.page("/general/popup.php?from=form", ready="typeof oaSms === 'function'")
        posted = [r for r in self.sims.requests() if r["path"] == "/general/popup.php?from=form"]
        self.assertEqual([(r["method"], r["fields"]) for r in posted], [("POST", {"subject": "评审"})])


class SearchShowsChats(WindowsCase):
    def test_show_chat_brings_up_the_chat_window_else_the_main_window(self):
        client, main = self.signed_in_with_peer()
        main_wid = self.window("^BelmorOA$")
        driver.listen(main, "clickNotification")
        main.eval("Q.call('openUrl', {url: 'local://searchMore/x'}); true")
        search = client.page("search.html")
        # The main window goes away (to the tray, or minimised without one); the search shows it again.
        main.eval("Q.call('close'); true")
        driver.wait_for("the main window away", lambda: wm_state(main_wid) != "Normal" or
                        main_wid not in run("xdotool", "search", "--onlyvisible", "--name", "^BelmorOA$").split())
        self.assertEqual(search.call("showChat", {"key": PEER}), {"status": 1})
        self.assertEqual(driver.wait_event(main, "clickNotification"), {"sessionId": "1002", "scene": "p2p"})
        driver.wait_for("the main window shown", lambda: main_wid in run(
            "xdotool", "search", "--onlyvisible", "--name", "^BelmorOA$").split() and wm_state(main_wid) == "Normal")
        # With its chat window open, that window comes up instead.
        self.open_chat(client, main)
        chat_wid = self.window("^%s$" % PEER_NAME)
        run("xdotool", "windowminimize", "--sync", chat_wid)
        driver.wait_for("the chat minimised", lambda: wm_state(chat_wid) == "Iconic")
        self.assertEqual(search.call("showChat", {"key": PEER}), {"status": 1})
        driver.wait_for("the chat window shown", lambda: wm_state(chat_wid) == "Normal")


class ForcedUpdate(WindowsCase):
    protocol = False

    def test_an_update_without_a_package_path_alerts_and_closes_the_login_window(self):
        self.expect_alert_for("")

    def test_an_update_naming_no_plain_file_alerts_and_starts_no_updater(self):
        self.expect_alert_for("/upgrade/..")

    def expect_alert_for(self, file_path):
        if not os.path.exists(os.path.join(driver.PROGRAM_DIR, "KxUpdate")):
            self.skipTest("no updater program beside the client")
        self.sims.oa_call("/__config", {"login_reply": {"status": 1, "data": {"is_update": True, "file_path": file_path,
                                                                               "version": "13.2024090201"}}})
        client = self.start_client()
        login = client.page("login.html")
        login.eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        alert = self.window("^%s$" % re.escape(ui_text("kxPopTitle", "提醒")))
        self.assertIsNone(client.process.poll(), "the alert waits for the user")
        run("xdotool", "windowactivate", "--sync", alert)
        run("xdotool", "key", "--clearmodifiers", "space")
        self.assertEqual(client.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
