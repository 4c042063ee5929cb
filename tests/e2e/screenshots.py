"""Renders the client's windows with data from the simulators into PNG files
for a person to look at: python3 screenshots.py OUTPUT_FOLDER (needs X)."""
import base64
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402


def shoot(page, path):
    page.next += 1
    page.ws.send(json.dumps({"id": page.next, "method": "Page.captureScreenshot", "params": {"format": "png"}}))
    while True:
        reply = json.loads(page.ws.recv())
        if reply.get("id") == page.next:
            break
    with open(path, "wb") as f:
        f.write(base64.b64decode(reply["result"]["data"]))
    print("wrote " + path)


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/screenshots")
    os.makedirs(out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="quorvel-shots-")
    sims = driver.Simulators(folder)
    client = None
    try:
        client = driver.Client(sims, folder)
        login = client.page("login.html")
        login.eval("document.getElementById('userName').value = 'tester'; true")
        shoot(login, os.path.join(out, "login.png"))
        login.eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        main = client.page("index.html", ready="typeof Q === 'object' && !!document.querySelector('#me .avatar')")
        shoot(main, os.path.join(out, "main-sessions.png"))
        main.eval("document.getElementById('navOrg').click(); true")
        shoot(main, os.path.join(out, "main-organisation.png"))
        main.eval("Q.call('openChat', {key: '1002_p2p'}); true")
        chat = client.page("chat.html", ready="typeof Q === 'object' && !!document.querySelector('.composer')")
        chat.eval("document.querySelector('.composer textarea').value = '你好，这是一条测试消息 👋';"
                  "document.querySelector('.composer .send button').click(); true")
        shoot(chat, os.path.join(out, "chat.png"))
    finally:
        if client:
            client.stop()
        sims.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
