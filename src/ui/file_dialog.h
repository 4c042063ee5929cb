#pragma once
// The system's file-open and file-save dialogs: a caller fills a
// FileDialogParam, shows it once and gets the chosen paths. A cancelled and a
// failed dialog look the same: no paths.
//
// Thread: the UI thread; show() runs a modal loop, so other work of the UI
// thread goes on while it waits.
#include <cstdint>
#include <string>
#include <vector>

class QWidget;

// What the dialog asks. Texts are UTF-16.
struct FileDialogParam {
  std::u16string mode;           // u"save" selects the save dialog; anything else the open dialog
  std::u16string folder;         // first folder shown; empty: the dialog's own choice
  std::u16string fileName;       // initial file name
  std::u16string defaultExtension;  // without the dot; added to a typed name without one
  std::u16string title;
  std::u16string fileNameLabel;
  std::u16string okButtonLabel;
  // Display names and patterns in turn, separated by "|": u"Images|*.png;*.jpg|All|*.*".
  std::u16string filter;
  QWidget* owner = nullptr;
  uint32_t optionFlags = 0;  // the option bits below, added to the dialog's defaults
};

class CFileDialog {
 public:
  // Option bits, as the callers' flags name them.
  static constexpr uint32_t kPickFolders = 0x20;
  static constexpr uint32_t kAllowMultiSelect = 0x200;

  explicit CFileDialog(FileDialogParam param) : param_(std::move(param)) {}

  // Shows the dialog modally over `owner` (the request's owner when null).
  // One path for a save dialog; empty when cancelled or when anything failed
  // (a start folder that does not exist fails before anything is shown).
  std::vector<std::u16string> show(QWidget* owner = nullptr);

  // The filter text cut at every "|"; an empty last piece is dropped.
  [[nodiscard]] static std::vector<std::u16string> splitFilter(const std::u16string& filter);
  // The dialog's name filters: one per display name and pattern pair, the
  // pattern's ";" separators as blanks; a last unpaired piece is ignored.
  [[nodiscard]] static std::vector<std::u16string> nameFilters(const std::u16string& filter);

 private:
  FileDialogParam param_;
};
