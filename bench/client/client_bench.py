"""The client program's user-facing costs, each beside the bare page engine
doing the same-size work in the same run (a plain engine window loading a
copy of the page the client showed, scripts left out):

  - program start to the login window painted;
  - sign-in click to the main window painted, with a 5,000-user organisation
    (and to the organisation tree shown);
  - opening a chat with 10,000 stored messages to its first page painted;
  - 1,000 messages received while the chat is open: events per second, the
    largest gap the page's own thread saw and the largest gap of the GUI
    thread (the baseline appends the same bubbles from a page loop);
  - proportional set size of the whole process tree with the main window and
    one chat open (the baseline shows the two page copies), both read at
    the same moment, once their pages' garbage is collected and their memory
    holds still.

Indented rows break a figure down: the chat's opening by step and by page
call (with the reply sizes), and the memory by process kind and by page (JS
heap and DOM nodes), each beside the bare engine's same step or "-" where
the bare engine has none.

Times come from the pages' own paint entries and clocks, read through the
engine's remote debugging port; nothing inside the client is hooked. The
GUI thread's gaps come from the measuring probe both programs start when
QUORVEL_UI_GAPS is set: one line a second with the largest gap.
Run by ./dev bench under a virtual X server when there is no display.
"""
import glob
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ.get("QUORVEL_SOURCE_DIR", ""), "tests", "e2e"))
import driver  # noqa: E402

BARE = os.environ.get("QUORVEL_BARE_PAGE", "")
USERS, STORED, RECEIVED = 5000, 10000, 1000
PROBE = {"QUORVEL_UI_GAPS": "1"}
# A new engine window shows its empty first document before the file: a
# script run there is lost when the file's document replaces it.
FILE_LOADED = "location.protocol === 'file:' && document.readyState === 'complete'"
GAP_LINE = re.compile(r"ui thread gap (\d+) ms at (\d+)")
# The client's own step lines: "<step> time,<wall clock ms>."
STEP_LINE = re.compile(r"([A-Za-z][\w ]*?) time,(\d{13})\.")

FCP = ("(() => { const e = performance.getEntriesByName('first-contentful-paint')[0];"
       " return e ? performance.timeOrigin + e.startTime : 0; })()")
# The main page's session list (or its empty state) and the user's own
# avatar drawn.
LIST_SHOWN = "!!document.querySelector('#items > *') && !!document.querySelector('#me .avatar')"
# Navigation start to the document parsed, its scripts run (ms).
PARSED = "performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd"
# Resolves, once `test` holds, to the wall clock of the next painted frame.
PAINTED_WHEN = ("new Promise(r => { const f = () => (%s) ? requestAnimationFrame(() => r(Date.now()))"
                " : setTimeout(f, 2); f(); })")


def now_ms():
    return time.time() * 1000


def gap_reports(log_paths):
    """The probe's reports so far: (largest gap, wall clock) pairs, each
    covering the second or so before its wall clock."""
    found = []
    for path in log_paths():
        with open(path, encoding="utf-8", errors="replace") as f:
            found += [(int(m.group(1)), int(m.group(2))) for m in GAP_LINE.finditer(f.read())]
    return found


def next_report(log_paths):
    """The wall clock of the probe's next report: a span started there has
    reports that hold nothing from before it."""
    after = now_ms()
    return driver.wait_for("the probe's next report",
                           lambda: min((at for _, at in gap_reports(log_paths) if at > after), default=None))


def largest_gap(log_paths, since, until):
    """The largest GUI-thread gap the probe reported from `since` (best one
    of its reports, see next_report) to `until`: every report after `since`
    up to the first at or after `until`, which covers the span's end. A span
    shorter than the probe's second still has that one report."""
    closing = driver.wait_for("the probe's report",
                              lambda: min((at for _, at in gap_reports(log_paths) if at >= until), default=None))
    return max(gap for gap, at in gap_reports(log_paths) if since < at <= closing)


def painted_at(page):
    """The wall clock (ms) of the page's first contentful paint."""
    return driver.wait_for("first paint", lambda: page.eval(FCP))


def snapshot(page, folder, name):
    """The page as shown, scripts left out, beside a copy of the pages' folder."""
    html = re.sub(r"<script\b[\s\S]*?</script>", "", page.eval("document.documentElement.outerHTML"))
    path = os.path.join(folder, "vantle", name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("<!DOCTYPE html>\n" + html)
    return path


def process_kind(pid):
    """The engine's kind of a process from its command line: "renderer",
    "gpu-process", "zygote", "utility", or "browser" for the program itself.
    Renderers forked from the zygote keep its command line; they alone of
    the two run threads."""
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        for arg in f.read().split(b"\0"):
            if arg.startswith(b"--type="):
                kind = arg[len(b"--type="):].decode()
                if kind == "zygote" and len(os.listdir("/proc/%d/task" % pid)) > 1:
                    return "renderer"
                return kind
    return "browser"


def tree_pids(pid):
    """A process and all its descendants."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            continue
        found.append(p)
    return found


def rollup_kb(pid):
    """A process's memory totals (KiB) by name: "Pss", "Private_Dirty", ..."""
    sizes = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            fields = rest.split()
            if fields[1:] == ["kB"]:
                sizes[name] = int(fields[0])
    return sizes


def pss_by_kind_kb(pid):
    """Proportional set size and anonymous memory (heaps, scripts' and
    documents' memory: nothing another program's libraries could share), in
    KiB, and the count of the processes of each kind in a process and all
    its descendants."""
    kinds = {}
    for p in tree_pids(pid):
        try:
            kind, sizes = process_kind(p), rollup_kb(p)
        except OSError:
            continue
        pss, anonymous, count = kinds.get(kind, (0, 0, 0))
        kinds[kind] = (pss + sizes["Pss"], anonymous + sizes["Anonymous"], count + 1)
    return kinds


def process_tree_pss_kb(pid):
    """Proportional set size of a process and all its descendants."""
    return sum(pss for pss, _, _ in pss_by_kind_kb(pid).values())


def page_memory(page):
    """What a page holds once its garbage is collected: JS heap used and
    taken from the system (MiB), and DOM nodes."""
    page.command("HeapProfiler.collectGarbage")
    page.command("Performance.enable")
    metrics = {m["name"]: m["value"] for m in page.command("Performance.getMetrics").get("metrics", [])}
    return (metrics.get("JSHeapUsedSize", float("nan")) / 2 ** 20, metrics.get("JSHeapTotalSize", float("nan")) / 2 ** 20,
            metrics.get("Nodes", float("nan")))


def settled_memory(trees):
    """The memory of process trees, each given as (pid, its pages), read
    the same way and at the same moment: every page's garbage collected,
    then every tree's PSS read every half second until no total moved by
    1 MiB; for each tree the PSS by kind of that last reading and its pages'
    JS heaps and DOM nodes. The trees, and whatever else runs on the machine,
    map the same engine libraries, and PSS splits each shared page among
    the processes mapping it: readings taken at different moments would
    split them differently."""
    heaps = [[page_memory(page) for page in pages] for _, pages in trees]
    readings = [[pss_by_kind_kb(pid) for pid, _ in trees]]

    def still():
        time.sleep(0.5)
        readings.append([pss_by_kind_kb(pid) for pid, _ in trees])
        return all(abs(pss_mib(now) - pss_mib(before)) < 1 for before, now in zip(*readings[-2:]))

    driver.wait_for("the memory to settle", still)
    return list(zip(readings[-1], heaps))


def memory_rows(mine, bare):
    """Where the memory goes: PSS and anonymous memory by process kind (the
    latter does not move with what else runs on the machine), then each
    page's JS heap and DOM nodes, the client's beside the bare engine's
    copies; each side's rows from the reading of its headline
    (settled_memory), so the kinds add up to it."""
    (kinds, heaps), (bare_kinds, bare_heaps) = mine, bare
    rows = []
    for kind in sorted(set(kinds) | set(bare_kinds)):
        kb, _, n = kinds.get(kind, (0, 0, 0))
        bare_kb, _, bare_n = bare_kinds.get(kind, (0, 0, 0))
        rows.append(("  PSS, %s (%d vs %d processes) (MiB)" % (kind, n, bare_n), kb / 1024, bare_kb / 1024))
    for kind in sorted(set(kinds) | set(bare_kinds)):
        rows.append(("  anonymous memory, %s (MiB)" % kind, kinds.get(kind, (0, 0, 0))[1] / 1024,
                     bare_kinds.get(kind, (0, 0, 0))[1] / 1024))
    for name, (heap, total, nodes), (bare_heap, bare_total, bare_nodes) in zip(("main", "chat"), heaps, bare_heaps):
        rows.append(("  JS heap, %s page (MiB)" % name, heap, bare_heap))
        rows.append(("  JS heap taken from the system, %s page (MiB)" % name, total, bare_total))
        rows.append(("  DOM nodes, %s page" % name, nodes, bare_nodes))
    return rows


def pss_mib(kinds):
    """The PSS total (MiB) of a pss_by_kind_kb reading."""
    return sum(pss for pss, _, _ in kinds.values()) / 1024


class BareEngine(driver.Client):
    """The bare page engine showing files, reachable like the client."""

    def __init__(self, folder, files):
        self.folder = folder
        self.port = driver.free_port()
        env = dict(os.environ)
        env.update(PROBE)
        env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:%d" % self.port
        env["QT_QPA_PLATFORM"] = "xcb"
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.log_path = os.path.join(folder, "bare-%d.log" % self.port)
        self.log = open(self.log_path, "w")
        self.started = time.time()
        self.process = subprocess.Popen([BARE] + files, env=env, stdout=self.log, stderr=subprocess.STDOUT)


def bare_load(folder, path):
    """Start of the bare engine to its paint, navigation to paint and
    navigation to the document parsed (ms)."""
    engine = BareEngine(folder, [path])
    try:
        page = engine.page(os.path.basename(path), ready=FILE_LOADED)
        fcp = painted_at(page)
        return (fcp / 1000 - engine.started,
                page.eval("performance.getEntriesByName('first-contentful-paint')[0].startTime"),
                page.eval(PARSED))
    finally:
        engine.stop()


# The page's calls that open a chat, each timed in the open page as the page
# sees it (request to parsed reply), the best of five: [name, argument] pairs
# in, {name: [ms, reply characters]} out.
TIMED_CALLS = ("(async calls => { const out = {}; for (const [name, arg] of calls) { let best = Infinity, size = 0;"
               " for (let i = 0; i < 5; i++) { const t = performance.now();"
               " size = await new Promise(r => window.bridge.callHandler(name, JSON.stringify(arg),"
               " reply => { JSON.parse(reply[0]); r(reply[0].length); }));"
               " best = Math.min(best, performance.now() - t); } out[name] = [best, size]; } return out; })(%s)")


def chat_open_rows(chat, opened, first_page, bare):
    """Opening a chat step by step: the click to the chat page's start (its
    window and renderer), the page parsed with its scripts, then its calls
    and drawing to the first page painted; beside them the bare engine's
    same steps of the page's copy (`bare`: navigation to paint and to
    parsed), "-" where the bare engine has no such step."""
    origin, parsed = chat.eval("performance.timeOrigin"), chat.eval(PARSED)
    bare_paint, bare_parsed = bare
    return [("  click to chat page started (ms)", origin - opened, None),
            ("  page started to parsed (ms)", parsed, bare_parsed),
            ("  parsed to first page painted (ms)", first_page - origin - parsed, bare_paint - bare_parsed)]


def call_rows(page, calls):
    """Page calls timed again in the open page, with their reply sizes; no
    bare engine counterpart. Run after the memory figures: a large reply
    leaves its mark on both processes."""
    rows = []
    for name, (ms, size) in page.eval(TIMED_CALLS % json.dumps(calls)).items():
        rows.append(("  %s, round trip (ms)" % name, ms, None))
        rows.append(("  %s, reply (KiB)" % name, size / 1024, None))
    return rows


def first_view_rows(main_page, clicked, painted, list_shown, bare_first):
    """The main window as first shown beside the bare engine's copy of that
    view (the session list; the rows above compare with the copy taken once
    the organisation was shown, a page of some 30,000 elements): the click to
    the first paint, the page's own navigation to that paint, and the click
    to the session list and the user's own name drawn."""
    origin = main_page.eval("performance.timeOrigin")
    return [("  click to main window painted, beside its first view (ms)", painted - clicked, bare_first),
            ("  main page navigation to first paint (ms)", painted - origin, bare_first),
            ("  click to session list and own name painted (ms)", list_shown - clicked, None)]


def signin_steps(client, clicked, main_page, org_shown):
    """The sign-in's steps in the order they happened: the client's own step
    lines after the click, the main page's navigation start and first paint,
    and the organisation shown. Each row: (step, ms since the step before,
    ms since the click)."""
    marks = []
    for path in glob.glob(os.path.join(client.data_root, "logs", "quorvel*.log")):
        with open(path, encoding="utf-8", errors="replace") as f:
            marks += [(int(m.group(2)), m.group(1)) for m in STEP_LINE.finditer(f.read())]
    marks = [(at, name) for at, name in marks if clicked <= at <= org_shown]
    marks.append((main_page.eval("performance.timeOrigin"), "main page navigation start"))
    marks.append((painted_at(main_page), "main page first paint"))
    marks.append((org_shown, "organisation shown"))
    marks.sort()
    rows, last = [], clicked
    for at, name in marks:
        rows.append((name, at - last, at - clicked))
        last = at
    return rows


def print_signin_steps(steps, bare_main):
    """The steps beside the click; the page's own load has the bare engine's
    navigation to paint of the same page beside it."""
    print("sign-in steps (ms): %-33s %14s %14s %14s" % ("step ends", "step", "since click", "bare engine"))
    for name, step, since in steps:
        base = "%14.3f" % bare_main if name == "main page first paint" else "%14s" % "-"
        print("  %-50s %14.3f %14.3f %s" % (name, step, since, base))


def print_rows(rows, baseline):
    """The figures beside their baseline; "-" where there is none."""
    print("%-52s %14s %14s" % ("figure", "client", baseline))
    for name, value, base in rows:
        print("%-52s %14.3f %14s" % (name, value, "-" if base is None else "%.3f" % base))


def seed_history(user_folder, me, peer):
    """STORED text messages of the peer's chat, as the client stores them."""
    db = sqlite3.connect(os.path.join(user_folder, "msg", "data.db"), timeout=60)
    start = int(time.time()) - STORED * 30
    db.executemany("INSERT OR IGNORE INTO message(msgid, talkerid, sessionid, sessiontype, content, msgtime,"
                   " msgtype, forwardsysc, fileUnrecvList, refmsgid, searchText) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                   [(100000 + i, peer if i % 3 else me, peer, 1, "第 %d 条消息：周报、评审和上线安排" % i,
                     start + i * 30, 1, 1, "", 0, "") for i in range(STORED)])
    db.commit()
    db.close()


def page_calls(client, name):
    """How many calls of the page function `name` the client's log shows."""
    pattern = re.compile(r"callback %s\d{6}\(" % re.escape(name))
    count = 0
    for path in glob.glob(os.path.join(client.data_root, "logs", "quorvel*.log")):
        with open(path, encoding="utf-8", errors="replace") as f:
            count += len(pattern.findall(f.read()))
    return count


def receive(sims, client, chat):
    """RECEIVED messages pushed to the open chat: events per second, the
    largest gap the page's thread saw and the largest gap of the GUI thread
    while they arrived; and, to explain them, how many session-list requests
    the main page made meanwhile (one a message without coalescing)."""
    chat.eval("window.__got = 0; window.__gap = 0; window.__last = performance.now();"
              " window.__tick = setInterval(() => { const t = performance.now();"
              " __gap = Math.max(__gap, t - __last); __last = t; }, 1);"
              " Q.on('onReceiveMsg', () => { if (!__got++) window.__t0 = performance.now();"
              " window.__t1 = performance.now(); }); true")
    lines = "".join("send 1002 1001_p2p bench-%d\n" % i for i in range(RECEIVED))
    chat.eval("window.__gap = 0; window.__last = performance.now(); true")
    lists_before = page_calls(client, "getChatList")
    logs = lambda: glob.glob(os.path.join(client.data_root, "logs", "quorvel*.log"))  # noqa: E731
    since = next_report(logs)
    sims.msg.stdin.write(lines)
    sims.msg.stdin.flush()
    answered = 0
    while answered < RECEIVED:
        reply = sims.msg.stdout.readline()
        if not reply:
            raise AssertionError("the message simulator ended")
        answered += reply.startswith("ok") or reply.startswith("err")
    driver.wait_for("received messages", lambda: chat.eval("__got >= %d" % RECEIVED), timeout=300)
    until = now_ms()
    got = chat.eval("({span: __t1 - __t0, gap: __gap})")
    chat.eval("clearInterval(__tick); true")
    gui = largest_gap(logs, since, until)
    lists = page_calls(client, "getChatList") - lists_before
    return (RECEIVED - 1) / (got["span"] / 1000), got["gap"], gui, lists


def bare_receive(folder, path):
    """The same bubbles appended by the page itself, one a task."""
    engine = BareEngine(folder, [path])
    try:
        page = engine.page(os.path.basename(path), ready=FILE_LOADED)
        since = next_report(lambda: [engine.log_path])
        rate, gap, until = page.eval(
            "new Promise(done => { const list = document.querySelector('.messages') || document.body;"
            " const model = document.querySelector('.msg'); let n = 0, gap = 0, last = performance.now();"
            " const tick = setInterval(() => { const t = performance.now(); gap = Math.max(gap, t - last);"
            " last = t; }, 1); const t0 = performance.now();"
            " const step = () => { const b = model ? model.cloneNode(true) : document.createElement('div');"
            " b.textContent = 'bench-' + n; list.appendChild(b); list.scrollTop = list.scrollHeight;"
            " if (++n < %d) setTimeout(step, 0); else { clearInterval(tick);"
            " done([(n - 1) / ((performance.now() - t0) / 1000), gap, Date.now()]); } };"
            " setTimeout(step, 0); })" % RECEIVED)
        return rate, gap, largest_gap(lambda: [engine.log_path], since, until)
    finally:
        engine.stop()


def main():
    if not BARE:
        raise SystemExit("QUORVEL_BARE_PAGE names the bare engine program")
    folder = tempfile.mkdtemp(prefix="quorvel-client-bench-")
    shutil.copytree(os.path.join(driver.PROGRAM_DIR, "vantle"), os.path.join(folder, "vantle"))
    org = os.path.join(folder, "org.zip")
    subprocess.run([sys.executable, os.path.join(driver.SOURCE, "tools/sim/make_org.py"), org, "--users",
                    str(USERS), "--depts", "120"], check=True)
    sims = driver.Simulators(folder, protocol=True)
    client = None
    rows, steps, bare_main = [], [], float("nan")
    try:
        sims.oa_call("/__config", {"org_zip_file": org})
        client = driver.Client(sims, folder, env=PROBE)
        login = client.page("login.html")
        rows.append(("program start to login window painted (s)", painted_at(login) / 1000 - client.started,
                     bare_load(folder, snapshot(login, folder, "snap-login.html"))[0]))

        clicked = login.eval("(() => { const t = Date.now(); Q.call('login', {userName: 'tester',"
                             " passWord: 'secret', isRemember: false, isAutoLogin: false}); return t; })()")
        main_page = client.page("index.html", ready="typeof Q === 'object'")
        list_shown = main_page.eval(PAINTED_WHEN % LIST_SHOWN)
        main_painted = painted_at(main_page)
        # The page as the user first sees it: the session list, before the
        # organisation tab is opened.
        first_copy = snapshot(main_page, folder, "snap-first.html")
        org_shown = main_page.eval(PAINTED_WHEN % "(document.getElementById('navOrg').click(),"
                                                  " document.querySelectorAll('#items .tree .dept').length > 1)")
        main_copy = snapshot(main_page, folder, "snap-main.html")
        bare_main = bare_load(folder, main_copy)[1]
        bare_first = bare_load(folder, first_copy)[1]
        rows.append(("sign-in click to main window painted (ms)", main_painted - clicked, bare_main))
        rows.append(("sign-in click to %d-user organisation shown (ms)" % USERS, org_shown - clicked, bare_main))
        rows += first_view_rows(main_page, clicked, main_painted, list_shown, bare_first)
        steps = signin_steps(client, clicked, main_page, org_shown)

        main_page.call("getHistory", {"key": "1002_p2p", "msgId": 0})  # the client makes its message table
        seed_history(os.path.join(client.data_root, "oa-sim-01_1001"), 1001, 1002)
        opened = main_page.eval("(() => { const t = Date.now(); Q.call('openChat', {key: '1002_p2p'});"
                                " return t; })()")
        chat = client.page("chat.html", ready="typeof Q === 'object'")
        first_page = chat.eval(PAINTED_WHEN % "document.querySelectorAll('.msg').length > 0")
        chat_copy = snapshot(chat, folder, "snap-chat.html")
        bare_chat = bare_load(folder, chat_copy)
        rows.append(("opening a chat of %d messages to first page (ms)" % STORED, first_page - opened, bare_chat[1]))
        rows += chat_open_rows(chat, opened, first_page, bare_chat[1:])
        calls_at = len(rows)

        first_page_pss = process_tree_pss_kb(client.process.pid) / 1024
        bare_two = BareEngine(folder, [main_copy, chat_copy])
        try:
            bare_pages = [bare_two.page("snap-main.html", ready=FILE_LOADED),
                          bare_two.page("snap-chat.html", ready=FILE_LOADED)]
            mine, bare = settled_memory([(client.process.pid, [main_page, chat]),
                                         (bare_two.process.pid, bare_pages)])
        finally:
            bare_two.stop()
        # What the chat page asks to open (its users, its first page), and the
        # whole map it asked for before.
        rows[calls_at:calls_at] = call_rows(chat, [["getUserMapByKeys", {"keys": ["1002_p2p"]}],
                                                   ["getHistory", {"key": "1002_p2p", "msgId": 0}],
                                                   ["getUserMap", {}]])

        rate, gap, gui_gap, lists = receive(sims, client, chat)
        bare_rate, bare_gap, bare_gui_gap = bare_receive(folder, chat_copy)
        rows.append(("%d received messages, events per second" % RECEIVED, rate, bare_rate))
        rows.append(("largest page-thread gap while receiving (ms)", gap, bare_gap))
        rows.append(("largest GUI-thread gap while receiving (ms)", gui_gap, bare_gui_gap))
        rows.append(("breakdown: session-list requests while receiving", lists, RECEIVED))
        rows.append(("PSS, main window and one chat (MiB)", pss_mib(mine[0]), pss_mib(bare[0])))
        rows.append(("  the client alone, at the chat's first page (MiB)", first_page_pss, None))
        rows += memory_rows(mine, bare)
    finally:
        if client:
            client.stop()
        sims.stop()
        shutil.rmtree(folder, ignore_errors=True)
        # What was measured is shown even when a later step failed.
        print_rows(rows, "bare engine")
        if steps:
            print_signin_steps(steps, bare_main)


if __name__ == "__main__":
    main()
