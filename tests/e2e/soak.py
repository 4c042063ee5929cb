#!/usr/bin/python3
"""A long run of the real client against the simulators: a steady mix of
pushes (texts, pictures, files, recalls, group changes), sends from the page,
floods of refresh pushes (797), link drops every 30-90 s, one server restart
and one burst of 20,000 group messages. At the end it checks what a user must
be able to rely on and prints one line per check; the exit status is 1 when a
check failed.

    soak.py [--minutes N] [--seed S] [--keep]

It is no test of the suite (it runs for half an hour); `./dev soak` builds the
programs and runs it on a virtual display.
"""
import argparse
import base64
import glob
import json
import os
import random
import shutil
import sqlite3
import struct
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

ME = 1001
PEERS = (1002, 1003, 1004, 1005)
BURST_GROUP, BURST_SIZE, BURST_SENDER = 12, 20000, 1003
KINDS = {"p2p": 1, "imgroup": 2, "lsgroup": 3, "dpgroup": 4}

# The long link's reconnect back-off (src/net/kit/timings.h): 500 ms, one step
# more each attempt but at most 2 s apart for the first ten, then half again
# each time up to 20 s.
FIRST_DELAY, DELAY_CAP, PROMPT_RETRIES, MAX_DELAY = 0.5, 2.0, 10, 20.0
RECONNECT_SLACK = 5.0
# A daily log file is trimmed once it passes 0x9FFFFF bytes after a write
# (src/log/log.cpp); one write is at most the logger's queue (4 MiB).
LOG_BOUND = 0x9FFFFF + (4 << 20)


def attempt_times():
    """Seconds after a loss at which the client tries again, in order."""
    at, delay = 0.0, FIRST_DELAY
    for n in range(PROMPT_RETRIES):
        delay = min(FIRST_DELAY * (n + 1), DELAY_CAP)
        at += delay
        yield at
    while True:
        delay = min(delay * 1.5, MAX_DELAY)
        at += delay
        yield at


def reconnect_bound(down):
    """The latest a login may come after a loss whose server refuses for `down` seconds."""
    return next(t for t in attempt_times() if t >= down) + RECONNECT_SLACK


def png():
    """A small valid PNG picture."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((40, 120, 200)) * 16 for _ in range(16))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def rss_kb(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def key_parts(key):
    ident, word = key.split("_", 1)
    return KINDS[word], int(ident)


class Soak:
    def __init__(self, minutes, seed, folder):
        self.duration = minutes * 60.0
        self.random = random.Random(seed)
        self.folder = folder
        self.sims = driver.Simulators(folder, protocol=True, msg_args=["--sync", "since-mark"])
        self.client = None
        self.main = None
        self.started = None
        self.groups = {11: ("项目组", [1002, ME, 1003, 1004]), BURST_GROUP: ("突发", [BURST_SENDER, ME])}
        self.next_group = 20
        self.received = {}      # key -> [message id] pushed by a peer, for recalls
        self.page_sends = {}    # client id -> text
        self.recalled_offline = set()  # ids recalled while the client had no link
        self.losses = []        # [kind, at (monotonic), down seconds, login after (seconds) or None]
        self.burst = {}         # started, drained
        self.rss = {}
        self.largest_log = 0
        self.floods = 0
        self.counts = {}

    # ---- set-up ----
    def start(self):
        self.sims.oa_call("/__attachment", {"aid": "77", "name": "soak.png", "b64": base64.b64encode(png()).decode()})
        for gid, (name, members) in self.groups.items():
            self.command("group %d %s %s" % (gid, name, ",".join(map(str, members))))
        self.client = driver.Client(self.sims, self.folder)
        self.client.page("login.html").eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        self.main = self.client.page("index.html")
        driver.wait_for("sign-in on the long link", lambda: str(ME) in self.command("users")[-1])
        driver.listen(self.main, "onHandling")
        self.main.call("openChat", {"key": "11_imgroup"})
        self.client.page("chat.html", ready="typeof Q === 'object' && !!window.bridge")
        self.started = time.monotonic()

    def command(self, line):
        answer = self.sims.msg_command(line)
        if not answer[-1].startswith("ok"):
            raise AssertionError("%s: %s" % (line, answer[-1]))
        return answer

    def elapsed(self):
        return time.monotonic() - self.started

    def say(self, text):
        print("[soak %6.1fs] %s" % (self.elapsed(), text), flush=True)

    # ---- the load ----
    def count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def push_text(self):
        peer = self.random.choice(PEERS)
        answer = self.command("send %d %d_p2p soak text %d" % (peer, ME, self.random.randrange(10 ** 6)))
        self.received.setdefault("%d_p2p" % peer, []).append(int(answer[-1].split()[1]))
        self.count("texts")

    def push_group_text(self):
        gid = self.random.choice([g for g in self.groups if g != BURST_GROUP])
        sender = self.random.choice([m for m in self.groups[gid][1] if m != ME])
        self.command("send %d %d_imgroup soak group text" % (sender, gid))
        self.count("group texts")

    def push_picture(self):
        self.command("send 1002 %d_p2p [im]77|soak.png|%d[/im] type=3" % (ME, len(png())))
        self.count("pictures")

    def push_file(self):
        self.command("send 1002 %d_p2p [fm]78|报告.pdf|4096[/fm] type=2" % ME)
        self.count("files")

    def push_recall(self):
        candidates = [k for k, ids in self.received.items() if ids]
        if not candidates:
            return
        key = self.random.choice(candidates)
        msg_id = self.received[key].pop(self.random.randrange(len(self.received[key])))
        reached = int(self.command("recall %d %s %d talker=%s" % (ME, key, msg_id, key.split("_")[0]))[-1].split()[1])
        if not reached:
            # No push reaches a client without a link, and no synchronisation carries recalls: the
            # client learns of it from the OA server's recall list at its next start.
            self.recalled_offline.add(msg_id)
        self.count("recalls")

    def page_send(self):
        n = len(self.page_sends) + 1
        client_id = str(700000000 + n)
        text = "soak page send %d" % n
        to, scene = self.random.choice((("1002", "p2p"), ("11", "imgroup")))
        self.page_sends[client_id] = text
        self.main.eval("Q.call('sendMsg', %s); true" % json.dumps(
            {"to": to, "scene": scene, "type": "text", "clientId": client_id, "content": {"text": text}}))
        self.count("page sends")

    def group_change(self):
        """A new group, or one renamed with a member more or fewer."""
        if self.random.random() < 0.5 or len(self.groups) < 4:
            gid, self.next_group = self.next_group, self.next_group + 1
            members = [1002, ME] + self.random.sample([1003, 1004, 1005], 2)
            name, option = "讨论组%d" % gid, "add"
        else:
            gid = self.random.choice([g for g in self.groups if g != BURST_GROUP])
            name, members = self.groups[gid]
            other = self.random.choice([1003, 1004, 1005])
            members = [m for m in members if m != other] if other in members else members + [other]
            name, option = "%s·%d" % (name.split("·")[0], self.random.randrange(100)), "upd"
        self.groups[gid] = (name, members)
        self.command("group %d %s %s" % (gid, name, ",".join(map(str, members))))
        self.command("group-option %d %d_imgroup %s" % (ME, gid, option))
        self.count("group changes")

    def flood(self):
        self.command("flood 797 2000 size=0")
        self.command("wait-flood 2000 120000")
        self.floods += 2000

    def lose_link(self, kind, restart_after=None):
        """Drops every link, or restarts the server that is down for restart_after seconds. A loss
        waits while the last one may still be made good in time: a login after both would be
        counted for the first."""
        if self.losses and self.losses[-1][3] is None:
            last = self.losses[-1]
            if time.monotonic() - last[1] <= reconnect_bound(last[2]):
                return False
            last[3] = float("inf")  # no login within its bound: failed, whenever it comes
        down = restart_after or 0.0
        self.losses.append([kind, time.monotonic(), down, None])
        self.command("drop" if restart_after is None else "restart %d" % int(down * 1000))
        self.say("%s%s" % (kind, " (down %.0f s)" % down if down else ""))
        return True

    def watch_logins(self):
        """The first login after each loss, from the simulator's record of what it received."""
        open_losses = [loss for loss in self.losses if loss[3] is None]
        if not open_losses:
            return
        logins = [float(line.split()[1]) for line in self.command("frames 2002")[:-1]]
        for loss in open_losses:
            later = [t for t in logins if t > loss[1]]
            if later:
                loss[3] = min(later) - loss[1]

    def watch(self):
        self.watch_logins()
        for path in glob.glob(os.path.join(self.client.data_root, "logs", "quorvel*")):
            try:
                self.largest_log = max(self.largest_log, os.path.getsize(path))
            except OSError:
                pass
        if "first minute" not in self.rss and self.elapsed() >= 60:
            self.rss["first minute"] = rss_kb(self.client.process.pid)
            self.say("RSS after the first minute: %d kB" % self.rss["first minute"])
        if "started" in self.burst and "drained" not in self.burst:
            stored = self.stored_in(BURST_GROUP)
            if stored >= BURST_SIZE:
                self.burst["drained"] = time.monotonic()
                self.say("burst drained: %d messages stored in %.1f s" % (
                    stored, self.burst["drained"] - self.burst["started"]))
        if self.client.process.poll() is not None:
            raise AssertionError("the client ended with %s" % self.client.process.returncode)

    def start_burst(self):
        self.burst["started"] = time.monotonic()
        self.command("burst %d %d_imgroup %d" % (BURST_SENDER, BURST_GROUP, BURST_SIZE))
        self.say("burst of %d started" % BURST_SIZE)

    def run(self):
        mix = ((self.push_text, 30), (self.push_group_text, 22), (self.push_picture, 8), (self.push_file, 7),
               (self.push_recall, 5), (self.page_send, 20))
        actions, weights = zip(*mix)
        # The burst and the restart come after the first minute, whose end is the memory baseline.
        burst_at = max(75.0, self.duration * 0.3)
        restart_at = max(burst_at + 40.0, self.duration * 0.6)
        next_drop = self.random.uniform(30, 90)
        next_group = 20.0
        next_flood = 45.0
        drop_in_burst = None
        restarted = False
        while self.elapsed() < self.duration:
            now = self.elapsed()
            if "started" not in self.burst and now >= burst_at:
                self.start_burst()
                drop_in_burst = now + 3.0
            if drop_in_burst is not None and now >= drop_in_burst and self.lose_link("drop during the burst"):
                drop_in_burst = None
            elif not restarted and now >= restart_at and self.lose_link("restart", restart_after=5.0):
                restarted = True
            elif now >= next_drop:
                if self.lose_link("drop"):
                    next_drop = now + self.random.uniform(30, 90)
            if now >= next_group:
                self.group_change()
                next_group = now + self.random.uniform(30, 60)
            if now >= next_flood:
                self.flood()
                next_flood = now + self.random.uniform(90, 150)
            self.random.choices(actions, weights)[0]()
            self.watch()
            time.sleep(self.random.uniform(0.3, 1.2))
        self.say("load ended: %s" % ", ".join("%d %s" % (n, k) for k, n in sorted(self.counts.items())))

    # ---- the end ----
    def rows(self, sql, args=()):
        path = driver.database(self.client.data_root)
        if not path:
            return []
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=60) as db:
            return db.execute(sql, args).fetchall()

    def stored_in(self, gid):
        try:
            return self.rows("select count(*) from message where sessiontype = 2 and sessionid = ?", (gid,))[0][0]
        except (sqlite3.Error, IndexError):
            return 0

    def ledger(self):
        path = os.path.join(self.folder, "ledger.json")
        self.command("ledger %d %s" % (ME, path))
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def send_results(self):
        """client id -> the last answer the page heard for a send ("success" or "fail")."""
        results = {}
        for name, data in self.main.eval("window.__seen") or []:
            if name == "onHandling" and data.get("status") != "handling":
                results[str(data.get("clientId"))] = data.get("status")
        return results

    def sends_settled(self):
        results = self.send_results()
        return results if all(c in results for c in self.page_sends) else None

    def to_store(self, ledger):
        """The ledger's messages the client keeps: all but the automatic replies it sent (its own
        messages that are no send from the page), which it shows and never stores."""
        own = set(self.page_sends.values())
        return [m for m in ledger["messages"] if m[2] != ME or m[4] in own]

    def missing_in_db(self, ledger):
        stored = {}
        for msg_id, kind, ident in self.rows("select msgid, sessiontype, sessionid from message"):
            stored.setdefault(msg_id, []).append((kind, ident))
        missing, doubled, elsewhere = [], [], []
        for key, msg_id, _, _, _ in self.to_store(ledger):
            found = stored.get(msg_id, [])
            if not found:
                missing.append(msg_id)
            elif len(found) > 1:
                doubled.append(msg_id)
            elif found[0] != key_parts(key):
                elsewhere.append(msg_id)
        known = {m[1] for m in ledger["messages"]} | self.recalled_offline
        extra = [i for i in stored if i not in known]
        return missing, doubled, elsewhere, extra

    def recent_list(self):
        chats = self.main.call("getChatList")["data"]["listMap"]
        return {key: entry.get("unread", 0) for key, entry in chats.items()}

    def list_difference(self, ledger):
        """Sessions of the simulator the list lacks or holds beyond it, and unread counts that differ."""
        shown = self.recent_list()
        sessions = set(ledger["newest"])
        lacking = sorted(sessions - set(shown))
        beyond = sorted(set(shown) - sessions)
        unread = {k: (shown[k], ledger["unread"].get(k, 0)) for k in sessions & set(shown)
                  if shown[k] != ledger["unread"].get(k, 0)}
        return lacking, beyond, unread

    def finish(self):
        results = []

        def check(name, ok, detail):
            results.append(ok)
            print("%s %s: %s" % ("PASS" if ok else "FAIL", name, detail), flush=True)

        ended = time.monotonic()
        drain_limit = max(1800.0, self.duration)
        try:
            driver.wait_for("the burst stored", lambda: self.watch() or "drained" in self.burst, drain_limit)
        except AssertionError:
            pass
        settled = None
        try:
            settled = driver.wait_for("every send from the page answered", self.sends_settled, 600)
        except AssertionError:
            settled = self.send_results()
        self.watch_logins()
        ledger = self.ledger()
        try:
            # The burst is stored and every send answered: what is still missing comes soon or never.
            driver.wait_for("every message stored", lambda: not any(self.missing_in_db(ledger)[:3]), 120)
        except AssertionError:
            pass
        try:
            driver.wait_for("the recent list as the server has it", lambda: not any(self.list_difference(ledger)),
                            60)
        except AssertionError:
            pass
        self.say("settled %.1f s after the load ended" % (time.monotonic() - ended))
        # Once more: nothing may change in the data while it is read for the checks.
        ledger = self.ledger()
        self.rss["end"] = rss_kb(self.client.process.pid)
        self.watch()

        missing, doubled, elsewhere, extra = self.missing_in_db(ledger)
        kept = self.to_store(ledger)
        check("every delivered message stored once", not (missing or doubled or elsewhere),
              "%d delivered and not withdrawn (and %d automatic replies of the client's, not kept); %d missing, "
              "%d twice, %d in another session%s" % (
                  len(kept), len(ledger["messages"]) - len(kept), len(missing), len(doubled), len(elsewhere),
                  "" if not missing else " (first missing: %s)" % missing[:5]))
        check("nothing withdrawn or unknown stored", not extra,
              "%d rows the server does not hold%s; %d recalled while the client had no link (learnt at its next "
              "start)" % (len(extra), "" if not extra else " (%s)" % extra[:5], len(self.recalled_offline)))

        texts = {}
        for _, _, talker, _, text in ledger["messages"]:
            if talker == ME:
                texts[text] = texts.get(text, 0) + 1
        arrived = [texts.get(t, 0) for t in self.page_sends.values()]
        failed = sorted(c for c, s in (settled or {}).items() if c in self.page_sends and s != "success")
        check("every sent message reached the server once", all(n == 1 for n in arrived) and not failed,
              "%d sent from the page: %d once, %d never, %d more than once; %d reported failed" % (
                  len(arrived), arrived.count(1), arrived.count(0), sum(1 for n in arrived if n > 1), len(failed)))

        lacking, beyond, unread = self.list_difference(ledger)
        check("recent list equals the server's", not lacking and not beyond,
              "%d sessions; lacking %s, beyond %s" % (len(ledger["newest"]), lacking, beyond))
        check("unread counts equal the server's", not unread,
              "differing (shown, server): %s" % unread if unread else "%d sessions agree" % len(ledger["newest"]))

        first, last = self.rss.get("first minute"), self.rss["end"]
        check("memory after the run within 10 % of the first minute's", first is not None and last <= first * 1.10,
              "RSS %s kB after the first minute, %d kB at the end" % (first, last))
        check("log within its bound", self.largest_log <= LOG_BOUND,
              "largest daily file seen %d bytes, bound %d" % (self.largest_log, LOG_BOUND))

        slow = []
        for kind, _, down, after in self.losses:
            bound = reconnect_bound(down)
            if after is None or after > bound:
                slow.append("%s: %s (bound %.1f s)" % (kind, "%.1f s" % after if after and after < float("inf")
                                                         else "no login within it", bound))
        waits = ", ".join("%s %s" % (k, "%.1f s" % a if a < float("inf") else "none in time")
                          for k, _, _, a in self.losses if a is not None)
        check("every reconnect within its back-off plus %.0f s" % RECONNECT_SLACK, not slow,
              "%s%d losses: %s" % ("too slow: %s; " % "; ".join(slow) if slow else "", len(self.losses), waits))

        drained = self.burst.get("drained")
        check("burst of %d stored" % BURST_SIZE, drained is not None,
              "in %.1f s (%.0f messages a second)" % (drained - self.burst["started"], BURST_SIZE / max(
                  drained - self.burst["started"], 0.001)) if drained else "%d stored after %.0f s" % (
                  self.stored_in(BURST_GROUP), time.monotonic() - self.burst.get("started", time.monotonic())))
        actions = [r["fields"].get("ACTION") or r["path"] for r in self.sims.requests()]
        print("INFO refresh pushes (797): %d; \"get_sms\" requests: %d, \"get_todos\" requests: %d" % (
            self.floods, sum("get_sms" in a for a in actions), sum("get_todos" in a for a in actions)))
        sends = len(self.command("frames 2100")) - 1
        print("INFO send requests the server received: %d for %d messages sent from the page" % (
            sends, len(self.page_sends)))
        return all(results)

    def stop(self):
        if self.client:
            self.client.stop()
        self.sims.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=30.0, help="how long the load runs (default 30)")
    parser.add_argument("--seed", type=int, default=32, help="seed of the load's random choices")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (data root, logs) at the end")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("soak: no X display (./dev soak runs it on a virtual one)")
    folder = tempfile.mkdtemp(prefix="quorvel-soak-")
    print("soak: %.0f minutes, seed %d, folder %s" % (args.minutes, args.seed, folder), flush=True)
    soak = Soak(args.minutes, args.seed, folder)
    ok = False
    try:
        soak.start()
        soak.run()
        ok = soak.finish()
    finally:
        soak.stop()
        if args.keep or not ok:
            print("soak: the run's folder is kept: %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
