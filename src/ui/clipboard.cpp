/*
 * Turns clipboard content into page messages, and puts files or a picture on the clipboard.
 * ClipboardReader::read lets choose() pick one kind, makes the matching object and has it take its
 * content into its own field; toJson then builds the message from that field without looking at
 * the clipboard again, so a successful read must come first. Pasted image data and a single pasted
 * picture file end the same way, as a file in the temporary folder described by pictureJson.
 */
#include "ui/clipboard.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "core/common.h"
#include "fs/file_url.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "log/log.h"
#include "util/charset.h"
#include "util/time_text.h"

namespace {

enum class Kind { kFiles, kText, kImage };

const QMimeData* clipboardData() { return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard); }

// Addresses that are not local files are dropped, so a clipboard holding only web links gives an
// empty list and choose() goes on to text or a picture.
std::vector<std::u16string> localFiles(const QMimeData* mime) {
  std::vector<std::u16string> paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdU16String());
  }
  return paths;
}

// Also serves hasFileOrImage, so both answers follow one order. kText doubles as "nothing usable":
// ClipboardText::read then returns false and the reader gives null.
Kind choose() {
  const QMimeData* mime = clipboardData();
  if (!mime) return Kind::kText;
  if (!localFiles(mime).empty()) return Kind::kFiles;
  if (mime->hasText()) return Kind::kText;
  if (mime->hasImage()) return Kind::kImage;
  return Kind::kText;
}

// The temporary folder's name for a pasted picture: the local time as 14 digits.
std::string pastedName(const std::string& extensionWithDot) {
  // The parts are joined without a separator, so the folder has to end with one already.
  return UserDataPaths::getTempDir() + util::getLocalTimeString() + extensionWithDot;
}

TJson pictureJson(const std::string& path) {
  Json::Value v(Json::objectValue);
  v["content"]["url"] = util::fileUrlFromPath(path);
  v["content"]["isDownload"] = true;
  v["type"] = util::msgTypeName(3);
  return TJson(v);
}

// Changes only A to Z, whatever the locale: "JPeG" becomes "jpeg", while accented letters stay as
// they are.
std::u16string lower(std::u16string s) {
  for (auto& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return s;
}

}  // namespace

// Expects the extension without its dot: "PNG" matches, ".png" does not.
bool isPictureExtension(const std::u16string& extension) {
  const std::u16string e = lower(extension);
  return e == u"png" || e == u"jpg" || e == u"jpeg" || e == u"bmp" || e == u"gif" || e == u"webp";
}

bool ClipboardFile::read(QWidget*) {
  paths = localFiles(clipboardData());
  return !paths.empty();
}

// Writes to disk in the single-picture case, so each call makes its own attempt at a copy. Several
// files, even if all are pictures, and a single file of another kind become an array of
// file-information objects.
TJson ClipboardFile::toJson() const {
  if (paths.size() == 1) {
    const std::u16string& source = paths.front();
    const size_t dot = source.rfind(u'.');
    const size_t slash = source.rfind(u'/');
    // A dot before the last slash belongs to a folder: "/a.b/readme" has its dot at 2 and its
    // slash at 4, so the extension is empty, while "/a/x.tar.gz" gives "gz". The npos test on the
    // slash keeps a bare "x.png" working, since any dot position is below npos.
    const std::u16string ext = dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)
                                   ? std::u16string()
                                   : source.substr(dot + 1);
    if (isPictureExtension(ext)) {
      const std::string copy = pastedName("." + util::wideToUtf8(ext));
      if (!util::copyFileTo(source, util::utf8ToWide(copy))) QLOG_ERROR("pasted picture could not be copied.");
      return pictureJson(copy);
    }
  }
  Json::Value v(Json::objectValue);
  v["content"] = Json::Value(Json::arrayValue);
  for (const auto& p : paths) v["content"].append(util::getFileInfoJson(p).value);
  v["type"] = util::msgTypeName(2);
  return TJson(v);
}

bool ClipboardImage::read(QWidget*) {
  const QMimeData* mime = clipboardData();
  if (!mime || !mime->hasImage()) return false;
  const QImage image = qvariant_cast<QImage>(mime->imageData());
  if (image.isNull()) return false;
  const std::string target = pastedName(".png");
  // The folder is tested before save() runs: with an empty one the target would be a bare file
  // name and land in the current directory. The path field is set only after a successful save.
  if (UserDataPaths::getTempDir().empty() || !image.save(QString::fromStdString(target), "PNG")) {
    QLOG_ERROR("pasted picture could not be saved.");
    return false;
  }
  path = target;
  return true;
}

TJson ClipboardImage::toJson() const { return pictureJson(path); }

bool ClipboardText::read(QWidget*) {
  const QMimeData* mime = clipboardData();
  if (!mime || !mime->hasText()) return false;
  text = mime->text().toStdString();
  return !text.empty();
}

TJson ClipboardText::toJson() const {
  Json::Value v(Json::objectValue);
  v["content"] = text;
  v["type"] = util::msgTypeName(1);
  return TJson(v);
}

// There is no second choice: when the object of the chosen kind can't read its content, the result
// is null even if the clipboard holds another kind.
std::shared_ptr<IClipboardData> ClipboardReader::read(QWidget* window) const {
  std::shared_ptr<IClipboardData> data;
  switch (choose()) {
    case Kind::kFiles: data = std::make_shared<ClipboardFile>(); break;
    case Kind::kImage: data = std::make_shared<ClipboardImage>(); break;
    case Kind::kText: data = std::make_shared<ClipboardText>(); break;
  }
  return data->read(window) ? data : nullptr;
}

bool ClipboardReader::hasFileOrImage(QWidget*) const { return choose() != Kind::kText; }

void ClipboardWriter::setFiles(const std::vector<std::u16string>& paths) {
  QList<QUrl> urls;
  QByteArray gnome = "copy";
  for (const auto& p : paths) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdU16String(p));
    urls << url;
    gnome += "\n" + url.toEncoded();
  }
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  mime->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
  // The clipboard takes ownership of the data object, so it must not be deleted here.
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void ClipboardWriter::setImage(const std::u16string& path) {
  const QImage image(QString::fromStdU16String(path));
  // Returning before the clipboard is touched leaves its earlier content in place.
  if (image.isNull()) return;
  auto* mime = new QMimeData;
  mime->setImageData(image);
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}
