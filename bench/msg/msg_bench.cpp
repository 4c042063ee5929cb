// The message store at the size of a long-used account (500,000 messages in
// 2,000 sessions) and the UBB parser on the road of every received message,
// each beside a baseline from the same run doing the same work: the store's
// reads beside the same rows read on a bare SQLite connection to the same file
// (the searches also beside a full LIKE scan, the cost they set out to beat),
// the batch insert beside bare SQLite inserts of the same rows into the same
// schema (indexes, search index and triggers), the parser beside a scan for its opening bracket.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/main_context.h"
#include "db/database.h"
#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/search.h"
#include "session_types/session_types.h"
#include "support/paired.h"
#include "util/charset.h"

namespace {

constexpr std::uint32_t kSessions = 2000;
constexpr std::uint64_t kMessages = 500000;
// The quiet session has few messages among many others: its page must not scan them.
const TSessionType kQuiet(1, kSessions + 1);

std::vector<std::u16string> sampleTexts() {
  std::vector<std::u16string> texts;
  std::mt19937 rng(7);
  const std::u16string words[] = {u"你好", u"会议", u"明天", u"report", u"[@12]", u"ok", u"文件已发送", u"👍"};
  for (int i = 0; i < 100000; ++i) {
    std::u16string t;
    for (int w = 0; w < 6; ++w) t += words[rng() % 8] + u" ";
    if (i % 10 == 0) t += u"[im]55|a.png|0[/im]";
    if (i % 25 == 0) t = u"[fm]123|report" + util::utf8ToWide(std::to_string(i)) + u".pdf|2048[/fm]";
    texts.push_back(std::move(t));
  }
  return texts;
}

MessageEntity generated(std::uint64_t id) {
  MessageEntity m;
  m.msgId = id;
  m.talkerId = 7;
  m.session = id % 5000 == 0 ? kQuiet : TSessionType(1, static_cast<std::uint32_t>(id % kSessions + 1));
  // Times run against ids in places, as they do when messages arrive out of order.
  m.time = static_cast<std::uint32_t>(1700000000 + (id % 7 == 0 ? id - 5000 : id));
  m.body = makeTextBody(u"message number " + util::utf8ToWide(std::to_string(id)) + u" 会议纪要");
  return m;
}

// Every user and chat is visible: the searches keep all their hits.
class EveryoneVisible final : public SessionDirectory {
 public:
  util::IdSet departmentMembers(std::uint32_t) const override { return {}; }
  std::optional<Department> department(std::uint32_t) const override { return Department{}; }
  Json::Value userJson(std::uint32_t) const override { return "user"; }
  std::string userName(std::uint32_t) const override { return "user"; }
  util::IdSet groupMembers(const std::string&) const override { return {}; }
  Json::Value groupUserJson(const std::string&) const override { return "group"; }
  Json::Value groupJson(const std::string&) const override { return "group"; }
};

// The folder of this run's databases, removed when the program ends.
const std::filesystem::path& benchFolder() {
  struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("quorvel-bench-msg-" + std::to_string(std::random_device{}()));
    ~Folder() {
      db::TSqlite::getInstance().close();
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  // The database holder first, so that it is destroyed after the folder,
  // whose end closes it.
  db::TSqlite::getInstance();
  static const Folder folder;
  return folder.path;
}

// A bare SQLite connection with the store's settings (WAL, busy time-out).
class Bare {
 public:
  explicit Bare(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_busy_timeout(db_, 60000);
    exec("PRAGMA journal_mode=WAL;");
  }
  ~Bare() { sqlite3_close_v2(db_); }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  // Runs `sql` with the integers bound in order (a text after them when given)
  // and reads every column of every row, as a caller building records would.
  size_t rows(const char* sql, std::initializer_list<std::int64_t> ints, const char* text = nullptr) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
    int i = 1;
    for (std::int64_t v : ints) sqlite3_bind_int64(s, i++, v);
    if (text) sqlite3_bind_text(s, i, text, -1, SQLITE_TRANSIENT);
    size_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++n;
      for (int c = 0; c < sqlite3_column_count(s); ++c)
        if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                               static_cast<size_t>(sqlite3_column_bytes(s, c))));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(s, c));
        }
    }
    sqlite3_finalize(s);
    return n;
  }
  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One generated database for every store benchmark of this run.
class Store {
 public:
  static Store& get() {
    static Store store;
    return store;
  }
  std::string plan;
  std::string path;

 private:
  Store() {
    static EveryoneVisible everyone;
    setSessionDirectory(&everyone);
    path = (benchFolder() / "store" / "data.db").string();
    if (!db::openDatabase(path)) std::abort();
    TDbMessage table;
    std::vector<MessageEntity> batch;
    for (std::uint64_t id = 1; id <= kMessages; ++id) {
      batch.push_back(generated(id));
      if (batch.size() == 5000) {
        table.sqlBatchInsertMessage(batch, nullptr);
        batch.clear();
      }
    }
    auto connection = db::TSqlite::getInstance().connect();
    auto s = connection.db().prepare(
        "EXPLAIN QUERY PLAN select * from message where sessionid=? and sessiontype = ? order by msgid desc limit 100");
    s.bind(1, kQuiet.id);
    s.bind(2, std::int32_t(kQuiet.kind));
    auto q = s.query();
    while (q.next()) plan += q.text(3) + "; ";
    std::fprintf(stderr, "page query plan: %s\n", plan.c_str());
  }
};

constexpr char kPageSql[] = "select * from message where sessionid=? and sessiontype = ? order by msgid desc limit 100";

void BM_QuietSessionPage(benchmark::State& state) {
  Store& store = Store::get();
  Bare bare(store.path);
  benchsupport::timePair(
      state,
      [&] {
        std::vector<MessageEntity> page;
        TDbMessage().sqlGetMessageBySession(page, kQuiet, 0, 100, true);
        benchmark::DoNotOptimize(page);
      },
      [&] { bare.rows(kPageSql, {kQuiet.id, std::int32_t(kQuiet.kind)}); }, benchsupport::Unit::ms);
  state.SetLabel(store.plan);
}
BENCHMARK(BM_QuietSessionPage)->Unit(benchmark::kMillisecond);

// Adds a reference's time per operation to a figure timed by timePair, as
// <name>_ms, and the ratio of ours to it: for the searches the full scan they
// set out to beat, for the recent-session list the walk it replaced.
template <class Reference>
void timeBeside(benchmark::State& state, const std::string& name, Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 3;
  const auto t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) reference();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kRounds;
  state.counters[name + "_ms"] = ms;
  state.counters["ours/" + name] = ms > 0 ? state.counters["ours_ms"] / ms : 0;
}

// The walk the list took before it had rows of its own, on the bare
// connection: from the highest session id down, the next lower session with
// its newest id, then its newest time, sorted newest id first.
std::vector<RecentSession> bareRecentSessionWalk(Bare& bare, std::int32_t kind) {
  sqlite3_stmt* lower = nullptr;
  sqlite3_stmt* time = nullptr;
  sqlite3_prepare_v2(bare.db(),
                     "SELECT sessionid, msgid FROM message WHERE sessiontype = ? AND sessionid < ? "
                     "ORDER BY sessionid DESC, msgid DESC LIMIT 1;",
                     -1, &lower, nullptr);
  sqlite3_prepare_v2(bare.db(), "SELECT max(msgtime) FROM message WHERE sessiontype = ? AND sessionid = ?;", -1, &time,
                     nullptr);
  std::vector<std::pair<std::int64_t, RecentSession>> found;
  std::int64_t below = std::int64_t{1} << 32;
  for (;;) {
    sqlite3_bind_int(lower, 1, kind);
    sqlite3_bind_int64(lower, 2, below);
    if (sqlite3_step(lower) != SQLITE_ROW) break;
    const std::int64_t id = sqlite3_column_int64(lower, 0), newest = sqlite3_column_int64(lower, 1);
    sqlite3_reset(lower);
    sqlite3_bind_int(time, 1, kind);
    sqlite3_bind_int64(time, 2, id);
    const std::int64_t t = sqlite3_step(time) == SQLITE_ROW ? sqlite3_column_int64(time, 0) : 0;
    sqlite3_reset(time);
    found.push_back({newest, {static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(t)}});
    below = id;
  }
  sqlite3_finalize(lower);
  sqlite3_finalize(time);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<RecentSession> rows;
  for (const auto& [newest, row] : found) rows.push_back(row);
  return rows;
}

bool sameRows(const std::vector<RecentSession>& a, const std::vector<RecentSession>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RecentSession& x, const RecentSession& y) {
    return x.sessionId == y.sessionId && x.msgTime == y.msgTime;
  });
}

// The list beside the same rows read on the bare connection; the walk it
// replaced is printed as walk_ms, and must give the same rows.
void BM_RecentSessions(benchmark::State& state) {
  Bare bare(Store::get().path);
  std::vector<RecentSession> recent;
  size_t bareSessions = 0;
  benchsupport::timePair(
      state,
      [&] {
        recent.clear();
        TDbMessage().sqlGetRecentSession(1, recent);
      },
      [&] {
        bareSessions = bare.rows("select sessionid, msgtime from messageSession where sessiontype = ? order by msgid desc",
                                 {1});
      },
      benchsupport::Unit::ms);
  std::vector<RecentSession> walked;
  timeBeside(state, "walk", [&] { walked = bareRecentSessionWalk(bare, 1); });
  if (recent.size() != bareSessions || !sameRows(recent, walked))
    state.SkipWithError("the list, its bare rows and the walk disagree");
  state.counters["sessions"] = static_cast<double>(recent.size());
}
BENCHMARK(BM_RecentSessions)->Unit(benchmark::kMillisecond);

// The first open of a file from before the recent-session rows: the open
// builds them for every session, beside the bare walk of the same seeks.
void BM_RecentSessionRowsBuild(benchmark::State& state) {
  Store& store = Store::get();
  Bare bare(store.path);
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, baseTime{};
  size_t sessions = 0;
  for (auto _ : state) {
    bare.exec(
        "DROP TRIGGER messageSession_insert; DROP TRIGGER messageSession_delete; DROP TRIGGER messageSession_update; "
        "DROP TABLE messageSession;");
    if (!db::openDatabase(store.path)) std::abort();
    const auto t0 = Clock::now();
    TDbMessage table;
    const auto t1 = Clock::now();
    sessions = bareRecentSessionWalk(bare, 1).size();
    oursTime += t1 - t0;
    baseTime += Clock::now() - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(oursTime).count() / n;
  state.counters["base_ms"] = std::chrono::duration<double, std::milli>(baseTime).count() / n;
  state.counters["ratio"] = state.counters["ours_ms"] / state.counters["base_ms"];
  std::vector<RecentSession> recent;
  TDbMessage().sqlGetRecentSession(1, recent);
  if (recent.size() != sessions) state.SkipWithError("the built rows and the walk disagree");
  state.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(BM_RecentSessionRowsBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SearchOneSession(benchmark::State& state) {
  Bare bare(Store::get().path);
  benchsupport::timePair(
      state,
      [&] {
        std::vector<MessageEntity> hits;
        TDbMessage().sqlSearchSessionMessage(hits, TSessionType(1, 17), "number 4");
        benchmark::DoNotOptimize(hits);
      },
      [&] {
        bare.rows(
            "select * from message where sessionid=? and sessiontype = ? and instr(searchText, ?) > 0 order by msgid desc",
            {17, 1}, "number 4");
      },
      benchsupport::Unit::ms);
}
BENCHMARK(BM_SearchOneSession)->Unit(benchmark::kMillisecond);

// The search index's objects: its table (SQLite makes its shadow tables), its
// build mark, its notes and the triggers that keep it.
bool isSearchIndexObject(const std::string& sql) { return sql.find("message_search") != std::string::npos; }

// What a batch does at its end when the schema has the search index: the rows
// its triggers noted go into the index in one statement.
constexpr char kIndexNotedRows[] =
    "INSERT INTO message_search(rowid, searchText) SELECT message.id, message.searchText "
    "FROM message_search_pending CROSS JOIN message ON message.id = message_search_pending.id; "
    "DELETE FROM message_search_pending;";

// 50,000 messages in batches of 5,000 into a new table with its real indexes
// and recent-session rows, beside the same rows (as the table stores them)
// inserted on a bare connection into a copy of the same schema. The copy
// without the recent-session rows and their triggers is printed as plain_ms:
// base/plain is what keeping those rows costs an insert; the copy without the
// search index, its notes and triggers as noindex_ms: base/noindex is what
// the search index costs an insert.
void BM_BatchInsert(benchmark::State& state) {
  constexpr std::uint64_t kRows = 50000, kBatch = 5000;
  std::vector<MessageEntity> messages;
  for (std::uint64_t id = 1; id <= kRows; ++id) messages.push_back(generated(id));
  const auto folder = benchFolder() / "insert";
  int round = 0;
  const char* kColumns =
      "msgid, talkerid, sessionid, sessiontype, content, msgtime, msgtype, forwardsysc, fileUnrecvList, refmsgid, "
      "searchText";
  bool ok = true;
  const auto storeAll = [&](const std::string& name) {
    if (!db::openDatabase((folder / name / "data.db").string())) std::abort();
    TDbMessage table;
    for (std::uint64_t at = 0; at < kRows; at += kBatch) {
      const std::vector<MessageEntity> part(messages.begin() + static_cast<std::ptrdiff_t>(at),
                                            messages.begin() + static_cast<std::ptrdiff_t>(at + kBatch));
      ok = table.sqlBatchInsertMessage(part, nullptr) && ok;
    }
  };
  // Once, outside what the figures compare: the schema and rows to copy.
  std::vector<std::string> schema, plainSchema, noIndexSchema;
  std::vector<std::vector<std::string>> stored;  // the rows as the table wrote them
  storeAll("model");
  {
    auto connection = db::TSqlite::getInstance().connect();
    // Every table, index and trigger the table class made, less SQLite's own
    // and the tables a virtual table makes for itself.
    auto schemaRows = connection.db().prepare(
        "select sql from sqlite_master m where sql is not null and name not like 'sqlite%' and not exists "
        "(select 1 from pragma_table_list where name = m.name and type = 'shadow') order by rowid");
    auto q = schemaRows.query();
    while (q.next()) {
      schema.push_back(q.text(0));
      if (schema.back().find("messageSession") == std::string::npos) plainSchema.push_back(schema.back());
      if (!isSearchIndexObject(schema.back())) noIndexSchema.push_back(schema.back());
    }
    // The index's build mark: complete, as in a new file.
    auto mark = connection.db().prepare("select upto from message_search_state");
    auto m = mark.query();
    if (m.next()) {
      const std::string row = "insert into message_search_state(upto) values (" + m.text(0) + ")";
      schema.push_back(row);
      plainSchema.push_back(row);
    }
    auto all = connection.db().prepare(std::string("select ") + kColumns + " from message");
    auto rows = all.query();
    while (rows.next()) {
      std::vector<std::string> row;
      for (int c = 0; c < 11; ++c) row.push_back(rows.text(c));
      stored.push_back(std::move(row));
    }
  }
  const auto bareInsert = [&](const std::vector<std::string>& tables, const std::string& name) {
    const bool indexed = std::any_of(tables.begin(), tables.end(), isSearchIndexObject);
    std::filesystem::create_directories(folder / name);
    Bare bare((folder / name / "data.db").string());
    for (const std::string& sql : tables) bare.exec(sql);
    sqlite3_stmt* insert = nullptr;
    const std::string sql =
        std::string("insert or ignore into message(") + kColumns + ") values(?,?,?,?,?,?,?,?,?,?,?)";
    for (size_t at = 0; at < stored.size(); at += kBatch) {
      bare.exec("BEGIN IMMEDIATE TRANSACTION;");
      sqlite3_prepare_v2(bare.db(), sql.c_str(), -1, &insert, nullptr);
      for (size_t r = at; r < std::min(stored.size(), at + kBatch); ++r) {
        for (int c = 0; c < 11; ++c) {
          const std::string& v = stored[r][static_cast<size_t>(c)];
          if (c == 4 || c == 8 || c == 10)
            sqlite3_bind_text(insert, c + 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
          else
            sqlite3_bind_int64(insert, c + 1, std::stoll(v.empty() ? "0" : v));
        }
        ok = sqlite3_step(insert) == SQLITE_DONE && ok;
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      if (indexed) bare.exec(kIndexNotedRows);
      bare.exec("COMMIT TRANSACTION;");
    }
  };
  benchsupport::timePair(
      state,
      [&] {
        ++round;
        storeAll("ours" + std::to_string(round));
      },
      [&] { bareInsert(schema, "bare" + std::to_string(round)); }, benchsupport::Unit::ms);
  timeBeside(state, "plain", [&] { bareInsert(plainSchema, "plain" + std::to_string(++round)); });
  state.counters["base/plain"] = state.counters["base_ms"] / state.counters["plain_ms"];
  timeBeside(state, "noindex", [&] { bareInsert(noIndexSchema, "noindex" + std::to_string(++round)); });
  state.counters["base/noindex"] = state.counters["base_ms"] / state.counters["noindex_ms"];
  // The store benchmarks after this one read the generated store again.
  if (!db::openDatabase(Store::get().path)) std::abort();
  if (!ok) state.SkipWithError("an insert failed");
  state.counters["rows"] = static_cast<double>(kRows);
}
BENCHMARK(BM_BatchInsert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A file of 500,000 messages from before the search index, opened: the time
// the opening thread waits (the build runs behind it) and the time until the
// index is complete, beside the same rows indexed by one bare statement on a
// copy of the file. Also the index's share of the file.
void BM_SearchIndexBuild(benchmark::State& state) {
  const auto folder = benchFolder() / "build";
  std::filesystem::create_directories(folder);
  const std::string ours = (folder / "ours.db").string(), bare = (folder / "bare.db").string();
  double indexMb = 0, fileMb = 0;
  {
    Bare store(Store::get().path);
    sqlite3_stmt* size = nullptr;
    sqlite3_prepare_v2(store.db(),
                       "select sum(pgsize) filter (where name like 'message_search%'), sum(pgsize) from dbstat", -1,
                       &size, nullptr);
    if (sqlite3_step(size) == SQLITE_ROW) {
      indexMb = sqlite3_column_double(size, 0) / 1e6;
      fileMb = sqlite3_column_double(size, 1) / 1e6;
    }
    sqlite3_finalize(size);
    store.exec("vacuum into '" + ours + "'");
  }
  {
    Bare old(ours);
    old.exec("drop trigger message_search_insert; drop trigger message_search_delete; "
             "drop trigger message_search_update; drop table message_search; drop table message_search_state; "
             "drop table message_search_pending;");
    old.exec("vacuum into '" + bare + "'");
  }
  double openMs = 0;
  benchsupport::timePair(
      state,
      [&] {
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        if (!db::openDatabase(ours)) std::abort();
        { TDbMessage table; }
        openMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        TDbMessage::waitSearchIndexBuild();
      },
      [&] {
        Bare file(bare);
        file.exec("create virtual table message_search using fts5(searchText, content='message', "
                  "content_rowid='id', tokenize='trigram case_sensitive 0', detail=none); "
                  "insert into message_search(message_search) values ('rebuild');");
      },
      benchsupport::Unit::ms);
  state.counters["open_ms"] = openMs;
  state.counters["index_MB"] = indexMb;
  state.counters["file_MB"] = fileMb;
  if (!db::openDatabase(Store::get().path)) std::abort();
}
BENCHMARK(BM_SearchIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// --- searches: beside the bare query of the same rows, and beside the full LIKE scan ---

// Keywords: a rare one, a two-character Chinese one that every message holds
// (read row by row: the search index answers three characters or more), and a
// longer one that every message holds (every row a candidate of the index).
const char* const kKeywords[] = {"number 49999", "纪要", "会议纪要"};

std::string containsPattern(const char* keyword) { return std::string("%") + keyword + "%"; }

// The full LIKE '%kw%' scan: every hit of the keyword read.
size_t fullScan(Bare& bare, const std::string& pattern) {
  return bare.rows("select msgid, sessiontype, sessionid from message where searchText like ?", {}, pattern.c_str());
}

// Adds the full scan's time per operation to a figure timed by timePair, and
// the ratio of ours to it: the cost a search sets out to beat.
template <class Scan>
void beside(benchmark::State& state, Scan&& scan) {
  timeBeside(state, "scan", scan);
}

void BM_FilteredSearchPage(benchmark::State& state) {
  Bare bare(Store::get().path);
  SearchEntity filter;
  filter.keyword = kKeywords[state.range(0)];
  const std::string pattern = containsPattern(kKeywords[state.range(0)]);
  std::size_t hits = 0, bareHits = 0;
  benchsupport::timePair(
      state,
      [&] {
        MessageVector page;
        TDbMessage().sqlSearchMessage(page, filter);
        hits = page.size();
      },
      [&] {
        // Every message of the store is visible and of a searchable kind and type.
        bareHits = bare.rows("select * from message where searchText like ? order by msgid desc limit 100", {},
                             pattern.c_str());
      },
      benchsupport::Unit::ms);
  beside(state, [&] { fullScan(bare, pattern); });
  if (hits != bareHits) state.SkipWithError("the search and the bare query disagree");
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(filter.keyword);
}
BENCHMARK(BM_FilteredSearchPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The bare form of the global search: hits counted per chat by SQL's grouping,
// then each chat's newest hit read whole.
size_t bareGlobalSearch(Bare& bare, const std::string& pattern) {
  sqlite3_stmt* groups = nullptr;
  sqlite3_prepare_v2(bare.db(),
                     "select sessiontype, count(*), max(msgid) from message where searchText like ? "
                     "group by sessiontype, sessionid order by max(msgid) desc",
                     -1, &groups, nullptr);
  sqlite3_bind_text(groups, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::pair<std::int64_t, std::int64_t>> newest;
  while (sqlite3_step(groups) == SQLITE_ROW) {
    newest.emplace_back(sqlite3_column_int64(groups, 2), sqlite3_column_int64(groups, 0));
  }
  sqlite3_finalize(groups);
  for (const auto& [id, kind] : newest) bare.rows("select * from message where msgid=? and sessiontype=? limit 1", {id, kind});
  return newest.size();
}

void BM_GlobalSearch(benchmark::State& state) {
  Bare bare(Store::get().path);
  const std::string pattern = containsPattern(kKeywords[state.range(0)]);
  std::size_t chats = 0, bareChats = 0;
  benchsupport::timePair(
      state,
      [&] {
        MessageSearchVector hits(kKeywords[state.range(0)]);
        TDbMessage().sqlSearchMessage(hits);
        chats = hits.items().size();
      },
      [&] { bareChats = bareGlobalSearch(bare, pattern); }, benchsupport::Unit::ms);
  beside(state, [&] { fullScan(bare, pattern); });
  if (chats != bareChats) state.SkipWithError("the search and the bare query disagree");
  state.counters["chats"] = static_cast<double>(chats);
  state.SetLabel(kKeywords[state.range(0)]);
}
BENCHMARK(BM_GlobalSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// --- the message lists beside the bare statement that reads the same rows ---
// Ours reads the rows, builds the records and writes the page's JSON text; the
// baseline only reads every column of the same rows and writes no JSON.
constexpr char kListSides[] = "ours: rows+records+page JSON; base: bare rows, no JSON";

// The main window's recent messages: the newest 1000 since the last sync, ten per chat.
constexpr std::uint32_t kSince = 1700000000 + kMessages - 20000;

void BM_ChatMapLoad(benchmark::State& state) {
  Bare bare(Store::get().path);
  module::getMainContext()->setLastSyncMinTime(kSince);
  benchsupport::timePair(
      state,
      [&] {
        MessageChatMap map;
        map.loadRecent();
        benchmark::DoNotOptimize(map.toJson());
      },
      [&] { bare.rows("select * from message where msgtime >= ? order by msgid desc limit 1000", {kSince}); },
      benchsupport::Unit::ms);
  state.SetLabel(kListSides);
}
BENCHMARK(BM_ChatMapLoad)->Unit(benchmark::kMillisecond);

// One chat page of history (ten messages below an id) as the chat page asks for it.
void BM_HistoryPage(benchmark::State& state) {
  Bare bare(Store::get().path);
  const TSessionType session(1, 17);
  benchsupport::timePair(
      state,
      [&] {
        MessageVector page;
        page.loadMessages(session, 400000, 10, true, true);
        benchmark::DoNotOptimize(page.toReplyJsonAsc());
      },
      [&] {
        bare.rows("select * from message where sessionid=? and sessiontype=? and msgid<? order by msgid desc limit 10",
                  {17, 1, 400000});
      });
  state.SetLabel(kListSides);
}
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMicrosecond);

void BM_UbbParse(benchmark::State& state) {
  static const auto texts = sampleTexts();
  benchsupport::timePair(
      state,
      [&] {
        for (const auto& t : texts) benchmark::DoNotOptimize(CUbbMessageParser(t, 0, false).parse());
      },
      [&] {
        size_t found = 0;
        for (const auto& t : texts) found += t.find(u'[') != std::u16string::npos;
        benchmark::DoNotOptimize(found);
      },
      benchsupport::Unit::ms);
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_UbbParse)->Unit(benchmark::kMillisecond);

}  // namespace
