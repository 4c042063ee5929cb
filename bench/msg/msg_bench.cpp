// The message store at the size of a long-used account (500,000 messages in
// 2,000 sessions) and the UBB parser on the road of every received message,
// each beside a baseline from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <random>

#include "db/database.h"
#include "msg/message_parser.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "msg/search.h"
#include "core/main_context.h"
#include "session_types/session_types.h"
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

// One generated database for every store benchmark of this run, removed at exit.
class Store {
 public:
  static Store& get() {
    static Store store;
    return store;
  }
  std::string plan;

 private:
  Store() {
    const auto dir = std::filesystem::temp_directory_path() / "quorvel-bench-msg";
    std::filesystem::remove_all(dir);
    static EveryoneVisible everyone;
    setSessionDirectory(&everyone);
    if (!db::openDatabase((dir / "data.db").string())) std::abort();
    // Registered after the database singleton exists, so it runs before that
    // singleton is destroyed at exit.
    std::atexit([] {
      db::TSqlite::getInstance().close();
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / "quorvel-bench-msg", ec);
    });
    TDbMessage table;
    std::vector<MessageEntity> batch;
    for (std::uint64_t id = 1; id <= kMessages; ++id) {
      MessageEntity m;
      m.msgId = id;
      m.talkerId = 7;
      m.session = id % 5000 == 0 ? kQuiet : TSessionType(1, static_cast<std::uint32_t>(id % kSessions + 1));
      m.time = static_cast<std::uint32_t>(1700000000 + id);
      m.body = makeTextBody(u"message number " + util::utf8ToWide(std::to_string(id)) + u" 会议纪要");
      batch.push_back(std::move(m));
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

void BM_QuietSessionPage(benchmark::State& state) {
  Store::get();
  for (auto _ : state) {
    std::vector<MessageEntity> page;
    TDbMessage().sqlGetMessageBySession(page, kQuiet, 0, 100, true);
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel(Store::get().plan);
}
BENCHMARK(BM_QuietSessionPage)->Unit(benchmark::kMillisecond);

void BM_RecentSessions(benchmark::State& state) {
  Store::get();
  for (auto _ : state) {
    std::vector<RecentSession> recent;
    TDbMessage().sqlGetRecentSession(1, recent);
    benchmark::DoNotOptimize(recent);
  }
}
BENCHMARK(BM_RecentSessions)->Unit(benchmark::kMillisecond);

void BM_SearchOneSession(benchmark::State& state) {
  Store::get();
  for (auto _ : state) {
    std::vector<MessageEntity> hits;
    TDbMessage().sqlSearchSessionMessage(hits, TSessionType(1, 17), "number 4");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchOneSession)->Unit(benchmark::kMillisecond);

// Every message's search text, as the global search walks it.
void BM_SearchEveryMessage(benchmark::State& state) {
  Store::get();
  for (auto _ : state) {
    auto connection = db::TSqlite::getInstance().connect();
    auto s = connection.db().prepare("select count(*) from message where instr(searchText, ?) > 0");
    s.bind(1, "number 4");
    auto q = s.query();
    benchmark::DoNotOptimize(q.next());
  }
}
BENCHMARK(BM_SearchEveryMessage)->Unit(benchmark::kMillisecond);

// --- the message model beside the bare statement that reads the same rows ---

// Rows of a statement, read whole as the model reads them.
std::size_t bareRows(const char* sql, const std::function<void(db::Statement&)>& bind) {
  auto connection = db::TSqlite::getInstance().connect();
  auto s = connection.db().prepare(sql);
  bind(s);
  auto q = s.query();
  std::size_t rows = 0;
  while (q.next()) {
    benchmark::DoNotOptimize(q.text(5));
    ++rows;
  }
  return rows;
}

// Keywords: a rare one, and a two-character Chinese one that every message holds.
const char* const kKeywords[] = {"number 49999", "纪要"};

void BM_FilteredSearchPage(benchmark::State& state) {
  Store::get();
  SearchEntity filter;
  filter.keyword = kKeywords[state.range(0)];
  std::size_t hits = 0;
  for (auto _ : state) {
    MessageVector page;
    TDbMessage().sqlSearchMessage(page, filter);
    hits = page.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(filter.keyword);
}
BENCHMARK(BM_FilteredSearchPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Baseline_FilteredSearchLike(benchmark::State& state) {
  Store::get();
  const std::string pattern = std::string("%") + kKeywords[state.range(0)] + "%";
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = bareRows("select * from message where searchText like ? order by msgid desc limit 100",
                    [&](db::Statement& s) { s.bind(1, pattern); });
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(kKeywords[state.range(0)]);
}
BENCHMARK(BM_Baseline_FilteredSearchLike)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GlobalSearch(benchmark::State& state) {
  Store::get();
  std::size_t chats = 0;
  for (auto _ : state) {
    MessageSearchVector hits(kKeywords[state.range(0)]);
    TDbMessage().sqlSearchMessage(hits);
    chats = hits.items().size();
  }
  state.counters["chats"] = static_cast<double>(chats);
  state.SetLabel(kKeywords[state.range(0)]);
}
BENCHMARK(BM_GlobalSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Baseline_GlobalSearchLike(benchmark::State& state) {
  Store::get();
  const std::string pattern = std::string("%") + kKeywords[state.range(0)] + "%";
  std::size_t chats = 0;
  for (auto _ : state) {
    chats = bareRows("select sessiontype, sessionid, count(*), max(msgid), 0, '' from message where searchText like ? "
                     "group by sessiontype, sessionid",
                     [&](db::Statement& s) { s.bind(1, pattern); });
  }
  state.counters["chats"] = static_cast<double>(chats);
  state.SetLabel(kKeywords[state.range(0)]);
}
BENCHMARK(BM_Baseline_GlobalSearchLike)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The main window's recent messages: the newest 1000 since the last sync, ten per chat.
constexpr std::uint32_t kSince = 1700000000 + kMessages - 20000;

void BM_ChatMapLoad(benchmark::State& state) {
  Store::get();
  module::getMainContext()->setLastSyncMinTime(kSince);
  for (auto _ : state) {
    MessageChatMap map;
    map.loadRecent();
    benchmark::DoNotOptimize(map.toJson());
  }
}
BENCHMARK(BM_ChatMapLoad)->Unit(benchmark::kMillisecond);

void BM_Baseline_ChatMapRows(benchmark::State& state) {
  Store::get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bareRows("select * from message where msgtime >= ? order by msgid desc limit 1000",
                                      [](db::Statement& s) { s.bind(1, kSince); }));
  }
}
BENCHMARK(BM_Baseline_ChatMapRows)->Unit(benchmark::kMillisecond);

// One chat page of history (ten messages below an id) as the chat page asks for it.
void BM_HistoryPage(benchmark::State& state) {
  Store::get();
  const TSessionType session(1, 17);
  for (auto _ : state) {
    MessageVector page;
    page.loadMessages(session, 400000, 10, true, true);
    benchmark::DoNotOptimize(page.toReplyJsonAsc());
  }
}
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMicrosecond);

void BM_Baseline_HistoryPageRows(benchmark::State& state) {
  Store::get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bareRows(
        "select * from message where sessionid=? and sessiontype=? and msgid<? order by msgid desc limit 10",
        [](db::Statement& s) {
          s.bind(1, 17u);
          s.bind(2, std::int32_t(1));
          s.bind(3, std::uint64_t(400000));
        }));
  }
}
BENCHMARK(BM_Baseline_HistoryPageRows)->Unit(benchmark::kMicrosecond);

void BM_UbbParse(benchmark::State& state) {
  static const auto texts = sampleTexts();
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(CUbbMessageParser(t, 0, false).parse());
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_UbbParse)->Unit(benchmark::kMillisecond);

void BM_Baseline_ScanForBracket(benchmark::State& state) {
  static const auto texts = sampleTexts();
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& t : texts) found += t.find(u'[') != std::u16string::npos;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_Baseline_ScanForBracket)->Unit(benchmark::kMillisecond);

}  // namespace
