"""Renders the client's windows with data from the simulators into PNG files
for a person to look at: python3 screenshots.py OUTPUT_FOLDER (needs X)."""
import base64
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402


def shoot(page, path):
    shot = page.command("Page.captureScreenshot", {"format": "png"})
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    print("wrote " + path)


def shoot_window(title, path):
    """The whole native window of the title, its caption too (needs xdotool and ffmpeg)."""
    if not (shutil.which("xdotool") and shutil.which("ffmpeg")):
        print("skipped " + path + ": no xdotool or ffmpeg")
        return
    wid = driver.wait_for("window " + title, lambda: subprocess.run(
        ["xdotool", "search", "--name", title], capture_output=True, text=True).stdout.split())[0]
    shape = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout.split())
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                    "%sx%s" % (shape["WIDTH"], shape["HEIGHT"]), "-i",
                    "%s+%s,%s" % (os.environ["DISPLAY"], shape["X"], shape["Y"]), "-frames:v", "1", path], check=True)
    print("wrote " + path)


def png(path, width=320, height=200):
    """A small gradient picture."""
    rows = b"".join(b"\x00" + b"".join(bytes((x * 255 // width, 120 + y * 100 // height, 220)) for x in range(width))
                    for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def seed_chat(user_folder, me, peer):
    """A conversation with a text, a picture, a file and a voice message, as the client stores them."""
    msg_dir = os.path.join(user_folder, "msg")
    picture = os.path.join(msg_dir, "sunset.png")
    png(picture)
    voice = os.path.join(user_folder, "temp", "voice.wav")
    now = int(time.time()) - 600
    rows = [
        (peer, 1, "下午三点的评审会改到四点，记得带上测试报告。"),
        (me, 1, "收到 👍 我把最新的数据也整理一下。"),
        (peer, 3, json.dumps({"url": picture, "name": "sunset.png", "isDownload": True, "aid": "", "ubbText": ""},
                             ensure_ascii=False)),
        (peer, 2, json.dumps({"name": "季度报告.pdf", "size": 2457600, "url": "", "ext": "pdf", "isDownload": False,
                              "aid": "1", "ubbText": "", "downloadFail": False, "showName": "季度报告.pdf"},
                             ensure_ascii=False)),
        (me, 4, json.dumps({"url": voice, "name": "voice.wav", "dur": "6", "isDownload": True})),
        (peer, 1, "好的，四点见！"),
    ]
    db = sqlite3.connect(os.path.join(msg_dir, "data.db"), timeout=60)
    for i, (talker, kind, content) in enumerate(rows):
        db.execute("INSERT OR IGNORE INTO message(msgid, talkerid, sessionid, sessiontype, content, msgtime, msgtype,"
                   " forwardsysc, fileUnrecvList, refmsgid, searchText) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                   (1000 + i, talker, peer, 1, content, now + i * 60, kind, 1, "", 0, content if kind == 1 else ""))
    db.commit()
    db.close()


ORG = ('<?xml version="1.0" encoding="utf-8"?>\n<o a="1" c="模拟单位">'
       '<d a="7" b="研发部"><u a="1001" b="测试者" c="1" i="7" k="13800001001"/><u a="1002" b="同事" c="1" i="7"/>'
       '<u a="1003" b="李明" c="1" i="7"/><u a="1004" b="王芳" c="2" i="7"/></d>'
       '<d a="8" b="市场部"><u a="1005" b="赵磊" c="1" i="8"/><u a="1006" b="陈静" c="2" i="8"/></d>'
       '<d a="9" b="行政部"><u a="1007" b="刘洋" c="1" i="9"/></d></o>')


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/screenshots")
    os.makedirs(out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="quorvel-shots-")
    sims = driver.Simulators(folder, protocol=True)
    client = None
    try:
        sims.oa_call("/__config", {"org_xml": ORG})
        client = driver.Client(sims, folder)
        # The stored settings fill the form once they arrive; the name typed after them stays.
        login = client.page("login.html", ready="typeof Q === 'object' && (document.getElementById('server') || {options: []}).options.length > 0")
        login.eval("document.getElementById('userName').value = 'tester'; true")
        shoot(login, os.path.join(out, "login.png"))
        shoot_server_dialog(login, os.path.join(out, "login-servers.png"))
        login.eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        main = client.page("index.html", ready="typeof Q === 'object' && !!document.querySelector('#me .avatar')")
        driver.wait_for("the empty list", lambda: main.eval("!!document.querySelector('#items .empty .hint')"))
        shoot(main, os.path.join(out, "main-empty.png"))
        main.eval("document.getElementById('navOrg').click(); true")
        shoot(main, os.path.join(out, "main-organisation.png"))
        main.eval("document.getElementById('navChat').click(); true")
        main.call("getHistory", {"key": "1002_p2p", "msgId": 0})  # the client makes its message table
        seed_chat(os.path.join(client.data_root, "oa-sim-01_1001"), 1001, 1002)
        main.eval("Q.call('openChat', {key: '1002_p2p'}); true")
        chat = client.page("chat.html", ready="typeof Q === 'object' && !!document.querySelector('.composer')")
        driver.wait_for("history", lambda: chat.eval("document.querySelectorAll('.msg').length >= 6"))
        shoot(chat, os.path.join(out, "chat.png"))
        shoot_window("^同事$", os.path.join(out, "chat-window.png"))  # the window is named after its chat
        # A picture the peer sends now: fetched from the server and shown; then the menu of an own message.
        chart = os.path.join(folder, "chart.png")
        png(chart, 280, 160)
        with open(chart, "rb") as f:
            data = f.read()
        sims.oa_call("/__attachment", {"aid": "77", "name": "chart.png", "b64": base64.b64encode(data).decode()})
        sims.msg_command("send 1002 1001_p2p [im]77|chart.png|%d[/im] type=3" % len(data))
        driver.wait_for("the received picture", lambda: chat.eval(
            "Array.from(document.querySelectorAll('.messages img.picture')).filter(i => i.naturalWidth).length >= 2"))
        chat.eval("(l => l.scrollTop = l.scrollHeight)(document.querySelector('.messages')); true")
        shoot(chat, os.path.join(out, "chat-picture.png"))
        chat.eval("""(n => { const r = n.querySelector('.bubble').getBoundingClientRect();
            n.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: r.left + 60, clientY: r.top + 40})); })
            (Array.from(document.querySelectorAll('.msg')).filter(m => m.querySelector('img.picture')).pop()); true""")
        shoot(chat, os.path.join(out, "chat-menu.png"))
        chat.eval("document.body.click(); true")
        for sender, text in ((1005, "市场方案初稿已发到邮箱"), (1003, "明天的站会改到十点"), (1002, "报告我看过了，没问题")):
            sims.msg_command("send %d 1001_p2p %s" % (sender, text))
        driver.wait_for("sessions", lambda: main.eval("document.querySelectorAll('#items .item').length >= 3"))
        shoot(main, os.path.join(out, "main-sessions.png"))
        # The search box: people by name and messages by text, a hit opened at its message.
        main.eval("var box = document.getElementById('search'); box.value = '明';"
                  " box.dispatchEvent(new Event('input')); true")
        driver.wait_for("people and messages", lambda: main.eval(
            "!!document.querySelector('#items .item.hit') && !!document.querySelector('#items .item:not(.hit)')"))
        shoot(main, os.path.join(out, "main-search-people.png"))
        main.eval("var box = document.getElementById('search'); box.value = '四点';"
                  " box.dispatchEvent(new Event('input')); true")
        driver.wait_for("message hits", lambda: main.eval("!!document.querySelector('#items .item.hit')"))
        main.eval("document.querySelector('#items .item.hit').click(); true")
        driver.wait_for("the hit in its chat", lambda: main.eval("!!document.querySelector('#content .msg.found')"))
        shoot(main, os.path.join(out, "main-search.png"))
        main.eval("var box = document.getElementById('search'); box.value = '没有这样的话';"
                  " box.dispatchEvent(new Event('input')); true")
        driver.wait_for("no results", lambda: main.eval("!!document.querySelector('#items .empty .hint')"))
        shoot(main, os.path.join(out, "main-search-empty.png"))
        # The secondary windows: settings, search and about.
        main.eval("Q.call('openUrl', {url: 'local://setting'}); true")
        setting = client.page("setting.html", ready="typeof Q === 'object' && !!(document.querySelector('[data-key=chatFontSize]') || {}).value")
        shoot(setting, os.path.join(out, "settings.png"))
        main.eval("Q.call('openUrl', {url: 'local://searchMore/四点'}); true")
        search = client.page("search.html", ready="typeof Q === 'object' && !!window.searchDone")
        search.eval("window.searchDone")
        shoot(search, os.path.join(out, "search.png"))
        main.eval("Q.call('openUrl', {url: 'local://about'}); true")
        about = client.page("about.html", ready="typeof Q === 'object' && !!(document.getElementById('nameAndVersion') || {}).textContent")
        shoot(about, os.path.join(out, "about.png"))
        client.stop()
        client = None
        english(sims, folder, out)
    finally:
        if client:
            client.stop()
        sims.stop()
        shutil.rmtree(folder, ignore_errors=True)


def shoot_server_dialog(login, path):
    """The login page's server dialog with a second entry being added, then closed again."""
    login.eval("document.getElementById('serverButton').click(); document.getElementById('serverAdd').click();"
               " var f = document.getElementById('serverOaAddr'); f.value = 'https://oa.example.com';"
               " f.dispatchEvent(new Event('input')); true")
    shoot(login, path)
    login.eval("document.getElementById('serverCancel').click(); true")


def english(sims, folder, out):
    """The client under an English system locale: login with its server dialog, main and settings pages."""
    client = driver.Client(sims, folder, data_root=os.path.join(folder, "english") + "/",
                           env={"LANG": "en_GB.UTF-8", "LC_ALL": "", "LC_MESSAGES": ""})
    try:
        login = client.page("login.html", ready="typeof Q === 'object' && (document.getElementById('server') || {options: []}).options.length > 0")
        shoot_server_dialog(login, os.path.join(out, "login-servers-english.png"))
        login.eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        main = client.page("index.html", ready="typeof Q === 'object' && !!document.querySelector('#me .avatar')")
        try:  # the sessions the simulator keeps from the Chinese run, when it keeps them
            driver.wait_for("sessions", lambda: main.eval("document.querySelectorAll('#items .item').length >= 1"), timeout=10)
        except AssertionError:
            pass
        shoot(main, os.path.join(out, "main-english.png"))
        main.eval("Q.call('openUrl', {url: 'local://setting'}); true")
        setting = client.page("setting.html", ready="typeof Q === 'object' && !!(document.querySelector('[data-key=chatFontSize]') || {}).value")
        shoot(setting, os.path.join(out, "settings-english.png"))
    finally:
        client.stop()


if __name__ == "__main__":
    main()
