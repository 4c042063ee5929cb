#pragma once
// Files moving between the client and the desktop by drag and drop. Out: a
// received file dragged from a message leaves as a list of file addresses,
// offered for copying only. In: files dropped on a window become the page's
// file-information list ("onDropFile").
//
// Thread: the UI thread.
#include <string>
#include <vector>

#include "util/json.h"

class QMimeData;
class QWidget;

class TDrop {
 public:
  explicit TDrop(std::vector<std::u16string> paths) : paths_(std::move(paths)) {}
  virtual ~TDrop() = default;

  // The dragged data: the files as text/uri-list; the caller owns it.
  [[nodiscard]] QMimeData* createDropFiles() const;
  // Runs the whole drag from `source`; returns when it was dropped or
  // cancelled. Only copying is offered.
  void doDragDrop(QWidget* source) const;

 private:
  std::vector<std::u16string> paths_;
};

class TDrag {
 public:
  virtual ~TDrag() = default;
  // One file-information object per dropped local file, in the drop's order;
  // addresses that are not local files are left out.
  [[nodiscard]] static TJson getDropFiles(const QMimeData& data);
  // Whether a drag carries local files (what a window takes as a file drop).
  [[nodiscard]] static bool hasFiles(const QMimeData& data);
};
