/*
 * Turns files, extensions and message-type numbers into the forms the pages use, writes decoded
 * images to disk and installs the crash reporter. The functions do not depend on one another. The
 * only shared data are a constant name array and an icon map that is built on first use and then
 * just read, so lookups need no lock.
 */
#include "core/common.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>

#include "fs/file_utils.h"
#include "fs/paths.h"
#include "log/log.h"
#include "platform/crash/crash_report.h"
#include "text/utf.h"
#include "util/codec.h"
#include "util/time_text.h"

namespace util {
namespace {

// Type n sits at position n - 1, so an entry inserted in the middle renumbers all that follow.
// "text" stands at 1 and 11, so type 11 turned into a name and back becomes 1.
constexpr std::array<const char*, 12> kMsgTypeNames = {"text",   "file",   "image",     "audio",
                                                       "location", "imageText", "system", "temporary",
                                                       "notice", "at",     "text",      "history"};

const std::map<std::u16string, std::u16string>& iconTable() {
  // The language runs this initializer once, even when several threads arrive together.
  static const std::map<std::u16string, std::u16string> table = [] {
    // Icon, then its extensions separated by blanks.
    const std::pair<const char16_t*, std::u16string_view> rows[] = {
        {u"fileType/apk.png", u"apk"},
        {u"fileType/excel.png", u"xls xlsx"},
        {u"fileType/word.png", u"doc docx"},
        {u"fileType/ppt.png", u"ppt pptx"},
        {u"fileType/pdf.png", u"pdf"},
        {u"fileType/gif.png", u"gif"},
        {u"fileType/bmp.png", u"bmp"},
        {u"fileType/jog.png", u"jpg png jpeg tif pcx tga exif fpx svg psd cdr pcd wmf emf"},
        {u"fileType/audio.png", u"mp3 wma wav midi ape flac"},
        {u"fileType/video.png", u"avi rmvb rm asf divx mpg mpeg mpe wmv mp4 mkv vob"},
        {u"fileType/zip.png", u"zip rar 7z cab gz z bz2 jar"},
        {u"fileType/txt.png", u"txt ini xml json html htm css js conf bat"},
        {u"fileType/log.png", u"log"},
        {u"fileType/err.png", u"err"},
        {u"fileType/sql.png", u"sql db mdb mdf dbf wdb"},
        {u"fileType/bt.png", u"torrent"},
        {u"fileType/cad.png", u"dwt dwg dws dxf"},
    };
    std::map<std::u16string, std::u16string> t;
    // The pair is taken by value because the loop below eats up its view of the extensions.
    for (auto [icon, extensions] : rows) {
      while (!extensions.empty()) {
        // Without a further blank, find() gives npos and min() turns it into the remaining length.
        // For "xls xlsx" the first pass stores "xls" and drops four characters; the second stores
        // "xlsx" and empties the view.
        const size_t blank = std::min(extensions.find(u' '), extensions.size());
        // emplace() keeps an existing entry, so an extension listed twice gets the icon of the
        // earlier row.
        t.emplace(extensions.substr(0, blank), icon);
        extensions.remove_prefix(std::min(blank + 1, extensions.size()));
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

void installCrashDumpWriter() {
  const std::string buildDate = getBuildDate();
  platform::installCrashReporter(UserDataPaths::getDmpDir(), "quorvelPC_2022_" + buildDate, buildDate);
}

bool writeBase64ImageToFile(const std::string& path, std::string_view base64) {
  if (const size_t comma = base64.find(','); comma != std::string_view::npos) base64.remove_prefix(comma + 1);
  const std::string bytes = Base64Decode(base64);
  // Mode "wb" empties an existing file at once, so a write that fails later does not leave the old
  // content.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    QLOG_ERROR("open file [%_] fail,%_", path, errno);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose() comes first so that the file is closed even after a short write. Its result counts
  // too, as buffered bytes may fail to reach the disk only now.
  return std::fclose(file) == 0 && ok;
}

std::u16string getFileTypeIcon(std::u16string_view extension) {
  const auto& table = iconTable();
  const auto it = table.find(std::u16string(extension));
  return it == table.end() ? u"fileType/unkuomn.png" : it->second;
}

TJson getFileInfoJson(std::u16string_view path) {
  const bool folder = isDirectoryW(path);
  const std::string name = text::utf16ToUtf8(getFileNameW(path));
  TJson j{Json::Value(Json::objectValue)};
  Json::Value& v = j.value;
  v["name"] = name;
  v["url"] = text::utf16ToUtf8(path);
  v["isDownload"] = true;
  v["progress"] = 1;
  // Folders carry this fixed marker in place of an extension.
  v["ext"] = folder ? std::string("KXFolderzip") : text::utf16ToUtf8(getExtensionW(path, false));
  // The size is sent as decimal text, not as a JSON number.
  v["size"] = std::to_string(folder ? getFolderSize(path) : getFileSizeW(path));
  v["showName"] = folder ? text::utf16ToUtf8(getFolderZipShowName(text::utf8ToUtf16(name))) : name;
  return j;
}

std::string msgTypeName(int type) {
  // The range is checked before indexing: 2 reads position 1, "file", while 0 and 13 give "text".
  return type >= 1 && type <= static_cast<int>(kMsgTypeNames.size()) ? kMsgTypeNames[type - 1] : "text";
}

int msgTypeFromName(std::string_view name) {
  for (size_t i = 0; i < kMsgTypeNames.size(); ++i)
    if (name == kMsgTypeNames[i]) return static_cast<int>(i) + 1;
  return 1;
}

}  // namespace util
