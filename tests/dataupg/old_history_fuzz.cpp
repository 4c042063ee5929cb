// Old history as outside input: the old HTML parser over arbitrary text, and
// the readers over arbitrary files, both raw bytes and SQLite files whose
// version, table names, column types and values come from the input. Any
// crash or sanitizer report is a finding.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "dataupg/old_history.h"
#include "db/sqlite.h"
#include "msg/html_message_parser.h"
#include "util/charset.h"

namespace {

const std::string& scratchFile() {
  // The process id keeps fuzzers that run side by side off each other's file; the path is built
  // once and stays the same for every run in the process.
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz_old_history_" + std::to_string(getpid()) + ".db")).string();
  return path;
}

// A missing body counts as a crash: the parser and the readers owe one for every message. The
// three texts are built only to run their code, so the results are dropped.
void touchBody(const MessageBodyPtr& body) {
  if (!body) __builtin_trap();
  (void)body->summary();
  (void)body->dbContent();
  (void)body->searchText();
}

void readAll(std::uint32_t uid) {
  CKXSQlite old;
  if (!old.Open(util::pathToWide(scratchFile()), uid)) return;
  std::vector<MessageEntity> records;
  auto branch = std::make_shared<db::CProgressBranch>(nullptr);
  old.importAllTables(records, branch);
  for (const MessageEntity& m : records) touchBody(m.body);
}

const char* const kColumns[] = {"ID",      "MSGID",   "SUBMIT",   "SOURCEID",  "TIMESTAMP",   "UPDATETIME",
                                "CONTENT", "MSG_TYPE", "PLAY_MARK", "READ_FLAG", "FORWARD_SYSC"};

void bindValue(db::Statement& st, int index, FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: st.bindNull(index); break;
    case 1: st.bind(index, in.ConsumeIntegral<std::int64_t>()); break;
    case 2: st.bind(index, in.ConsumeRandomLengthString(64)); break;
    default: st.bind(index, in.PickValueInArray({"2017-05-02 08:30:00", "事务提醒", "<div>x</div>", ""})); break;
  }
}

// A file in the old layout with the input's version, tables and rows.
void writeStructured(FuzzedDataProvider& in) {
  db::Database file(scratchFile(), db::OpenMode::CreateIfMissing);
  file.execute("CREATE TABLE SYS_PARA (PARA_NAME TEXT, PARA_VALUE TEXT);");
  auto version = file.prepare("INSERT INTO SYS_PARA VALUES ('VERSION', ?);");
  // One branch gives a version that the newer reader takes, since random text would seldom hit
  // one.
  version.bind(1, in.ConsumeBool() ? std::string("20170428") : in.ConsumeRandomLengthString(12));
  version.execute();
  const int tables = in.ConsumeIntegralInRange<int>(1, 3);
  for (int t = 0; t < tables; ++t) {
    std::string name = in.PickValueInArray({"hist", "HIST", "grouphist", "note"}) + in.ConsumeRandomLengthString(12);
    if (in.ConsumeBool()) name += "_other";
    std::string columns;
    const int count = in.ConsumeIntegralInRange<int>(1, 11);
    // Each table starts one column later: table 2 with three columns gets SUBMIT, SOURCEID and
    // TIMESTAMP. With at most 11 columns from 11 names, none repeats within a table. No type is
    // declared, so SQLite keeps each value in the type it was bound with.
    for (int c = 0; c < count; ++c) columns += std::string(c ? ", " : "") + kColumns[(c + t) % 11];
    try {
      file.execute("CREATE TABLE " + db::quoteIdentifier(name) + " (" + columns + ");");
    } catch (const db::DbError&) {
      continue;  // a name used twice
    }
    std::string marks;
    for (int c = 0; c < count; ++c) marks += c ? ", ?" : "?";
    auto insert = file.prepare("INSERT INTO " + db::quoteIdentifier(name) + " VALUES (" + marks + ");");
    const int rows = in.ConsumeIntegralInRange<int>(0, 6);
    for (int r = 0; r < rows; ++r) {
      for (int c = 1; c <= count; ++c) bindValue(insert, c, in);
      insert.execute();
      insert.reset();
    }
  }
}

// Overwrites bytes of the written file: damaged files reach the readers too.
void damage(FuzzedDataProvider& in) {
  const auto size = std::filesystem::file_size(scratchFile());
  if (size == 0) return;
  // Opening with in as well as out keeps the content; out alone would empty the file.
  std::fstream file(scratchFile(), std::ios::binary | std::ios::in | std::ios::out);
  const int edits = in.ConsumeIntegralInRange<int>(0, 8);
  for (int e = 0; e < edits; ++e) {
    // The remainder keeps the offset inside the file, so it never grows: offset 10000 in a file of
    // 8192 bytes becomes 1808.
    file.seekp(static_cast<std::streamoff>(in.ConsumeIntegral<std::uint32_t>() % size));
    file.put(static_cast<char>(in.ConsumeIntegral<std::uint8_t>()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Mode 0 goes to the HTML parser alone, mode 1 writes raw bytes as the file, mode 2 builds a
  // database and damages it. Saved inputs depend on the order of the Consume calls; a new call in
  // front changes what they mean.
  const int mode = in.ConsumeIntegralInRange<int>(0, 2);
  if (mode == 0) {
    const std::string text = in.ConsumeRemainingBytesAsString();
    touchBody(CHtmlMessageParser(util::utf8ToWide(text), 1, 7).parse());
    return 0;
  }
  // writeStructured creates SYS_PARA outside its try block, so a file left by an earlier run would
  // make it throw.
  std::filesystem::remove(scratchFile());
  const std::uint32_t uid = in.ConsumeIntegral<std::uint32_t>();
  if (mode == 1) {
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    std::ofstream(scratchFile(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } else {
    writeStructured(in);
    damage(in);
  }
  readAll(uid);
  std::filesystem::remove(scratchFile());
  return 0;
}
