#include "dataupg/old_history.h"

#include <algorithm>
#include <charconv>

#include "db/sqlite.h"
#include "log/log.h"
#include "msg/html_message_parser.h"
#include "util/charset.h"
#include "util/strings.h"
#include "util/time_text.h"

namespace {

constexpr int kBusyTimeoutMs = 60000;
constexpr double kVersion17 = 20170428;
// 2000-01-01 00:00:00 at UTC+8, the epoch of the old product's ids.
constexpr std::uint32_t kHistoryEpoch = 946656000;
constexpr std::u16string_view kAffairNotice = u"事务提醒";

// The partner's id: the leading digits of `digits`; 0 when there are none or
// they do not fit a positive 32-bit id.
std::int32_t leadingPeer(std::string_view digits) {
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::int32_t peer = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), peer);
  return ec == std::errc() ? peer : 0;
}

// The leading number of a version text (blanks before it allowed); 0 when it
// does not start with one.
double versionNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() ? value : 0;
}

std::string upper(std::string_view text) { return util::toUpper(text); }

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// What one reader takes from a row; the columns named in the readers' table.
enum class Variant { Old, Current, CurrentOther, CurrentGroup };

// The time of a time text, after doubled blanks became single ones; 0 when
// it cannot be read.
std::uint32_t timeOfText(std::string timeText) {
  util::replaceAll("  ", " ", timeText);
  return util::parseDateTimeW(util::utf8ToWide(timeText));
}

}  // namespace

std::uint64_t makeHistoryMsgId(std::int64_t id, std::int32_t peer, std::uint32_t time) {
  const std::uint64_t seconds = static_cast<std::uint32_t>(time - kHistoryEpoch);
  return ((seconds * 1000) << 14) | (static_cast<std::uint64_t>(peer & 0x3f) << 8) |
         static_cast<std::uint64_t>(id & 0xff);
}

// ---- rows

HistoryRow::HistoryRow(db::Query& query) : query_(query) {
  for (int i = 0; i < query.columnCount(); ++i) columns_.emplace(upper(query.columnName(i)), i);
}

int HistoryRow::find(const char* column) const {
  const auto it = columns_.find(column);
  return it == columns_.end() ? -1 : it->second;
}

std::int64_t HistoryRow::integer(const char* column) const {
  const int i = find(column);
  return i < 0 ? 0 : query_.int64(i);
}

std::string HistoryRow::text(const char* column) const {
  const int i = find(column);
  return i < 0 ? std::string() : query_.text(i);
}

// ---- readers

namespace {

// The steps every reader shares; false leaves the row out. `silent` tells the
// caller not to log the row (an affair notice, which the old product kept
// among the messages).
bool readRow(const HistoryRow& row, std::int32_t peer, std::uint32_t ownId, Variant variant, MessageEntity& m,
             bool& silent) {
  silent = false;
  const bool group = variant == Variant::CurrentGroup;
  if (group) {
    m.talkerId = static_cast<std::uint32_t>(row.integer("SOURCEID"));
  } else {
    m.talkerId = row.integer("SUBMIT") != 0 ? ownId : static_cast<std::uint32_t>(peer);
    m.session = TSessionType(1, static_cast<std::uint32_t>(peer));
  }
  std::string content = row.text("CONTENT");
  std::string timeText = row.text("UPDATETIME");
  if (variant == Variant::Current || variant == Variant::CurrentOther) {
    if (util::utf8ToWide(timeText).find(kAffairNotice) != std::u16string::npos) {
      silent = true;
      return false;
    }
  }
  // Some old rows carry their time in front of the fragment instead. Text
  // there that is no time is part of the message and stays.
  if (timeText.empty()) {
    const size_t tag = content.find('<');
    if (tag != std::string::npos && timeOfText(content.substr(0, tag)) != 0) {
      timeText = content.substr(0, tag);
      content.erase(0, tag);
    }
  }
  std::uint32_t time = 0;
  if (variant != Variant::Old) time = static_cast<std::uint32_t>(row.integer("TIMESTAMP"));
  if (time == 0) time = timeOfText(timeText);
  if (time == 0) {
    QLOG_ERROR("msg is not time.");
    return false;
  }
  m.time = time;
  const std::int64_t rowId = row.integer("ID");
  std::int8_t type = 1;
  switch (variant) {
    case Variant::Old:
      m.msgId = makeHistoryMsgId(rowId, peer, time);
      m.playMark = true;
      m.forwardSysc = true;
      break;
    case Variant::Current:
    case Variant::CurrentGroup:
      m.msgId = static_cast<std::uint64_t>(row.integer("MSGID"));
      // An id 0 would make every such row but one vanish under the table's
      // unique id; a made id keeps them apart.
      if (m.msgId == 0) m.msgId = makeHistoryMsgId(rowId, peer, time);
      m.playMark = row.integer("PLAY_MARK") != 0;
      m.forwardSysc = row.integer("FORWARD_SYSC") > 0;
      type = lowTypeBits(row.integer("MSG_TYPE"));
      break;
    case Variant::CurrentOther:
      m.msgId = makeHistoryMsgId(rowId, peer, time);
      m.playMark = row.integer("READ_FLAG") != 0;
      m.forwardSysc = true;
      type = lowTypeBits(row.integer("MSG_TYPE"));
      break;
  }
  m.body = CHtmlMessageParser(util::utf8ToWide(content), type, m.talkerId).parse();
  return true;
}

}  // namespace

bool CData13Qel::GetMessage(const HistoryRow& row, std::int32_t peer, MessageEntity& message) {
  return readRow(row, peer, ownId_, Variant::Old, message, silentSkip_);
}
bool CData13Qel::GetMessageOther(const HistoryRow&, std::int32_t, MessageEntity&) {
  silentSkip_ = false;
  return false;
}
bool CData13Qel::GetGroupMessage(const HistoryRow&, std::int32_t, MessageEntity&) {
  silentSkip_ = false;
  return true;
}

bool CData17::GetMessage(const HistoryRow& row, std::int32_t peer, MessageEntity& message) {
  return readRow(row, peer, ownId_, Variant::Current, message, silentSkip_);
}
bool CData17::GetMessageOther(const HistoryRow& row, std::int32_t peer, MessageEntity& message) {
  return readRow(row, peer, ownId_, Variant::CurrentOther, message, silentSkip_);
}
bool CData17::GetGroupMessage(const HistoryRow& row, std::int32_t peer, MessageEntity& message) {
  return readRow(row, peer, ownId_, Variant::CurrentGroup, message, silentSkip_);
}

// ---- the file

CKXSQlite::CKXSQlite() = default;

CKXSQlite::~CKXSQlite() { Close(); }

int CKXSQlite::Open(const std::u16string& path, std::uint32_t uid) {
  Close();
  const std::string file = util::wideToPath(path);
  try {
    db_ = std::make_unique<db::Database>(file, db::OpenMode::ExistingOnly);
    db_->setBusyTimeout(kBusyTimeoutMs);
  } catch (const std::exception& e) {
    QLOG_ERROR("open db %_ failed,error msg:%_.", file, e.what());
    db_.reset();
    return 0;
  }
  QLOG_INFO("open db %_ done.", file);
  // A version that is missing or does not start with a number reads as the
  // oldest format.
  if (versionNumber(GetVersion()) < kVersion17) {
    reader_ = std::make_unique<CData13Qel>(uid);
  } else {
    reader_ = std::make_unique<CData17>(uid);
  }
  return 1;
}

int CKXSQlite::Close() {
  db_.reset();  // the wrapper closes the handle and cannot fail here
  return 1;
}

std::string CKXSQlite::GetVersion() {
  std::string version = "0";
  if (!db_) return version;
  try {
    auto hasTable = db_->prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='SYS_PARA';");
    db::Query found = hasTable.query();
    if (!found.next() || found.int64(0) == 0) return version;
    auto st = db_->prepare("select PARA_VALUE from SYS_PARA where PARA_NAME='VERSION';");
    db::Query row = st.query();
    if (row.next()) version = row.text(0);
  } catch (const db::DbError& e) {
    QLOG_ERROR("get version failed,error msg:%_.", e.what());
  } catch (...) {
    QLOG_ERROR("get version failed,unknown exception.");
  }
  return version;
}

int CKXSQlite::sqlGetHistTable(std::vector<std::string>& names) {
  if (!db_) return 0;
  try {
    auto st = db_->prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;");
    db::Query rows = st.query();
    while (rows.next()) names.push_back(rows.text(0));
  } catch (const db::DbError& e) {
    QLOG_ERROR("get hist table failed,error msg:%_.", e.what());
    return 0;
  } catch (...) {
    QLOG_ERROR("get hist table failed,unknown exception.");
    return 0;
  }
  return 1;
}

unsigned CKXSQlite::GetTableSize(const std::string& table) {
  if (!db_) return 0;
  try {
    auto st = db_->prepare("SELECT count(*) FROM " + db::quoteIdentifier(table) + ";");
    db::Query row = st.query();
    if (row.next()) return row.uint32(0);
  } catch (const db::DbError& e) {
    QLOG_ERROR("get table size failed,error msg %_.", e.what());
  } catch (...) {
    QLOG_ERROR("get table size failed,unknown exception.");
  }
  return 0;
}

void CKXSQlite::hand(std::vector<MessageEntity>& messages) {
  if (!sink_ || messages.empty()) return;
  sink_(messages);
  messages.clear();
}

// The columns the readers use that the table has, quoted and as the table
// spells them: nothing else is read (or computed, for a generated column).
std::string CKXSQlite::usedColumns(const std::string& table) {
  static constexpr std::string_view kUsed[] = {"ID",       "SOURCEID",  "SUBMIT",       "CONTENT",
                                               "UPDATETIME", "TIMESTAMP", "MSGID",        "PLAY_MARK",
                                               "FORWARD_SYSC", "MSG_TYPE", "READ_FLAG"};
  auto st = db_->prepare("PRAGMA table_info(" + db::quoteIdentifier(table) + ");");
  db::Query info = st.query();
  std::string list;
  while (info.next()) {
    const std::string name = info.text(1);
    if (std::find(std::begin(kUsed), std::end(kUsed), upper(name)) == std::end(kUsed)) continue;
    if (!list.empty()) list += ",";
    list += db::quoteIdentifier(name);
  }
  return list;
}

int CKXSQlite::readTable(const std::string& table, std::int32_t peer, std::vector<MessageEntity>& messages,
                         const std::shared_ptr<db::CProgressLeaf>& leaf, RowReader read, const char* what) {
  if (!db_ || !reader_ || peer == 0) return 0;
  if (leaf) leaf->setTotal(GetTableSize(table));
  try {
    const std::string columns = usedColumns(table);
    if (columns.empty()) return 1;  // no row of it could be read
    auto st = db_->prepare("SELECT " + columns + " FROM " + db::quoteIdentifier(table) + ";");
    db::Query rows = st.query();
    const HistoryRow row(rows);
    while (rows.next()) {
      if (stopped()) return 0;
      if (leaf) {
        leaf->advance();
        leaf->update();
      }
      MessageEntity message;
      if ((reader_.get()->*read)(row, peer, message)) {
        messages.push_back(std::move(message));
        if (messages.size() >= kBatchRows) hand(messages);
      } else if (!reader_->lastRowSkipped()) {
        QLOG_ERROR("table %_ msg error.", table);
      }
    }
  } catch (const db::DbError& e) {
    QLOG_ERROR("get %_ failed,error msg %_.", what, e.what());
    return 0;
  } catch (...) {
    QLOG_ERROR("get %_ failed,unknown exception.", what);
    return 0;
  }
  return 1;
}

int CKXSQlite::sqlGetHistMessage(const std::string& table, std::vector<MessageEntity>& messages,
                                 const std::shared_ptr<db::CProgressLeaf>& leaf) {
  const std::string_view name(table);
  const std::int32_t peer = name.size() > 4 ? leadingPeer(name.substr(4)) : 0;
  return readTable(table, peer, messages, leaf, &IData::GetMessage, "hist");
}

int CKXSQlite::sqlGetHistOtherMessage(const std::string& table, std::vector<MessageEntity>& messages,
                                      const std::shared_ptr<db::CProgressLeaf>& leaf) {
  const std::string_view name(table);
  const std::int32_t peer = name.size() > 10 ? leadingPeer(name.substr(4, name.size() - 10)) : 0;
  return readTable(table, peer, messages, leaf, &IData::GetMessageOther, "histother");
}

int CKXSQlite::classifyTable(const std::string& table) {
  const std::string name = util::toLower(table);
  const size_t n = name.size();
  const bool other = endsWith(name, "_other");
  struct Rule {
    std::string_view prefix;
    int kind;  // the "_other" kind is the next one
  };
  static constexpr Rule kRules[] = {{"hist", kHist}, {"grouphist", kGroupHist}, {"discusshist", kDiscussHist},
                                    {"depthist", kDeptHist}};
  for (const Rule& rule : kRules) {
    if (!util::startsWith(name, rule.prefix)) continue;
    // At least one character after the prefix, and one before "_other".
    if (other && n >= rule.prefix.size() + 7) return rule.kind + 1;
    if (n >= rule.prefix.size() + 1) return rule.kind;
  }
  return name == "note" ? kNote : kOtherTable;
}

void CKXSQlite::importTable(const std::string& table, std::vector<MessageEntity>& messages,
                            const std::shared_ptr<db::CProgressLeaf>& leaf) {
  switch (classifyTable(table)) {
    case kHist: sqlGetHistMessage(table, messages, leaf); break;
    case kHistOther: sqlGetHistOtherMessage(table, messages, leaf); break;
    default: break;
  }
  if (leaf) leaf->finish();
}

void CKXSQlite::importAllTables(std::vector<MessageEntity>& messages,
                                const std::shared_ptr<db::CProgressBranch>& branch) {
  messages.clear();
  std::vector<std::string> tables;
  sqlGetHistTable(tables);
  if (branch) {
    for (size_t i = 0; i < tables.size(); ++i) branch->addWeight(100);
    branch->calcTotal();
  }
  // The tables share batches: a file of many small tables is saved in a few
  // large transactions rather than one a table.
  for (const std::string& table : tables) {
    if (stopped()) break;
    importTable(table, messages, branch ? branch->addLeaf() : nullptr);
  }
  hand(messages);
  if (branch && !stopped()) branch->finish();
}
