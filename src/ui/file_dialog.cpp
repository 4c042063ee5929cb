/*
 * Shows one modal Qt file dialog set up from the stored parameters and returns the chosen paths.
 * show() passes the filter text through nameFilters, which relies on splitFilter for its pieces.
 */
#include "ui/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include "ui/qt_text.h"

// Empty pieces in the middle are kept so that names and patterns stay paired: "A||B|" gives "A",
// "" and "B".
std::vector<std::u16string> CFileDialog::splitFilter(const std::u16string& filter) {
  std::vector<std::u16string> pieces;
  size_t start = 0;
  for (size_t bar = filter.find(u'|'); bar != std::u16string::npos; bar = filter.find(u'|', start)) {
    pieces.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  if (start < filter.size()) pieces.push_back(filter.substr(start));
  return pieces;
}

std::vector<std::u16string> CFileDialog::nameFilters(const std::u16string& filter) {
  const auto pieces = splitFilter(filter);
  std::vector<std::u16string> filters;
  // Comparing i + 1 with the size avoids size() - 1, which would wrap round for an empty list.
  // "Images|*.png;*.jpg|All|*.*" gives "Images (*.png *.jpg)" and "All (*.*)".
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    std::u16string pattern = pieces[i + 1];
    for (auto& c : pattern) {
      if (c == u';') c = u' ';
    }
    filters.push_back(pieces[i] + u" (" + pattern + u")");
  }
  return filters;
}

std::vector<std::u16string> CFileDialog::show(QWidget* owner) {
  if (!param_.folder.empty() && !QFileInfo(q16(param_.folder)).isDir()) return {};
  QPointer<QFileDialog> dialog = new QFileDialog(owner ? owner : param_.owner);
  // The dialog must outlive its closing, because the selected files are read after exec() and the
  // delete below ends it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  const bool save = param_.mode == u"save";
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Picking folders wins over the other file modes: flags 0x220 choose one directory, not several
  // files.
  if (param_.optionFlags & kPickFolders) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  } else if (save) {
    dialog->setFileMode(QFileDialog::AnyFile);
  } else {
    dialog->setFileMode(param_.optionFlags & kAllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!param_.folder.empty()) dialog->setDirectory(q16(param_.folder));
  if (!param_.title.empty()) dialog->setWindowTitle(q16(param_.title));
  if (!param_.fileName.empty()) dialog->selectFile(q16(param_.fileName));
  if (!param_.defaultExtension.empty()) dialog->setDefaultSuffix(q16(param_.defaultExtension));
  if (!param_.fileNameLabel.empty()) dialog->setLabelText(QFileDialog::FileName, q16(param_.fileNameLabel));
  if (!param_.okButtonLabel.empty()) dialog->setLabelText(QFileDialog::Accept, q16(param_.okButtonLabel));
  QStringList filters;
  for (const auto& f : nameFilters(param_.filter)) filters << q16(f);
  if (!filters.isEmpty()) {
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.front());
  }
  std::vector<std::u16string> paths;
  // The owner may go while the dialog runs; the dialog then goes with it.
  if (dialog->exec() == QDialog::Accepted && dialog) {
    for (const QString& f : dialog->selectedFiles()) paths.push_back(QDir::cleanPath(f).toStdU16String());
    if (save && paths.size() > 1) paths.resize(1);
  }
  // When the owner has already destroyed the dialog, the QPointer is null and the delete does
  // nothing.
  delete dialog.data();
  return paths;
}
