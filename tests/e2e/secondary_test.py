"""End-to-end tests of the secondary windows, OA pages and the web-page
companions under X (xvfb-run in ./dev test)."""
import json
import os
import sqlite3
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402

PEER_TEXT = "下午三点的评审会改到四点"


def user_folder(client):
    return os.path.join(client.data_root, "oa-sim-01_1001")


def seed_history(client, main):
    """A conversation with 1002 as the client stores it: texts, a picture and a downloaded file."""
    main.call("getHistory", {"key": "1002_p2p", "msgId": 0})  # the client makes its message table
    folder = user_folder(client)
    picture = os.path.join(folder, "msg", "sunset.png")
    with open(picture, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
    report = os.path.join(folder, "msg", "report.pdf")
    with open(report, "wb") as f:
        f.write(b"%PDF-1.4\n")
    now = int(time.time()) - 600
    rows = [
        (1002, 1, PEER_TEXT, PEER_TEXT),
        (1001, 1, "收到", "收到"),
        (1002, 3, json.dumps({"url": picture, "name": "sunset.png", "isDownload": True}), ""),
        (1002, 2, json.dumps({"name": "report.pdf", "size": 9, "url": report, "ext": "pdf", "isDownload": True,
                              "showName": "report.pdf"}), "report.pdf"),
    ]
    db = sqlite3.connect(os.path.join(folder, "msg", "data.db"), timeout=60)
    for i, (talker, kind, content, search) in enumerate(rows):
        db.execute("INSERT OR IGNORE INTO message(msgid, talkerid, sessionid, sessiontype, content, msgtime, msgtype,"
                   " forwardsysc, fileUnrecvList, refmsgid, searchText) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                   (1000 + i, talker, 1002, 1, content, now + i * 60, kind, 1, "", 0, search))
    db.execute("CREATE TABLE IF NOT EXISTS attach([id] INTEGER PRIMARY KEY AUTOINCREMENT, [name] TEXT NOT NULL,"
               " [path] TEXT NOT NULL, [url] TEXT NOT NULL, [time] INTEGER DEFAULT 0 NOT NULL)")
    db.execute("INSERT INTO attach(name, path, url, time) VALUES(?,?,?,?)", ("合同.docx", report, "", now))
    db.commit()
    db.close()


def stored_count(client, session_id):
    db = sqlite3.connect(os.path.join(user_folder(client), "msg", "data.db"), timeout=60)
    try:
        return db.execute("SELECT COUNT(*) FROM message WHERE sessionid = ?", (session_id,)).fetchone()[0]
    finally:
        db.close()


class Base(driver.ClientCase):
    def open_link(self, main, url):
        main.eval("Q.call('openUrl', {url: %s}); true" % json.dumps(url))


class SecondaryWindows(Base):
    protocol = True

    def test_settings_round_trip_and_pushed_changes(self):
        client, main = self.signed_in()
        self.open_link(main, "local://setting")
        page = client.page("setting.html")
        got = page.call("getSystemSetting")
        self.assertEqual(got["status"], 1)
        self.assertTrue(got["data"]["showImportHistory"])
        kx = os.path.join(client.data_root, "config", "global.kx")
        before = open(kx, "rb").read()
        data = dict(got["data"])
        data["chatFontSize"] = 18 if data["chatFontSize"] != 18 else 16
        saved = page.eval("Q.call('saveSystemSetting', %s)" % json.dumps(json.dumps({"data": data})))
        self.assertEqual(saved, {"status": 1})
        self.assertNotEqual(open(kx, "rb").read(), before, "global.kx was not written")
        self.assertEqual(page.call("getSystemSetting")["data"]["chatFontSize"], data["chatFontSize"])
        # A change made in another window reaches the open settings page.
        page.eval("window.pushed = new Promise(function (done) { Q.on('updateConfig', done); }); true")
        main.call("setConfig", {"ctrlEnter": not data["ctrlEnter"]})
        self.assertEqual(page.eval("window.pushed"), {"ctrlEnter": not data["ctrlEnter"]})
        # Opening it again raises the one window.
        self.open_link(main, "local://setting")
        main.call("getLoginInfo")
        self.assertEqual(sum("setting.html" in t["url"] for t in client.targets()), 1)
        self.assertEqual(page.call("selectPath", "not json"), {"status": 0, "msg": ""})
        refused = page.call("importHistoryData")
        self.assertEqual(refused["status"], 0)
        self.assertTrue(refused["msg"])  # "notFoundHistory" of the language file

    def test_about_search_manager_attachments_and_chat_log(self):
        client, main = self.signed_in()
        seed_history(client, main)
        self.open_link(main, "local://about")
        about = client.page("about.html")
        self.assertEqual(about.call("getAboutInfo")["data"]["nameAndVersion"], "BelmorOA 2024.09.02")

        self.open_link(main, "local://searchMore/评审 会")
        search = client.page("search.html")
        self.assertIn("keyword=%E8%AF%84%E5%AE%A1%20%E4%BC%9A", search.url)
        # One hit a chat: the chat, its number of hits and the newest of them.
        found = search.call("search", {"keyword": "评审"})["data"]
        self.assertEqual([(h["key"], h["count"], h["content"]["text"]) for h in found], [("1002_p2p", 1, PEER_TEXT)])
        search.eval("document.getElementById('keyword').value = '评审'; document.getElementById('go').click(); true")
        driver.wait_for("the page's row of that chat", lambda: search.eval(
            "Array.from(document.querySelectorAll('#rows .result')).map(n => n.dataset.key)") == ["1002_p2p"])
        # "showChat" opens the chat in the main window, which hears it as a click on the session.
        driver.listen(main, "clickNotification")
        self.assertEqual(search.call("showChat", {"key": "no such key"}), {"status": 1})
        self.assertEqual(search.call("showChat", {"key": "1002_p2p"}), {"status": 1})
        shown = driver.wait_event(main, "clickNotification")
        self.assertEqual(shown, {"sessionId": "1002", "scene": "p2p"})

        self.open_link(main, "local://msgManager")
        # The helper Q is there before the page's own script has run: wait for
        # what that script sets.
        manager = client.page("msgManager.html", ready="'managerReady' in window")
        self.assertGreaterEqual(manager.eval("window.managerReady.then(function (k) { return k.length; })"), 1)
        self.assertEqual(manager.eval("window.openSession('1002_p2p')"), 4)

        self.open_link(main, "local://attach")
        attach = client.page("attach.html", ready="'attachReady' in window")
        self.assertEqual(attach.eval("window.attachReady"), 1)
        self.assertEqual([a["name"] for a in attach.call("getAttachs", {"id": 0})["data"]], ["合同.docx"])

        self.open_link(main, "local://chatLog/1002_p2p")
        log = client.page("chatLog.html", ready="'logReady' in window")
        self.assertEqual(log.eval("window.logReady"), 4)
        # The log asks for its talkers alone, and names them.
        self.assertIn("同事", log.eval("Array.from(document.querySelectorAll('#messages .name')).map(n => n.textContent)"))
        images = log.call("getHistoryImages", {"id": "1002", "scene": "p2p"})["data"]
        self.assertEqual(len(images), 1)
        files = log.call("getHistoryFiles", {"id": "1002", "scene": "p2p"})["data"]
        self.assertEqual([f["content"]["name"] for f in files], ["report.pdf"])

    def test_chat_log_pulls_the_whole_history_in_passes(self):
        client, main = self.signed_in()
        self.assertTrue(self.sims.msg_command("wait-frames 2002 1 30000")[-1].startswith("ok"))
        # The mail goes in once the sign-in's own fetch of the mailbox is made:
        # mail it got would be newer than what the log is to pull.
        self.assertTrue(self.sims.msg_command("wait-frames 2108 1 30000")[-1].startswith("ok"))
        self.sims.msg_command("mail 1001 1003_p2p 1500")
        self.open_link(main, "local://chatLog/1003_p2p")
        log = client.page("chatLog.html")
        log.eval("window.passes = []; Q.on('syncHistoryProgress', function (p) { window.passes.push(p.pass); }); true")
        self.assertEqual(log.call("syncHistory", {"key": "1003_p2p"}), {"status": 1})
        self.assertEqual(stored_count(client, 1003), 1500)
        self.assertGreaterEqual(len(log.eval("window.passes")), 2)
        # Nothing left to pull: the next call stops after one pass that brings nothing new.
        self.sims.msg_command("clear-frames")
        self.assertEqual(log.call("syncHistory", {"key": "1003_p2p"}), {"status": 1})
        self.assertLessEqual(len(self.sims.msg_command("frames 2109")[:-1]), 1)
        self.assertEqual(stored_count(client, 1003), 1500)


class OaPages(Base):
    def setUp(self):
        super().setUp()
        # The desktop's opener, recording each start as one JSON line of its arguments.
        self.bin = os.path.join(self.folder, "bin")
        os.makedirs(self.bin)
        self.opened = os.path.join(self.folder, "opened.jsonl")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/usr/bin/python3\nimport json, sys\nopen(%r, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n"
                    % self.opened)
        os.chmod(opener, 0o755)

    def openings(self):
        try:
            with open(self.opened) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def requests_to(self, path):
        return [r for r in self.sims.requests() if r["path"].startswith(path)]

    def window_size(self, title):
        wid = driver.wait_for("window " + title, lambda: subprocess.run(
            ["xdotool", "search", "--name", title], capture_output=True, text=True).stdout.split())
        out = subprocess.run(["xwininfo", "-id", wid[0]], capture_output=True, text=True).stdout
        size = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            if key in ("Width", "Height"):
                size[key] = int(value)
        return size["Width"], size["Height"]

    def test_links_route_by_the_table(self):
        client, main = self.signed_in(env={"PATH": self.bin + ":" + os.environ.get("PATH", "")})
        # A foreign address goes to the default browser, as one argument.
        self.open_link(main, "https://other.example/a b?x=1")
        self.assertEqual(driver.wait_for("opener", self.openings), [["https://other.example/a b?x=1"]])
        # An OA page that asks for the default browser goes through the single-sign-on link.
        self.open_link(main, "/general/oa_sms.php?use_default_browser=1")
        link = driver.wait_for("sso link", lambda: len(self.openings()) > 1 and self.openings()[1])
        self.assertEqual(len(link), 1)
        self.assertTrue(link[0].startswith(self.sims.base + "/quorvel/interface/goto.php?code="), link)
        urllib.request.urlopen(link[0], timeout=10).read()
        decoded = self.sims.oa_call("/__sso")
        self.assertEqual(decoded, ["{\n   \"browser_use_id\" : \"\",\n   \"uid\" : 1001,\n"
                                   "   \"url\" : \"/general/oa_sms.php?use_default_browser=1\"\n}\n"])
        # An address of the IE list goes to the companion, signed in with the session.
        self.open_link(main, "/general/iepage.php?from=client")
        seen = driver.wait_for("companion request", lambda: self.requests_to("/general/iepage.php?from=client"))
        self.assertIn("PHPSESSID=sess-8f3a9c1d", seen[0]["headers"].get("Cookie", ""))
        # Any other OA page opens in a page web window, whose page sizes and closes it.
        self.open_link(main, "/general/oa_sms.php")
        page = client.page("/general/oa_sms.php", ready="typeof oaSms === 'function'")
        self.assertEqual(page.eval("oaSms('800', '600', 'SET_SIZE')"), None)
        driver.wait_for("850x660", lambda: self.window_size("OA_SMS test page") == (850, 660))
        # OPEN_URL keeps the blank of the address, encoded.
        page.eval("oaSms(location.origin + '/general/page two.php', '', 'OPEN_URL'); true")
        driver.wait_for("second page", lambda: client.has_page("/general/page%20two.php"))
        # A popup of the page takes the size it asked for, its height and 100 more.
        page.eval("window.open('/general/popup.php', '', 'width=400,height=300'); true")
        driver.wait_for("popup 400x400", lambda: self.window_size("OA page /general/popup.php") == (400, 400))
        page.eval("oaSms('', '', 'CLOSE_WINDOW'); true")
        driver.wait_for("window closed", lambda: not client.has_page("/general/oa_sms.php"))


class Companions(Base):
    def run_companion(self, program, env, args):
        full = dict(os.environ)
        for k in ("OA_PHP_ADDR", "OA_PHP_SESSION", "OA_PHP_COOKIES"):
            full.pop(k, None)
        full.update(env)
        full["QUORVEL_DATA_ROOT"] = os.path.join(self.folder, "data") + "/"
        if os.getuid() == 0:
            full["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        full["QT_QPA_PLATFORM"] = "xcb"
        log = open(os.path.join(self.folder, program + ".log"), "w")
        self.addCleanup(log.close)
        proc = subprocess.Popen([os.path.join(driver.PROGRAM_DIR, program)] + args, env=full, stdout=log,
                                stderr=subprocess.STDOUT)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc

    def test_each_build_opens_its_page_with_the_session_cookie(self):
        cases = [
            ("quorvelIE", {"OA_PHP_SESSION": "s-ie"}, "/general/iepage.php?b=ie", "PHPSESSID=s-ie"),
            ("quorvelNtko", {"OA_PHP_SESSION": "ignored", "OA_PHP_COOKIES": "a=1;b=2;junk"}, "/module/OC/doc.php?b=ntko",
             "a=1; b=2"),
        ]
        for program, env, path, cookie in cases:
            env = dict(env, OA_PHP_ADDR=self.sims.base)
            proc = self.run_companion(program, env, [self.sims.base + path, "further", "words"])
            seen = driver.wait_for(program + " request", lambda: [r for r in self.sims.requests() if r["path"] == path])
            self.assertEqual(seen[0]["headers"].get("Cookie", ""), cookie, program)
            proc.terminate()
            proc.wait(30)
        # The programs' log lines go to their log files (never the user's terminal), at once.
        logs = os.path.join(self.folder, "data", "logs")
        outputs = {}
        for program in ("quorvelIE", "quorvelNtko"):
            outputs[program] = ""
            for name in sorted(os.listdir(logs)):
                if name.startswith(program + "_"):
                    with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
                        outputs[program] += f.read()
            with open(os.path.join(self.folder, program + ".log"), encoding="utf-8", errors="replace") as f:
                self.assertNotIn("start run", f.read(), program)
        self.assertIn("quorvlIE start run.", outputs["quorvelIE"])
        self.assertIn("arCookies,size:3", outputs["quorvelNtko"])
        self.assertNotIn("arCookies,size:", outputs["quorvelIE"], "only the office-document build counts cookies")

    def test_without_address_or_url_each_build_exits_minus_one(self):
        for program in ("quorvelIE", "quorvelNtko"):
            self.assertEqual(self.run_companion(program, {}, [self.sims.base + "/x"]).wait(60), 255)
            self.assertEqual(self.run_companion(program, {"OA_PHP_ADDR": self.sims.base}, []).wait(60), 255)


if __name__ == "__main__":
    unittest.main()
