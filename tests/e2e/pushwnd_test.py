"""What the signed-in client does with group changes and waiting reminders, seen
from its pages and from the desktop (run under X by ./dev test)."""
import array
import glob
import math
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402
from voice_test import PulseServer, RATE, read_file  # noqa: E402


def group(gid, name, creator, members):
    """A group as the OA server's group information gives it."""
    return {"group_id": str(gid), "type": "im", "group_name": name, "group_creator": str(creator),
            "group_uid": ",".join(str(m) for m in members), "group_managers": "", "remark": "",
            "introduction": "", "group_subject": "", "forbidden_all": 0, "image_time": 0, "image_ext": "",
            "banned_arr": []}


def client_log(client):
    return "".join(read_file(p).decode("utf-8", "replace")
                   for p in sorted(glob.glob(os.path.join(client.data_root, "**", "logs", "*"), recursive=True)))


class SignedIn(driver.ClientCase):
    protocol = True
    env = None

    def setUp(self):
        super().setUp()
        self.client, self.main = self.signed_in(env=self.env)
        driver.wait_for("sign-in on the long link", lambda: "1001" in self.sims.msg_command("users")[-1])

    def session_keys(self):
        return set(self.main.call("getChatList").get("data", {}).get("listMap", {}))


class Groups(SignedIn):
    """The OA simulator's group 11 holds the tester (1001, its creator) and 1002."""

    def test_a_group_that_no_longer_lists_the_user_closes_its_chat(self):
        self.sims.msg_command("group 11 项目组 1001,1002")
        self.sims.msg_command("send 1002 11_imgroup 大家好")
        driver.wait_for("the group in the recent list", lambda: "11_imgroup" in self.session_keys())
        self.main.call("openChat", {"key": "11_imgroup"})
        self.client.page("chat.html", ready="typeof Q === 'object' && !!window.bridge")
        driver.listen(self.main, "onKickedOut", "reloadChat")

        # The user is removed: the server tells of the change, the OA server's information no longer lists them.
        self.sims.oa_call("/__config", {"groups": [group(11, "项目组", 1002, [1002])]})
        self.assertTrue(self.sims.msg_command("group-option 1001 11_imgroup upd")[-1].startswith("ok"))

        kicked = driver.wait_event(self.main, "onKickedOut")
        self.assertEqual(kicked, {"groupId": "11", "scene": "imgroup"})
        driver.wait_for("the group's chat window to close", lambda: not self.client.has_page("chat.html"))
        self.assertNotIn("11_imgroup", self.session_keys())
        reload = driver.wait_event(self.main, "reloadChat")
        self.assertEqual(reload, {"sessionId": "11", "scene": "imgroup"})
        # The record stays, so the group's stored history keeps its name.
        self.assertEqual(self.main.call("getUserMap")["data"]["userMap"]["11_imgroup"]["userName"], "项目组")

    def test_a_group_the_user_made_opens_with_its_history(self):
        # The group exists on the servers before this client hears of it;
        # two of its messages wait on the message server.
        self.sims.msg_command("group 12 新项目 1001,1002")
        self.sims.msg_command("mail 1001 12_imgroup 2")
        self.sims.oa_call("/__config", {"groups": [group(12, "新项目", 1001, [1001, 1002])]})
        driver.listen(self.main, "showChat", "syscUpdateMsg", "reloadChat")

        self.assertTrue(self.sims.msg_command("group-option 1001 12_imgroup add")[-1].startswith("ok"))

        self.assertEqual(driver.wait_event(self.main, "showChat"), {"key": "12_imgroup"})
        synced = driver.wait_event(self.main, "syscUpdateMsg", lambda d: len(d.get("data", [])) >= 2)
        self.assertEqual(synced["session"], "12_imgroup")
        self.assertEqual([m["content"]["text"] for m in synced["data"]], ["message 0", "message 1"])
        ids = [int(m["id"]) for m in synced["data"]]
        self.assertEqual(ids, sorted(ids), "oldest first")
        self.assertIn("12_imgroup", [str(g["id"]) + "_imgroup" for g in self.main.call("getImGroups")["data"]])

    def test_the_page_ready_hook_runs_once_per_login_information_call(self):
        driver.wait_for("the main page's load", lambda: self.main.eval("document.readyState") == "complete")
        driver.wait_for("the page-ready hook", lambda: "OnLoadEnd end time" in client_log(self.client))
        self.main.call("getLoginInfo")
        driver.wait_for("the second hook", lambda: client_log(self.client).count("OnLoadEnd end time") >= 2)
        self.assertEqual(client_log(self.client).count("OnLoadEnd start time"), 2,
                         "once for the page's own call and once for this one, never for the load itself")


def wm_state(window):
    done = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE", "WM_HINTS"], capture_output=True, text=True)
    return done.stdout


def loud(pcm):
    """True when some tenth of a second of 16-bit mono PCM at RATE is clearly not silence."""
    samples = array.array("h")
    samples.frombytes(pcm[: len(pcm) // 2 * 2])
    window = RATE // 10
    for start in range(0, len(samples) - window + 1, window):
        part = samples[start:start + window]
        if math.sqrt(sum(s * s for s in part) / window) > 1000:
            return True
    return False


@unittest.skipUnless(all(shutil.which(t) for t in ("pulseaudio", "parec", "openbox", "xdotool", "xprop")),
                     "needs PulseAudio, openbox, xdotool and xprop")
class Reminders(SignedIn):
    """Under a window manager, with a sound server of the test's own."""

    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display")
        driver.window_manager(self)
        folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), "quorvel-pulse-%d-%d" % (os.getpid(), time.time()))
        os.makedirs(folder)
        self.addCleanup(shutil.rmtree, folder, True)
        self.pulse = PulseServer(folder)
        self.addCleanup(self.pulse.stop)
        self.env = self.pulse.client_env
        super().setUp()
        self.window = driver.wait_for("the main window", lambda: self.main_window())

    def visible_windows(self, *name):
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.client.process.pid)]
                              + (["--name"] + list(name) if name else []), capture_output=True, text=True)
        return done.stdout.split()

    def main_window(self):
        found = self.visible_windows("^BelmorOA$")
        return found[0] if found else None

    def test_a_message_for_the_minimised_window_flashes_it_and_sounds(self):
        subprocess.run(["xdotool", "windowminimize", self.window], check=True)
        driver.wait_for("the window to be minimised", lambda: "_NET_WM_STATE_HIDDEN" in wm_state(self.window))
        # The user has left it: it no longer has the focus.
        driver.wait_for("the window to lose the focus", lambda: active_window() != self.window)
        driver.wait_for("the client to see it", lambda: self.main.eval("!document.hasFocus()"))
        self.assertNotIn("_NET_WM_STATE_DEMANDS_ATTENTION", wm_state(self.window))
        heard = os.path.join(self.pulse.dir, "heard.raw")
        self.pulse.listen(heard)
        driver.listen(self.main, "onActivate")

        self.sims.msg_command("send 1002 1001_p2p 在吗？")

        try:
            driver.wait_for("the window to ask for attention",
                            lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" in wm_state(self.window), timeout=15)
        except AssertionError:
            print([l for l in client_log(self.client).splitlines() if "flash" in l or "emind" in l][-20:])
            print(wm_state(self.window))
            raise
        driver.wait_for("the message sound", lambda: loud(read_file(heard)))
        # The user comes back: the window is active again and the page hears it.
        subprocess.run(["xdotool", "windowactivate", self.window], check=False)
        driver.wait_event(self.main, "onActivate")

    def test_the_capture_key_goes_to_the_chat_window_in_front(self):
        # The capturing window steps aside while the user picks (the pages' setting).
        self.main.call("setConfig", {"captureIgnoreWindow": True})
        self.main.call("openChat", {"key": "1002_p2p"})
        self.client.page("chat.html", ready="typeof Q === 'object' && !!window.bridge")
        chat = driver.wait_for("the chat window", lambda: next(
            (w for w in self.visible_windows() if w != self.window), None))
        subprocess.run(["xdotool", "windowactivate", "--sync", chat], check=True)
        driver.wait_for("the chat window in front", lambda: active_window() == chat)

        subprocess.run(["xdotool", "key", "ctrl+shift+a"], check=True)

        driver.wait_for("the chat window to step aside", lambda: chat not in self.visible_windows())
        self.assertIn(self.window, self.visible_windows(), "the main window is not the one capturing")

    def test_a_search_hit_shows_the_minimised_main_window_with_its_chat(self):
        subprocess.run(["xdotool", "windowminimize", self.window], check=True)
        driver.wait_for("the window to be minimised", lambda: "_NET_WM_STATE_HIDDEN" in wm_state(self.window))
        driver.listen(self.main, "clickNotification")
        self.main.eval("Q.call('openUrl', {url: 'local://searchMore/x'}); true")
        search = self.client.page("search.html")

        self.assertEqual(search.call("showChat", {"key": "1002_p2p"}), {"status": 1})

        self.assertEqual(driver.wait_event(self.main, "clickNotification"), {"sessionId": "1002", "scene": "p2p"})
        driver.wait_for("the main window shown again", lambda: "_NET_WM_STATE_HIDDEN" not in wm_state(self.window))


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


if __name__ == "__main__":
    unittest.main(verbosity=2)
