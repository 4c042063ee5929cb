// The organisation of 50,000 users in 2,000 departments that
// tools/sim/make_org.py generates: unzip, parse and the visibility rules
// beside a bare rapidxml parse of the same XML; the write into the cache tables
// beside bare SQLite inserts of the same rows; the cache load; the tree JSON
// beside the same reply built as a value tree first.
// Each reports the growth of the process's peak resident memory ("peak_mb").
#include <benchmark/benchmark.h>
#include <rapidxml/rapidxml.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "org/org_module.h"
#include "util/page_reply.h"

namespace {

namespace fs = std::filesystem;

// The random suffix makes it unlikely that two runs at the same time share a folder and delete
// each other's files.
const fs::path kBenchFolder = fs::temp_directory_path() / ("quorvel-bench-org-" + std::to_string(std::random_device{}()));
const fs::path& benchFolder() { return kBenchFolder; }

// Whatever ran, the temporary files go when the program ends (declared after
// the folder's name, so it goes first).
struct RemoveBenchFiles {
  // The error_code overload keeps a failed removal from throwing out of a destructor at exit,
  // which would terminate the program. A folder that was never created is not an error.
  ~RemoveBenchFiles() {
    std::error_code ec;
    fs::remove_all(kBenchFolder, ec);
  }
} removeBenchFiles;

// The generated archive; its XML is read out once for the baselines.
const std::string& fixtureZip() {
  // The static runs the generator once per process, on first use. An empty string stands for
  // failure.
  static const std::string zip = [] {
    fs::create_directories(benchFolder());
    const fs::path out = benchFolder() / "org.zip";
    const std::string command = "python3 '" QUORVEL_SOURCE_DIR "/tools/sim/make_org.py' '" + out.string() + "'";
    return std::system(command.c_str()) == 0 ? out.string() : std::string();
  }();
  return zip;
}

// Unpacked once and kept for the whole run. A failed generator or an unreadable archive leaves it
// empty, so callers can test for that.
const std::string& fixtureXml() {
  static const std::string xml = [] {
    std::string text;
    return readOrgArchive(fixtureZip(), text) ? text : std::string();
  }();
  return xml;
}

// VmHWM is the process's high-water mark and does not fall when memory is freed. A benchmark's
// "peak_mb" is therefore only its growth beyond what earlier work in the same process had already
// reached, and can be 0.
double peakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // substr(6) drops "VmHWM:", and stod skips the blanks and stops before "kB". A line with
    // 204800 kB gives 200.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

const TJson& loginReply() {
  static const TJson reply = [] {
    TJson r;
    (void)r.parse(R"({"is_group":1,"group_no_show_dept_str":"5,9","group_no_op_dept_str":"12","group_op_role_str":"1,2,3,4,5,6",
                "see_user_online":"1,2,3","org_update_time":42})");
    return r;
  }();
  return reply;
}


void BM_Baseline_BareRapidxmlParse(benchmark::State& state) {
  const std::string& xml = fixtureXml();
  // No return is needed here: after SkipWithError the loop below runs no iterations.
  if (xml.empty()) state.SkipWithError("no fixture");
  const double before = peakMb();
  for (auto _ : state) {
    // rapidxml parses in place and writes into its buffer, so every iteration needs a fresh copy
    // of the XML. That copy is part of the measured time.
    std::vector<char> text(xml.begin(), xml.end());
    // The parser finds the end of the text by this terminator.
    text.push_back('\0');
    rapidxml::xml_document<char> doc;
    doc.parse<rapidxml::parse_declaration_node>(text.data());
    benchmark::DoNotOptimize(doc.first_node());
  }
  state.counters["peak_mb"] = peakMb() - before;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_Baseline_BareRapidxmlParse)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UnzipParseWithVisibility(benchmark::State& state) {
  const std::string& xml = fixtureXml();
  const OrgConfig config(loginReply());
  const double before = peakMb();
  for (auto _ : state) {
    // Text, tree and store start empty in each iteration and are destroyed at its end, so building
    // and freeing them are both timed.
    std::string text;
    CElementUnit root;
    OrgDataStore store;
    if (!readOrgArchive(fixtureZip(), text) || !parseOrgXml(text, 0, root, store)) state.SkipWithError("parse failed");
    store.applyVisibility(config);
    benchmark::DoNotOptimize(store.userCount());
  }
  state.counters["peak_mb"] = peakMb() - before;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_UnzipParseWithVisibility)->Unit(benchmark::kMillisecond)->Iterations(5);

OrgModule_Impl& loadedModule() {
  // Allocated once and never deleted, so the module's destructor does not run during static
  // teardown at exit.
  static OrgModule_Impl* org = [] {
    auto* m = new OrgModule_Impl;
    m->setOrgConfig(loginReply());
    m->ParseOrgXml(fixtureXml());
    return m;
  }();
  return *org;
}

// The counter gives each call a new file (data0.db, data1.db and so on), so no save meets rows
// left by an earlier one.
void openFreshDb() {
  static int n = 0;
  fs::create_directories(benchFolder());
  (void)db::openDatabase((benchFolder() / ("data" + std::to_string(n++) + ".db")).string());
}

void BM_SaveToDb(benchmark::State& state) {
  OrgModule_Impl& org = loadedModule();
  for (auto _ : state) {
    // Opening the database and parsing again happen with the clock stopped. Only saveOrg() is
    // timed.
    state.PauseTiming();
    openFreshDb();
    org.ParseOrgXml(fixtureXml());
    state.ResumeTiming();
    if (!org.saveOrg()) state.SkipWithError("save failed");
  }
  // Only users are counted as items, here and in the bare baseline, though both also write
  // departments. With 50,000 users, 3 iterations report 150,000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(OrgDataStore::instance().userCount()));
}
// Wall-clock time is used because waiting for the disk hardly shows in CPU time.
BENCHMARK(BM_SaveToDb)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void BM_Baseline_BareSqliteInserts(benchmark::State& state) {
  // Called for its effect: the first call parses the fixture, and the rows are then read from the
  // shared store.
  loadedModule();
  const OrgDataStore& store = OrgDataStore::instance();
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(benchFolder());
    const std::string path = (benchFolder() / "bare.db").string();
    // Without this the next iteration would find the tables already there, and CREATE TABLE would
    // fail.
    fs::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "PRAGMA journal_mode=WAL;");
    exec(db, "CREATE TABLE userinfo(id INTEGER PRIMARY KEY, uId INTEGER NOT NULL UNIQUE, userId TEXT, userName TEXT, "
             "departmentId INTEGER, avatar TEXT, avatarTime INTEGER, mobile TEXT, tel TEXT, qq TEXT, email TEXT, sex "
             "INTEGER, roleStr TEXT);"
             "CREATE TABLE departmentinfo(id INTEGER PRIMARY KEY, deptId INTEGER NOT NULL UNIQUE, name TEXT, "
             "parentDepartId INTEGER, childDepartIdStr TEXT, childUserIdStr TEXT);");
    state.ResumeTiming();
    // One transaction holds all rows of both tables. Without it SQLite would commit after each
    // insert, and the baseline would mostly measure commits.
    exec(db, "BEGIN IMMEDIATE;");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE into userinfo(uId,userName,departmentId,avatar,avatarTime,mobile,tel,qq,"
                       "email,sex,roleStr) VALUES(?,?,?,?,?,?,?,?,?,?,?);",
                       -1, &st, nullptr);
    // The lambda captures st by reference, so it also serves the department statement prepared
    // later. SQLITE_TRANSIENT makes SQLite copy the bytes, so a string built just for the call may
    // be gone before sqlite3_step runs.
    const auto text = [&](int i, const std::string& s) { sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT); };
    store.users.foreach([&](const UserPtr& u) {
      sqlite3_bind_int64(st, 1, u->id);
      text(2, u->name);
      sqlite3_bind_int64(st, 3, u->parentId);
      text(4, u->avatar);
      sqlite3_bind_int64(st, 5, u->avatarTime);
      text(6, u->mobile);
      text(7, u->tel);
      text(8, u->qq);
      text(9, u->email);
      sqlite3_bind_int(st, 10, u->sex);
      text(11, u->roleIdStr());
      sqlite3_step(st);
      // Reset lets the statement run again but keeps its old bindings, so every one of the 11
      // parameters must be bound for each user.
      sqlite3_reset(st);
    });
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE into departmentinfo(deptId, name, parentDepartId, childDepartIdStr, "
                       "childUserIdStr) VALUES(?,?,?,?,?);",
                       -1, &st, nullptr);
    store.departments.foreach([&](const DepartmentPtr& d) {
      sqlite3_bind_int64(st, 1, d->id);
      text(2, d->name);
      sqlite3_bind_int64(st, 3, d->parentId);
      text(4, d->getChildDepartIdStr());
      text(5, d->getChildUserIdStr());
      sqlite3_step(st);
      sqlite3_reset(st);
    });
    // Statements must be finalized before the close, or sqlite3_close refuses with SQLITE_BUSY.
    sqlite3_finalize(st);
    exec(db, "COMMIT;");
    // The commit is still timed, but the close is not: closing the last connection to a WAL
    // database also runs a checkpoint.
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(store.userCount()));
}
BENCHMARK(BM_Baseline_BareSqliteInserts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CacheLoad(benchmark::State& state) {
  OrgModule_Impl& org = loadedModule();
  // The load needs a filled cache, so a new database is opened, and the parsed organisation saved
  // into it, before measuring starts.
  openFreshDb();
  org.ParseOrgXml(fixtureXml());
  org.saveOrg();
  const double before = peakMb();
  for (auto _ : state) {
    if (!org.loadFromDb()) state.SkipWithError("load failed");
  }
  state.counters["peak_mb"] = peakMb() - before;
  state.counters["users"] = static_cast<double>(OrgDataStore::instance().userCount());
}
BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GetOrgJson(benchmark::State& state) {
  OrgModule_Impl& org = loadedModule();
  size_t bytes = 0;
  // Summing the sizes uses each reply and gives the byte count for the throughput.
  for (auto _ : state) bytes += org.getOrgJson().size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_GetOrgJson)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same reply built the earlier way: a value tree of the same nodes, then
// the styled writer. "same_text" is 1 when both give the same text.
void BM_Baseline_OrgJsonValueTree(benchmark::State& state) {
  // This uses its own root and store, with the same visibility rules applied, instead of the
  // shared store.
  CElementUnit root;
  OrgDataStore store;
  if (!parseOrgXml(fixtureXml(), 0, root, store)) state.SkipWithError("parse failed");
  store.applyVisibility(OrgConfig(loginReply()));
  std::string text;
  size_t bytes = 0;
  for (auto _ : state) {
    Json::Value tree(Json::arrayValue);
    tree.append(root.toTreeJson());
    // The root comes first, then each department that is not hidden. The order matters because the
    // final check compares the whole text.
    store.departments.foreach([&](const DepartmentPtr& d) {
      if (!d->hidden) tree.append(d->toTreeJson());
    });
    text = util::jsonStatusData(std::move(tree));
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // Compares the last iteration's text, after the loop, so the comparison is not timed.
  state.counters["same_text"] = text == loadedModule().getOrgJson() ? 1 : 0;
}
BENCHMARK(BM_Baseline_OrgJsonValueTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
