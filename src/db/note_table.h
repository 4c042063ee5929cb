#pragma once
// Where each sticky-note window was last placed on the screen, by the note's
// server id. UI thread.
#include <cstdint>

#include "db/table_base.h"

namespace db {

// A window rectangle in screen pixels; negative on a monitor left of or above
// the primary one.
struct NoteRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class TDbNote : public TDbBase {
 public:
  TDbNote();

  // True when written; a note stored before is replaced.
  bool sqlInsertNote(unsigned int qid, const NoteRect& rect);
  // Fills the rectangle from the stored row; without a row it stays as it
  // was. False only after an error.
  bool sqlGetNote(unsigned int qid, NoteRect& rect);

 private:
  bool createTable();
};

}  // namespace db
