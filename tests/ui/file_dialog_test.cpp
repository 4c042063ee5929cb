// The file dialogs: how the request becomes a dialog, and what comes back.
#include "ui/file_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <functional>

#include "support/test_env.h"

namespace {

// splitFilter cuts at every bar and drops only an empty last piece; nameFilters then takes the
// pieces two by two, turns semicolons into spaces and leaves out a piece without a partner. So
// "All|*.*|Third" gives three pieces but the single filter "All (*.*)", while empty pieces at the
// front are kept, since dropping them would shift the pairs.
TEST(FileDialogFilter, PiecesAndPairs) {
  struct Case {
    std::u16string filter;
    std::vector<std::u16string> pieces, filters;
  } cases[] = {
      {u"", {}, {}},
      {u"All|*.*", {u"All", u"*.*"}, {u"All (*.*)"}},
      {u"All|*.*|Third", {u"All", u"*.*", u"Third"}, {u"All (*.*)"}},
      {u"All|*.*|", {u"All", u"*.*"}, {u"All (*.*)"}},
      {u"||文件|*.pdf", {u"", u"", u"文件", u"*.pdf"}, {u" ()", u"文件 (*.pdf)"}},
      {u"Images|*.png;*.jpg|All|*.*", {u"Images", u"*.png;*.jpg", u"All", u"*.*"},
       {u"Images (*.png *.jpg)", u"All (*.*)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CFileDialog::splitFilter(c.filter), c.pieces);
    EXPECT_EQ(CFileDialog::nameFilters(c.filter), c.filters);
  }
}

// Runs `act` on the dialog once it is shown modally.
void whenShown(std::function<void(QFileDialog*)> act) {
  // show() blocks until the dialog ends, so the action has to be queued before it; the timer then
  // fires inside the dialog's own loop.
  QTimer::singleShot(0, [act] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      act(d);
    } else {
      // No file dialog is modal yet, so the same action is queued again for a later turn of the
      // loop.
      whenShown(act);
    }
  });
}

class FileDialogRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests drive the dialog through selectFile and accept, which need Qt's own widgets rather
    // than a dialog of the platform.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    folder = testsupport::makeTempDir("dialog");
    for (const char* name : {"a.txt", "b.txt", "c.pdf"}) testsupport::writeFile(folder + name, "x");
  }
  std::u16string path(const std::string& name) const { return QString::fromStdString(folder + name).toStdU16String(); }
  std::string folder;
};

// Only the exact word "save" gives a saving dialog: "Save" and an empty mode both open. The
// multi-select flag turns ExistingFile into ExistingFiles, and the result keeps the order in which
// the names were given.
TEST_F(FileDialogRun, ModesFlagsAndResults) {
  struct Case {
    std::u16string mode;
    uint32_t flags;
    QFileDialog::AcceptMode accept;
    QFileDialog::FileMode fileMode;
    std::vector<std::string> choose;  // empty: cancel
    std::vector<std::string> result;
  } cases[] = {
      {u"", 0, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, {"a.txt"}, {"a.txt"}},
      {u"Save", 0, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, {}, {}},
      {u"save", 0, QFileDialog::AcceptSave, QFileDialog::AnyFile, {"new.pdf"}, {"new.pdf"}},
      {u"save", 0, QFileDialog::AcceptSave, QFileDialog::AnyFile, {}, {}},
      {u"open", CFileDialog::kAllowMultiSelect, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles,
       {"c.pdf", "a.txt"}, {"c.pdf", "a.txt"}},
  };
  for (const auto& c : cases) {
    FileDialogParam p;
    p.mode = c.mode;
    p.folder = path("");
    p.title = u"选择文件";
    p.filter = u"All|*.*";
    p.optionFlags = c.flags;
    QFileDialog::AcceptMode accept{};
    QFileDialog::FileMode fileMode{};
    QString title;
    // Capturing the locals by reference holds because the action runs within show() below, before
    // this round ends.
    whenShown([&](QFileDialog* d) {
      accept = d->acceptMode();
      fileMode = d->fileMode();
      title = d->windowTitle();
      if (c.choose.empty()) {
        d->reject();
        return;
      }
      QStringList names;
      for (const auto& n : c.choose) names << "\"" + QString::fromStdString(n) + "\"";
      // Several names go in as one text, each in quotes and parted by spaces, such as "c.pdf"
      // "a.txt"; a single name goes in plain.
      d->selectFile(c.choose.size() == 1 ? QString::fromStdString(c.choose[0]) : names.join(' '));
      // accept is a protected slot of QFileDialog, so it is called by name through the
      // meta-object.
      QMetaObject::invokeMethod(d, "accept");
    });
    const auto paths = CFileDialog(p).show();
    EXPECT_EQ(accept, c.accept);
    EXPECT_EQ(fileMode, c.fileMode);
    EXPECT_EQ(title, QString::fromUtf16(u"选择文件"));
    std::vector<std::u16string> expected;
    for (const auto& r : c.result) expected.push_back(path(r));
    EXPECT_EQ(paths, expected);
  }
}

TEST_F(FileDialogRun, AMissingStartFolderFailsBeforeShowing) {
  FileDialogParam p;
  p.folder = path("missing/");
  bool shown = false;
  QTimer guard;  // a dialog that did show is closed, so the test ends either way
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget()) {
      shown = true;
      QApplication::activeModalWidget()->close();
    }
  });
  // With interval 0 the timer fires on each turn of the loop, so any modal dialog would be noticed
  // and closed.
  guard.start(0);
  EXPECT_TRUE(CFileDialog(p).show().empty());
  EXPECT_FALSE(shown);
}

}  // namespace
