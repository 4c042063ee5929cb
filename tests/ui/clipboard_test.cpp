// The clipboard against the real X11 clipboard, filled and read by xclip as
// another program would.
#include "ui/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "desktop.h"
#include "fs/paths.h"
#include "support/test_env.h"

namespace {

using desktoptest::run;

// The cases share two things: the folder of sample files that SetUp fills, and the clipboard,
// where each offer or write replaces what was there. They must run one after another.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body does not run, so nothing below needs to check
    // for xclip again.
    if (const std::string why = desktoptest::missing({"xclip"}); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(UserDataPaths::initUserFolder("clip", 7));
    folder = testsupport::makeTempDir("clip");
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The upper-case suffix matters to the "one picture file" case, which must still come out as
    // an image.
    ASSERT_TRUE(picture.save(QString::fromStdString(folder + "shot.PNG"), "PNG"));
    testsupport::writeFile(folder + "报告 1.pdf", "pdf");
    testsupport::writeFile(folder + "b.txt", "text");
  }
  // Another program owns the clipboard with one target; our reader sees it
  // once the clipboard told us.
  void offer(const char* target, const QByteArray& bytes) {
    int changes = 0;
    // Connected before xclip starts, because run() spins an event loop and the change may be
    // signalled before it returns.
    const auto c = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [&] { ++changes; });
    run("xclip", {"-selection", "clipboard", "-t", target, "-i"}, bytes);
    EXPECT_TRUE(desktoptest::waitUntil([&] { return changes > 0; })) << "the clipboard did not change";
    // The lambda holds a reference to the local counter, so the connection must not outlive this
    // call.
    QObject::disconnect(c);
  }
  void pasteEdgeCases();
  void copyTable();
  // The encoded form is what goes over the clipboard: the space in "报告 1.pdf" becomes %20 and the
  // Chinese characters become percent-encoded UTF-8.
  static QByteArray uri(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded(); }
  std::string folder;
};

// One test: the cases share the display's one clipboard, and test processes run in parallel.
TEST_F(Clipboard, PasteAndCopyTables) {
  struct Case {
    const char* what;
    const char* target;
    std::function<QByteArray(const std::string&)> bytes;
    bool fileOrImage;
    std::string type;
    int items;  // files in the content; 0 for a picture or text
  } cases[] = {
      {"one PNG", "image/png", [](const std::string& f) { return QByteArray::fromStdString(testsupport::readFile(f + "shot.PNG")); },
       true, "image", 0},
      {"two files", "text/uri-list", [](const std::string& f) { return uri(f + "报告 1.pdf") + "\r\n" + uri(f + "b.txt") + "\r\n"; },
       true, "file", 2},
      {"one picture file", "text/uri-list", [](const std::string& f) { return uri(f + "shot.PNG") + "\r\n"; }, true, "image", 0},
      {"text", "UTF8_STRING", [](const std::string&) { return QByteArray("中文 text"); }, false, "text", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.target, c.bytes(folder));
    EXPECT_EQ(ClipboardReader().hasFileOrImage(nullptr), c.fileOrImage);
    const auto data = ClipboardReader().read(nullptr);
    ASSERT_TRUE(data);
    const Json::Value json = data->toJson().value;
    EXPECT_EQ(json["type"].asString(), c.type);
    if (c.type == "image") {
      const std::string path = QUrl(QString::fromStdString(json["content"]["url"].asString())).toLocalFile().toStdString();
      // With position 0, rfind can match only at the start, so the result 0 means the path begins
      // with the temp directory.
      EXPECT_EQ(path.rfind(UserDataPaths::getTempDir(), 0), 0u) << path;
      EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull()) << path;
      EXPECT_TRUE(json["content"]["isDownload"].asBool());
    } else if (c.type == "file") {
      ASSERT_EQ(json["content"].size(), static_cast<unsigned>(c.items));
      EXPECT_EQ(json["content"][0]["name"].asString(), "报告 1.pdf");
      EXPECT_EQ(json["content"][1]["name"].asString(), "b.txt");
    } else {
      EXPECT_EQ(json["content"].asString(), "中文 text");
    }
  }
  // An ASSERT that fails inside a helper leaves only that helper, so copyTable still runs after a
  // failure in pasteEdgeCases.
  pasteEdgeCases();
  copyTable();
}

void Clipboard::pasteEdgeCases() {
  SCOPED_TRACE("files with text, empty clipboard");
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(folder + "b.txt"))});
  mime->setText("b.txt");
  // The clipboard takes ownership of the mime data, so it is not deleted here. It offers a file
  // and a text at once, and the file must win.
  QGuiApplication::clipboard()->setMimeData(mime);
  auto data = ClipboardReader().read(nullptr);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->toJson().value["type"].asString(), "file");

  QGuiApplication::clipboard()->clear();
  EXPECT_FALSE(ClipboardReader().hasFileOrImage(nullptr));
  EXPECT_FALSE(ClipboardReader().read(nullptr));
}

void Clipboard::copyTable() {
  SCOPED_TRACE("copy");
  ClipboardWriter writer(nullptr);
  writer.setFiles({QString::fromStdString(folder + "报告 1.pdf").toStdU16String(),
                   QString::fromStdString(folder + "b.txt").toStdU16String()});
  // This process now owns the clipboard and has to answer xclip's requests itself. That works
  // because run() waits in an event loop; a blocking wait would leave xclip without an answer.
  const QByteArray targets = run("xclip", {"-selection", "clipboard", "-o", "-t", "TARGETS"});
  EXPECT_TRUE(targets.contains("x-special/gnome-copied-files")) << targets.toStdString();
  EXPECT_TRUE(targets.contains("text/uri-list")) << targets.toStdString();
  // The whole value is compared: the word "copy", then one URI per line, parted by a bare \n and
  // with none at the end.
  EXPECT_EQ(run("xclip", {"-selection", "clipboard", "-o", "-t", "x-special/gnome-copied-files"}),
            "copy\n" + uri(folder + "报告 1.pdf") + "\n" + uri(folder + "b.txt"));
  EXPECT_TRUE(run("xclip", {"-selection", "clipboard", "-o", "-t", "text/uri-list"}).contains(uri(folder + "b.txt")));

  writer.setImage(QString::fromStdString(folder + "shot.PNG").toStdU16String());
  const QByteArray png = run("xclip", {"-selection", "clipboard", "-o", "-t", "image/png"});
  const QImage image = QImage::fromData(png, "PNG");
  // The 8 by 6 size is that of the picture SetUp saved, so the image came through whole and
  // replaced the files.
  EXPECT_EQ(image.size(), QSize(8, 6));

  // A file that is no picture leaves the clipboard as it was.
  writer.setImage(QString::fromStdString(folder + "b.txt").toStdU16String());
  EXPECT_FALSE(QImage::fromData(run("xclip", {"-selection", "clipboard", "-o", "-t", "image/png"}), "PNG").isNull());
}

}  // namespace
