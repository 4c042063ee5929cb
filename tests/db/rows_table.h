#pragma once
// A table class of the tests' own, built on TDbBase the way the client's
// tables are: rows tagged with their writer, batch and place in the batch.
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "db/table_base.h"

namespace dbtest {

using BatchCounts = std::map<std::pair<int, int>, int>;  // (writer, batch) -> rows

class RowsTable : public db::TDbBase {
 public:
  RowsTable() {
    ensureSchema("rows", [this] {
      ++schemaRuns;
      return attempt("create rows", [](db::Database& db) {
        db.execute(
            "CREATE TABLE IF NOT EXISTS rows(writer INTEGER NOT NULL, batch INTEGER NOT NULL, "
            "seq INTEGER NOT NULL, payload TEXT);");
      });
    });
  }

  // `between(seq)` runs after each row is written, inside the transaction.
  bool insertBatch(int writer, int batchNo, int rows, const std::function<void(int)>& between = {}) {
    return batch("insert rows", [&](db::Database& db) {
      db::Statement insert = db.prepare("insert into rows(writer, batch, seq, payload) values(?,?,?,?)");
      for (int seq = 1; seq <= rows; ++seq) {
        bindRow(insert, writer, batchNo, seq);
        insert.execute();
        insert.reset();
        if (between) between(seq);
      }
    });
  }

  // Empties the table and writes new rows, as one batch.
  bool refill(int writer, int rows) {
    return batch("refill rows", [&](db::Database& db) {
      clearTable("rows");
      db::Statement insert = db.prepare("insert into rows(writer, batch, seq, payload) values(?,?,?,?)");
      for (int seq = 1; seq <= rows; ++seq) {
        bindRow(insert, writer, 0, seq);
        insert.execute();
        insert.reset();
      }
    });
  }

  bool insertOne(int writer, int batchNo) {
    int changed = 0;
    attempt("insert row", [&](db::Database& db) {
      db::Statement insert = db.prepare("insert into rows(writer, batch, seq, payload) values(?,?,?,?)");
      bindRow(insert, writer, batchNo, 1);
      changed = insert.execute();
    });
    return changed == 1;
  }

  std::optional<BatchCounts> counts() {
    BatchCounts out;
    const bool ok = attempt("count rows", [&](db::Database& db) {
      db::Statement st = db.prepare("select writer, batch, count(*) from rows group by writer, batch");
      db::Query rows = st.query();
      while (rows.next()) out[{rows.int32(0), rows.int32(1)}] = rows.int32(2);
    });
    if (!ok) return std::nullopt;
    return out;
  }

  static inline int schemaRuns = 0;

 private:
  static void bindRow(db::Statement& st, int writer, int batchNo, int seq) {
    st.bind(1, writer);
    st.bind(2, batchNo);
    st.bind(3, seq);
    st.bind(4, "payload of a row");
  }
};

}  // namespace dbtest
