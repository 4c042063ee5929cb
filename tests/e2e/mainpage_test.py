"""End-to-end tests of the main page's lists and search under X (xvfb-run in ./dev test):
the recent list after the user's own sends, the search box, the user's own
entry across status changes, the first list drawn, and the organisation tree's
departments opened."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402


def group(gid, kind, name):
    return {"group_id": gid, "type": kind, "group_name": name, "group_creator": "1002", "group_uid": "1001,1002",
            "group_managers": "", "remark": "", "introduction": "", "group_subject": "", "forbidden_all": 0,
            "image_time": 0, "image_ext": "", "banned_arr": []}


class MainPage(driver.ClientCase):
    """A signed-in tester (1001) with a colleague (1002, played by the message simulator), a group and a discussion group."""

    protocol = True

    def setUp(self):
        super().setUp()
        self.sims.oa_call("/__config", {"groups": [group("11", "im", "项目组"), group("12", "ls", "周会讨论")]})
        self.client, self.main = self.signed_in()
        driver.wait_for("sign-in on the long link", lambda: "1001" in self.sims.msg_command("users")[-1])
        driver.wait_for("the names", lambda: self.main.eval("document.getElementById('hello').textContent") == "测试者")

    def rows(self):
        """[key, name, last message] of each row of the list, top first."""
        return self.main.eval(
            "Array.from(document.querySelectorAll('#items .item')).map(n => [n.dataset.key,"
            " (n.querySelector('.name') || {}).textContent, (n.querySelector('.last') || {}).textContent])")

    def received(self, text):
        """A message from 1002 to the tester; its id once the page has it."""
        driver.listen(self.main, "onReceiveMsg")
        msg_id = self.sims.msg_command("send 1002 1001_p2p %s" % text)[-1].split()[1]
        driver.wait_event(self.main, "onReceiveMsg", lambda d: str(d.get("id")) == msg_id)
        return msg_id

    def type_in_search(self, text):
        self.main.eval("var box = document.getElementById('search'); box.value = %s;"
                       " box.dispatchEvent(new Event('input')); true" % json.dumps(text))

    def test_a_send_into_a_group_heads_the_recent_list(self):
        # (what, to, scene, the chat's name, whether a message from 1002 comes first)
        cases = [("group", "11", "imgroup", "项目组", True), ("discussion group", "12", "lsgroup", "周会讨论", True),
                 ("one-to-one chat, after the groups", "1002", "p2p", "同事", False)]
        for i, (what, to, scene, name, receive_first) in enumerate(cases):
            with self.subTest(what):
                key = "%s_%s" % (to, scene)
                if receive_first:
                    self.received("先到的消息 %d" % i)
                driver.wait_for("another chat on top", lambda: (lambda r: r and r[0][0] != key)(self.rows()))
                text = "发到%s的消息" % name
                reply = self.main.call("sendMsg", {"to": to, "scene": scene, "type": "text", "clientId": str(800 + i),
                                                   "content": {"text": text}, "refMsgId": 0})
                self.assertEqual(reply, {"status": 1})
                top = driver.wait_for("the chat sent into on top", lambda: (
                    lambda r: r[0] if r and r[0][0] == key and r[0][2] == text else None)(self.rows()))
                self.assertEqual(top[1], name, "the row names the chat")

    def test_the_preview_is_the_later_of_two_messages_of_one_second(self):
        driver.listen(self.main, "onReceiveMsg")
        for attempt in range(5):
            first, second = ("第一条 %d" % attempt, "第二条 %d" % attempt)
            ids = [self.sims.msg_command("send 1002 1001_p2p %s" % t)[-1].split()[1] for t in (first, second)]
            got = [driver.wait_event(self.main, "onReceiveMsg", lambda d, i=i: str(d.get("id")) == i) for i in ids]
            driver.wait_for("the later message in the row", lambda: self.rows() and self.rows()[0][2] == second)
            if got[0]["time"] == got[1]["time"]:
                break
        self.assertEqual(got[0]["time"], got[1]["time"], "two messages of one second were sent")
        # The row stays so: a reload of the page's list reads the same from the client.
        self.assertEqual(self.main.eval("Q.call('getChatList').then(r => r.data.listMap['1002_p2p'].lastMsg.content)"),
                         second)

    def test_the_organisation_stays_as_the_user_left_it_while_messages_arrive(self):
        self.main.eval("document.getElementById('navOrg').click(); true")
        depts = "document.querySelectorAll('#items .tree .dept')"
        driver.wait_for("the organisation", lambda: self.main.eval("%s.length > 1" % depts))
        # The user closes the department; the tree is marked so that a new one would show.
        self.main.eval("%s[1].click(); document.querySelector('#items .tree').seen = true; true" % depts)
        self.main.eval("window.lists = 0; const call = Q.call; Q.call = function (name) {"
                       " const p = call.apply(this, arguments);"
                       " if (name === 'getChatList') p.then(() => requestAnimationFrame(() => { lists++; }));"
                       " return p; }; true")
        self.received("看组织时到的消息")
        driver.wait_for("the session list read again", lambda: self.main.eval("lists > 0"))
        self.assertTrue(self.main.eval("!!(document.querySelector('#items .tree') || {}).seen"),
                        "the organisation was drawn again")
        self.assertFalse(self.main.eval("%s[1].classList.contains('open')" % depts), "the department opened again")
        # The chat tab shows the list as it is now.
        self.main.eval("document.getElementById('navChat').click(); true")
        driver.wait_for("the message in the list", lambda: (lambda r: r and r[0][0] == "1002_p2p"
                                                            and r[0][2] == "看组织时到的消息")(self.rows()))

    def test_the_search_box_finds_a_message_and_opens_its_chat_at_it(self):
        hit = self.received("评审会改到周四下午")
        # A hundred and twenty newer messages arrive by synchronisation: the hit is not on the chat's first page.
        driver.listen(self.main, "updateAllChatMsg")
        self.sims.msg_command("mail 1001 1002_p2p 120")
        self.sims.msg_command("drop")
        driver.wait_event(self.main, "updateAllChatMsg", lambda d: len(d.get("1002_p2p", {})) >= 10)

        self.type_in_search("评审")
        found = driver.wait_for("the message hit", lambda: self.main.eval(
            "Array.from(document.querySelectorAll('#items .item.hit')).map(n => [n.dataset.key, n.dataset.msg,"
            " n.querySelector('.name').textContent, n.querySelector('.last').textContent,"
            " Array.from(n.querySelectorAll('.last mark')).map(m => m.textContent)])"))
        self.assertEqual(found, [["1002_p2p", hit, "同事", "评审会改到周四下午", ["评审"]]])
        # The people found by name come first: the colleague, by a part of the name.
        self.type_in_search("同")
        driver.wait_for("the name hit", lambda: self.main.eval(
            "Array.from(document.querySelectorAll('#items .item:not(.hit)')).map(n => n.dataset.key)") == ["1002_p2p"])

        self.type_in_search("评审")
        driver.wait_for("the hit again", lambda: self.main.eval("!!document.querySelector('#items .item.hit')"))
        self.main.eval("document.querySelector('#items .item.hit').click(); true")
        # The chat opens in the content pane, scrolled to the message, which is marked.
        shown = driver.wait_for("the message in view", lambda: self.main.eval(
            "(function () { var n = document.querySelector('#content .messages [data-id=\"%s\"]');"
            " if (!n || !n.classList.contains('found')) return null;"
            " var list = n.closest('.messages').getBoundingClientRect(), r = n.getBoundingClientRect();"
            " return [r.top >= list.top && r.bottom <= list.bottom, n.querySelector('.bubble').textContent]; })()" % hit))
        self.assertEqual(shown, [True, "评审会改到周四下午"])
        self.assertEqual(self.main.eval("document.querySelector('#content .title').textContent"), "同事")

        # Nothing found says so, not that there are no conversations.
        self.type_in_search("没有这样的话")
        empty = driver.wait_for("the empty answer", lambda: self.main.eval(
            "(document.querySelector('#items .empty .title') || {}).textContent"))
        self.assertEqual(empty, "没有找到相关结果")
        # Leaving the search shows the conversations again.
        self.main.eval("var box = document.getElementById('search');"
                       " box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); true")
        driver.wait_for("the list back", lambda: self.rows() and self.rows()[0][0] == "1002_p2p")

    def test_the_first_list_drawn_has_its_names_and_the_groups_names_follow(self):
        self.received("第一眼就要看到名字")
        # The page loaded again, with a watch from its document's start that
        # keeps the list's rows and the own name as they are first drawn.
        self.main.command("Page.enable")
        self.main.command("Page.addScriptToEvaluateOnNewDocument", {"source": (
            "new MutationObserver(function (m, o) { var rows = document.querySelectorAll('#items .item');"
            " if (!rows.length) return; o.disconnect(); window.__first = {rows: Array.from(rows).map(n =>"
            " [n.dataset.key, n.querySelector('.name').textContent]), me: document.getElementById('me').title};"
            " }).observe(document, {childList: true, subtree: true});")})
        self.main.command("Page.reload")
        first = driver.wait_for("the first list", lambda: self.main.try_eval("window.__first"))
        self.assertEqual(first, {"rows": [["1002_p2p", "同事"]], "me": "测试者"})
        # A name the first list does not carry: the group's, asked for with the groups.
        self.main.eval("document.getElementById('navGroup').click(); true")
        driver.wait_for("the group's name", lambda: self.main.eval(
            "Array.from(document.querySelectorAll('#items .item .name')).map(n => n.textContent)"
            ".indexOf('项目组') >= 0 || (document.getElementById('navGroup').click(), false)"))

    def test_the_own_entry_keeps_its_name_when_the_status_changes_by_itself(self):
        key = "1001_p2p"
        driver.listen(self.main, "updateUserMap")
        # Away after a minute without input (the settings page's shortest), which the test's display never gets.
        self.main.eval("Q.call('openUrl', {url: 'local://setting'}); true")
        setting = self.client.page("setting.html")
        data = dict(setting.call("getSystemSetting")["data"], autoOffline=True, autoOfflineTime="1")
        self.assertEqual(setting.eval("Q.call('saveSystemSetting', %s)" % json.dumps(json.dumps({"data": data}))),
                         {"status": 1})
        change = driver.wait_event(self.main, "updateUserMap", lambda d: key in d, timeout=120)
        self.assertEqual(change[key], {"onStatus": "3"}, "the event carries the status alone")
        shown = driver.wait_for("the away mark", lambda: self.main.eval(
            "document.querySelector('#me .dot.s3') ? document.getElementById('hello').textContent : null"))
        self.assertEqual(shown, "测试者")


class OrgTree(driver.ClientCase):
    """A signed-in tester in a generated organisation whose departments nest several levels."""

    protocol = True

    def signed_in_to_org(self):
        """The main page once the organisation is there, its tree and its whole user map."""
        org = os.path.join(self.folder, "org.zip")
        subprocess.run([sys.executable, os.path.join(driver.SOURCE, "tools/sim/make_org.py"), org, "--users", "60",
                        "--depts", "12"], check=True)
        self.sims.oa_call("/__config", {"org_zip_file": org})
        _, main = self.signed_in()
        tree = driver.wait_for("the tree", lambda: main.call("getDeptTree").get("data"))
        return main, tree, main.call("getUserMap")["data"]["userMap"]

    def test_a_closed_department_shows_its_rows_when_opened_and_only_once(self):
        main, tree, names = self.signed_in_to_org()
        by_key = {str(d["key"]): d for d in tree}
        # A department below one of the root's: closed when the tree is first shown.
        closed = next(by_key[str(c)] for top in tree[0]["dept"] for c in by_key[str(top)].get("dept", [])
                      if by_key[str(c)].get("user"))
        expected = [by_key[str(d)]["name"] for d in closed.get("dept", []) if str(d) in by_key] + \
                   [names["%s_p2p" % u]["userName"] for u in closed["user"]]
        main.eval("document.getElementById('navOrg').click(); true")
        rows = ("(() => { const head = Array.from(document.querySelectorAll('#items .dept'))"
                ".find(n => n.textContent === %s); if (!head) return null; const box = head.nextElementSibling;"
                " return {shown: !box.classList.contains('hidden'), rows: Array.from(box.children)"
                ".filter(n => !n.classList.contains('children'))"
                ".map(n => n.classList.contains('dept') ? n.textContent : n.querySelector('.name').textContent)}; })()"
                % json.dumps(closed["name"]))
        self.assertEqual(driver.wait_for("the closed department", lambda: main.eval(rows))["shown"], False)
        click = "Array.from(document.querySelectorAll('#items .dept')).find(n => n.textContent === %s).click(); true" \
            % json.dumps(closed["name"])
        main.eval(click)
        # Its people's names are asked for when its rows are made.
        opened = driver.wait_for("the opened department's rows", lambda: (lambda r: r if r and len(r["rows"]) >= len(
            expected) else None)(main.eval(rows)))
        self.assertEqual(opened, {"shown": True, "rows": expected})
        main.eval(click)
        main.eval(click)
        self.assertEqual(main.eval(rows), {"shown": True, "rows": expected}, "opened again: the same rows once")
    def test_the_search_finds_anyone_in_the_organisation(self):
        main, _, names = self.signed_in_to_org()
        # Someone the page has not shown: no chat with them, in no open department.
        key, name = next((k, v["userName"]) for k, v in sorted(names.items(), reverse=True)
                         if k.endswith("_p2p") and k != "1001_p2p" and v.get("userName"))
        main.eval("var box = document.getElementById('search'); box.value = %s;"
                  " box.dispatchEvent(new Event('input')); true" % json.dumps(name))
        hits = driver.wait_for("the person among the hits", lambda: main.eval(
            "Array.from(document.querySelectorAll('#items .item[data-key]')).map(n => n.dataset.key)"
            ".filter(k => k === %s)" % json.dumps(key)))
        self.assertEqual(hits, [key])


if __name__ == "__main__":
    unittest.main()
