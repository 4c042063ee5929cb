"""A burst of pushed group texts received by the real client program with the
main window and the group's chat open: messages stored (in data.db) and shown
(the chat page's "onReceiveMsg") per second, beside bare SQLite inserting the
same rows into a file of the same schema in transactions of the client's batch
size, in the same run, each row put into the search index as the client puts
it (the baseline without the index is printed beside it); and the largest gaps
of the chat page's thread and of the GUI thread while the burst came.

The simulator prepares the whole burst before it writes it and answers the
command once it starts writing, so the figures count from that answer and are
the client's; the preparation is printed beside them, and the rate with it
included. Run by ./dev bench under a virtual X server when there is no
display.
"""
import glob
import os
import shutil
import sqlite3
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.environ.get("QUORVEL_SOURCE_DIR", ""), "tests", "e2e"))
import driver  # noqa: E402
from client_bench import PROBE, largest_gap, next_report, now_ms, print_rows  # noqa: E402

BURST, BATCH = 20000, 500
GROUP, ME, PEER = 11, 1001, 1002


def stored(path):
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=60) as db:
        return db.execute("select count(*) from message where sessiontype=2 and sessionid=?", (GROUP,)).fetchone()[0]


# What a batch does at its end in the client's schema: the rows the search
# triggers noted go into the full-text index in one statement.
INDEX_NOTED_ROWS = ("INSERT INTO message_search(rowid, searchText) SELECT message.id, message.searchText"
                    " FROM message_search_pending CROSS JOIN message ON message.id = message_search_pending.id",
                    "DELETE FROM message_search_pending")


def bare_sqlite(folder, client_db, indexed=True):
    """The same rows into a fresh file with the client's schema (indexes and
    triggers too), BATCH rows a transaction: rows per second. Indexed, the
    file has the client's search-index state, so its own triggers note every
    row, and each batch puts the noted rows into the index before it commits,
    as the schema asks; without, no row is indexed (the rows and the session
    summary alone)."""
    with sqlite3.connect("file:%s?mode=ro" % client_db, uri=True, timeout=60) as src:
        # Less SQLite's own tables and those a virtual table makes for itself.
        schema = [sql for (sql,) in src.execute(
            "select sql from sqlite_master m where sql is not null and name not like 'sqlite%' and not exists"
            " (select 1 from pragma_table_list where name = m.name and type = 'shadow') order by rowid")]
        state = src.execute("select upto from message_search_state").fetchall()
        rows = src.execute("select msgid, talkerid, sessionid, sessiontype, content, msgtime, msgtype, forwardsysc,"
                           " fileUnrecvList, refmsgid, searchText from message where sessiontype=2 and sessionid=?"
                           " order by rowid", (GROUP,)).fetchall()
    path = os.path.join(folder, "bare-%s.db" % ("indexed" if indexed else "rows"))
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    for sql in schema:
        db.execute(sql)
    if indexed:
        db.executemany("INSERT INTO message_search_state(upto) VALUES(?)", state)
    started = time.perf_counter()
    for at in range(0, len(rows), BATCH):
        db.execute("BEGIN IMMEDIATE")
        db.executemany("INSERT OR IGNORE INTO message(msgid, talkerid, sessionid, sessiontype, content, msgtime,"
                       " msgtype, forwardsysc, fileUnrecvList, refmsgid, searchText) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                       rows[at:at + BATCH])
        for sql in INDEX_NOTED_ROWS if indexed else ():
            db.execute(sql)
        db.execute("COMMIT")
    took = time.perf_counter() - started
    if indexed and db.execute("select count(*) from message_search_docsize").fetchone()[0] != len(rows):
        raise AssertionError("the bare file's search index misses rows")
    db.close()
    return len(rows) / took


def main():
    folder = tempfile.mkdtemp(prefix="quorvel-burst-bench-")
    sims = driver.Simulators(folder, protocol=True)
    client = None
    rows = []
    try:
        sims.msg_command("group %d Team %d,%d,1003" % (GROUP, PEER, ME))
        client = driver.Client(sims, folder, env=PROBE)
        client.page("login.html").eval("Q.call('login', {userName: 'tester', passWord: 'secret'}); true")
        main_page = client.page("index.html")
        driver.wait_for("sign-in on the long link", lambda: str(ME) in sims.msg_command("users")[-1])
        key = "%d_imgroup" % GROUP
        main_page.call("getHistory", {"key": key, "msgId": 0})  # the client makes its message table
        main_page.eval("Q.call('openChat', {key: '%s'}); true" % key)
        chat = client.page("chat.html")
        chat.eval("window.__got = 0; window.__gap = 0; window.__last = performance.now();"
                  " window.__tick = setInterval(() => { const t = performance.now();"
                  " __gap = Math.max(__gap, t - __last); __last = t; }, 1);"
                  " Q.on('onReceiveMsg', () => { __got++; window.__t1 = Date.now(); }); true")
        db = driver.wait_for("the message table", lambda: driver.database(client.data_root))

        logs = lambda: glob.glob(os.path.join(client.data_root, "logs", "quorvel*.log"))  # noqa: E731
        gaps_since = next_report(logs)
        asked = now_ms()
        sims.msg_command("burst %d %s %d" % (PEER, key, BURST))
        since = now_ms()
        done = {}

        def watch_stored():
            # A loop of its own, every few milliseconds: beside the page's
            # check it would wait for the page's busy thread and see the
            # moment late.
            while "stored" not in done and not watching.is_set():
                if stored(db) >= BURST:
                    done["stored"] = now_ms()
                else:
                    time.sleep(0.005)
        watching = threading.Event()
        watcher = threading.Thread(target=watch_stored, daemon=True)
        watcher.start()

        def finished():
            if "shown" not in done and chat.eval("__got") >= BURST:
                done["shown"] = chat.eval("__t1")
            return len(done) == 2
        try:
            driver.wait_for("the burst stored and shown", finished, timeout=1800)
        finally:
            watching.set()
            watcher.join()
        until = max(done.values())
        page_gap = chat.eval("clearInterval(__tick), __gap")
        gui_gap = largest_gap(logs, gaps_since, until)
        client_rate = BURST / ((until - since) / 1000)
        bare_rate = bare_sqlite(folder, db)
        rows.append(("%d pushed group texts stored and shown per second" % BURST, client_rate, bare_rate))
        rows.append(("  of which stored per second", BURST / ((done["stored"] - since) / 1000), bare_rate))
        rows.append(("  stored per second, simulator's preparation included",
                     BURST / ((done["stored"] - asked) / 1000), bare_rate))
        # The earlier baseline, printed beside the one doing the same work.
        rows.append(("  stored per second beside bare rows only (no index)",
                     BURST / ((done["stored"] - since) / 1000), bare_sqlite(folder, db, indexed=False)))
        rows.append(("simulator preparing the burst (ms)", since - asked, float("nan")))
        # What the page's delivery adds once everything is in the database.
        rows.append(("last shown after the last stored (ms)", done["shown"] - done["stored"], float("nan")))
        rows.append(("largest page-thread gap during the burst (ms)", page_gap, float("nan")))
        rows.append(("largest GUI-thread gap during the burst (ms)", gui_gap, float("nan")))
    finally:
        if client:
            client.stop()
        sims.stop()
        shutil.rmtree(folder, ignore_errors=True)
        print_rows(rows, "bare SQLite")


if __name__ == "__main__":
    main()
