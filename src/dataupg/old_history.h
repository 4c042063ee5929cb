#pragma once
// Readers of the older product's history files. Such a file is an SQLite
// database with a parameter table (SYS_PARA, whose "VERSION" row holds the
// format version) and one history table per conversation partner, named by a
// prefix and the partner's user id. CKXSQlite opens one file, picks the row
// reader for its version, sorts its tables into kinds and turns the rows of
// the person-to-person tables into message records, whose bodies come from
// the old HTML parser.
//
// Old files are outside input: table names enter SQL only quoted, a file that
// is not SQLite or lacks the expected tables yields nothing, and nothing here
// throws. Used by the upgrade worker alone, on a private copy of the file.
#include <atomic>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/progress.h"
#include "msg/message_entity.h"

namespace db {
class Database;
class Query;
}  // namespace db

// A message id for an old row: the seconds since 2000-01-01 00:00 at UTC+8
// (taken as 32 bits) times 1000, shifted left by 14, with the low 6 bits of
// the peer at bit 8 and the low 8 bits of the row id below.
[[nodiscard]] std::uint64_t makeHistoryMsgId(std::int64_t id, std::int32_t peer, std::uint32_t time);

// The current row of a history table, its columns found by name. A NULL or
// missing integer reads 0, a NULL or missing text "".
class HistoryRow {
 public:
  explicit HistoryRow(db::Query& query);
  [[nodiscard]] std::int64_t integer(const char* column) const;
  [[nodiscard]] std::string text(const char* column) const;

 private:
  [[nodiscard]] int find(const char* column) const;
  db::Query& query_;
  std::map<std::string, int> columns_;
};

// Turns one row into a record; true when the record is usable. `peer` is the
// partner's user id from the table name.
class IData {
 public:
  explicit IData(std::uint32_t ownId) : ownId_(ownId) {}
  virtual ~IData() = default;
  virtual bool GetMessage(const HistoryRow& row, std::int32_t peer, MessageEntity& message) = 0;
  virtual bool GetMessageOther(const HistoryRow& row, std::int32_t peer, MessageEntity& message) = 0;
  virtual bool GetGroupMessage(const HistoryRow& row, std::int32_t peer, MessageEntity& message) = 0;
  // The last row answered false is one the old product kept among the
  // messages without being one (an affair notice): left out without a log line.
  [[nodiscard]] bool lastRowSkipped() const { return silentSkip_; }

 protected:
  std::uint32_t ownId_;
  bool silentSkip_ = false;
};

// Files before version 20170428: no message ids, no time stamps; every row is
// text, played and forwarded. Rows of "_other" tables are not usable.
class CData13Qel : public IData {
 public:
  using IData::IData;
  bool GetMessage(const HistoryRow& row, std::int32_t peer, MessageEntity& message) override;
  bool GetMessageOther(const HistoryRow& row, std::int32_t peer, MessageEntity& message) override;
  bool GetGroupMessage(const HistoryRow& row, std::int32_t peer, MessageEntity& message) override;
};

// Files from version 20170428 on.
class CData17 : public IData {
 public:
  using IData::IData;
  bool GetMessage(const HistoryRow& row, std::int32_t peer, MessageEntity& message) override;
  bool GetMessageOther(const HistoryRow& row, std::int32_t peer, MessageEntity& message) override;
  bool GetGroupMessage(const HistoryRow& row, std::int32_t peer, MessageEntity& message) override;
};

// The kinds of an old file's tables (by lower-case name); only kinds 0 and 1
// (person-to-person history and its "_other" part) are imported.
enum OldTableKind : int {
  kHist = 0,
  kHistOther = 1,
  kGroupHist = 2,
  kGroupHistOther = 3,
  kDiscussHist = 4,
  kDiscussHistOther = 5,
  kDeptHist = 6,
  kDeptHistOther = 7,
  kNote = 8,
  kOtherTable = 9,
};

class CKXSQlite {
 public:
  CKXSQlite();
  ~CKXSQlite();
  CKXSQlite(const CKXSQlite&) = delete;
  CKXSQlite& operator=(const CKXSQlite&) = delete;

  // Opens the file (busy timeout 60000 ms) and picks the reader for the
  // signed-in user `uid`; 1, or 0 when it cannot be opened.
  int Open(const std::u16string& path, std::uint32_t uid);
  // Always 1; also run by the destructor.
  int Close();
  // The stored version text; "0" when the file has none.
  [[nodiscard]] std::string GetVersion();
  // Appends the names of all tables, sorted; 1, or 0 without a connection.
  int sqlGetHistTable(std::vector<std::string>& names);
  // The table's row count; 0 on any error.
  [[nodiscard]] unsigned GetTableSize(const std::string& table);
  // Append the usable records of one table; 1, or 0 when the table could not
  // be read (the records read so far stay appended).
  int sqlGetHistMessage(const std::string& table, std::vector<MessageEntity>& messages,
                        const std::shared_ptr<db::CProgressLeaf>& leaf);
  int sqlGetHistOtherMessage(const std::string& table, std::vector<MessageEntity>& messages,
                             const std::shared_ptr<db::CProgressLeaf>& leaf);
  [[nodiscard]] static int classifyTable(const std::string& table);
  // Reads the table when its kind is imported; the leaf is finished either way.
  void importTable(const std::string& table, std::vector<MessageEntity>& messages,
                   const std::shared_ptr<db::CProgressLeaf>& leaf);
  // Empties `messages` and fills it from every table, one leaf of the branch
  // per table; the branch is finished at the end.
  void importAllTables(std::vector<MessageEntity>& messages, const std::shared_ptr<db::CProgressBranch>& branch);

  // Once the flag is set, reading stops at the next row or table.
  void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
  // With a sink, the records read are handed to it in batches of kBatchRows
  // (the rest after the last table or when stopped), however the rows are
  // spread over tables, and leave `messages`, so a large file never sits in
  // memory whole.
  static constexpr size_t kBatchRows = 5000;
  using Sink = std::function<void(std::vector<MessageEntity>& batch)>;
  void setSink(Sink sink) { sink_ = std::move(sink); }
  // Which reader Open picked; for the log and the tests.
  [[nodiscard]] const IData* reader() const { return reader_.get(); }

 private:
  using RowReader = bool (IData::*)(const HistoryRow&, std::int32_t, MessageEntity&);
  int readTable(const std::string& table, std::int32_t peer, std::vector<MessageEntity>& messages,
                const std::shared_ptr<db::CProgressLeaf>& leaf, RowReader read, const char* what);
  [[nodiscard]] bool stopped() const { return stop_ && stop_->load(); }
  void hand(std::vector<MessageEntity>& messages);
  [[nodiscard]] std::string usedColumns(const std::string& table);

  std::unique_ptr<db::Database> db_;
  std::unique_ptr<IData> reader_;
  const std::atomic<bool>* stop_ = nullptr;
  Sink sink_;
};
