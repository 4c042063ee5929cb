#pragma once
// The history of files the user downloaded through the client's download
// windows, read newest first a page of 20 at a time and searched by file name.
// UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "db/table_base.h"
#include "util/json.h"

namespace db {

// One downloaded file. Texts are UTF-8; time is Unix seconds (0 for records
// made before the time was kept).
struct AttachEntity {
  uint32_t id = 0;
  std::string name;
  std::string path;
  std::string url;
  uint32_t time = 0;

  // {"id", "name", "path", "url", "time", "deleted": nothing exists at path}.
  [[nodiscard]] TJson toJson() const;
};

class DbAttach : public TDbBase {
 public:
  DbAttach();

  // Adds the record (its id is given by the database); true when added.
  bool Insert(const AttachEntity& entity);
  // Appends up to 20 records below lastId (0: from the newest), highest id
  // first; true when the query ran. The next page is asked for with the
  // smallest id of this one; an empty page ends the list.
  bool GetPage(std::vector<AttachEntity>& out, unsigned int lastId);
  // The same over the records whose name contains the word: ASCII letters
  // match either case, every other character only itself ("%" and "_" too).
  bool SearchPage(std::vector<AttachEntity>& out, unsigned int lastId, const std::string& word);
  // True when the record was deleted.
  bool DeleteById(unsigned int id);
  // True when at least one record was deleted.
  bool DeleteAll();

 private:
  bool createTable();
  bool addTimeField();
};

}  // namespace db
