// The old product's settings file: a plain sequence of values written by its
// GUI framework's archive, with no header and no checksum. Every length is
// checked against the bytes left before anything is allocated, so a damaged
// or hostile file stops the reading cleanly.
#include <cstring>
#include <fstream>
#include <iterator>

#include "crypto/keys.h"
#include "fs/paths.h"
#include "launcher/launcher.h"
#include "settings/archive.h"
#include "settings/files.h"
#include "util/charset.h"
#include "zellog/zellog.h"

namespace {

// Carries the old product's settings over into an OaConfig record and saves that record in
// encrypted form. convertOldSettings drives the conversion: readOldSettings loads the file's
// bytes, OldArchive walks them with a single forward cursor, and readFields assigns the values to
// the record in file order. A failed read returns false up the chain while the record keeps what
// was already assigned, and the paths and version are then completed before saving. OldArchive
// only views the bytes, so their owner must outlive it. CBoostSerializer's Save and Load use the
// same settings key, so what one writes the other can open.
class OldArchive {
 public:
  explicit OldArchive(std::string_view bytes) : in_(bytes) {}

  bool f64(double& v) { return take(&v, sizeof v); }
  bool i32(int32_t& v) { return take(&v, sizeof v); }
  bool skipInts(int n) {
    int32_t ignored = 0;
    for (int i = 0; i < n; ++i)
      if (!i32(ignored)) return false;
    return true;
  }
  bool raw(size_t n) {
    // pos_ never passes in_.size(), so this subtraction cannot wrap. Writing the test as pos_ + n
    // > size could overflow for a huge n.
    if (in_.size() - pos_ < n) return fail("archive ends inside a fixed block");
    pos_ += n;
    return true;
  }
  // The framework's string: a byte length, widened to 2, 4 and 8 bytes by the
  // markers 0xFF, 0xFFFF and 0xFFFFFFFF; the word 0xFFFE in front marks UTF-16.
  // Single-byte strings are in the old system's code page, GB18030.
  bool text(std::u16string& v) {
    bool wide = false;
    uint64_t length = 0;
    if (!lengthPrefix(length)) return false;
    if (length == kWideMarker) {
      wide = true;
      if (!lengthPrefix(length)) return false;
    }
    const uint64_t bytes = wide ? length * 2 : length;
    // The first test also guards the doubling above: a wide length of 2^63 doubles to 0 and would
    // pass the second test alone. It likewise rejects a second UTF-16 marker, which comes back as
    // the largest 64-bit value.
    if (length > in_.size() || bytes > in_.size() - pos_) return fail("string longer than the file");
    const std::string_view data = in_.substr(pos_, bytes);
    pos_ += bytes;
    if (!wide) {
      v = util::gbToWide(data);
      return true;
    }
    // length counts UTF-16 units and bytes is twice that. Copying with memcpy matters because the
    // data can start at an odd offset in the file.
    v.assign(length, u'\0');
    std::memcpy(v.data(), data.data(), bytes);
    return true;
  }
  bool text(std::string& v) {
    std::u16string wide;
    if (!text(wide)) return false;
    v = util::wideToUtf8(wide);
    return true;
  }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  static constexpr uint64_t kWideMarker = ~uint64_t{0};

  bool take(void* dst, size_t n) {
    if (in_.size() - pos_ < n) return fail("archive ends early");
    std::memcpy(dst, in_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  // Keeps only the first reason, and returns false so a reader can fail and report in one
  // statement.
  bool fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  // A length, or kWideMarker for the UTF-16 marker.
  bool lengthPrefix(uint64_t& length) {
    uint8_t b = 0;
    if (!take(&b, 1)) return false;
    // Each wider form is read only after the narrower one is saturated. On a little-endian machine
    // the bytes FF 2C 01 give 0x012C, a length of 300, while a plain 05 gives 5.
    if (b < 0xFF) return length = b, true;
    uint16_t w = 0;
    if (!take(&w, 2)) return false;
    // Must be tested before the plain 16-bit case, which would otherwise take the marker as a
    // length of 65534.
    if (w == 0xFFFE) return length = kWideMarker, true;
    if (w < 0xFFFF) return length = w, true;
    uint32_t d = 0;
    if (!take(&d, 4)) return false;
    if (d < 0xFFFFFFFF) return length = d, true;
    uint64_t q = 0;
    if (!take(&q, 8)) return false;
    // This value is reserved in memory for the UTF-16 marker, so as a real length it would be
    // misread by text().
    if (q == kWideMarker) return fail("string length out of range");
    length = q;
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string error_;
};

// Reads the values in file order; each goes to the record as soon as it is
// read, so a file cut short keeps what came before the cut.
bool readFields(OldArchive& a, OaConfig& r) {
  double version = 0;
  int32_t n = 0;
  std::u16string scrambled;
  std::string ignoredText;
  // The version decides which later blocks exist. Values carry no tags, so every gate below must
  // consume exactly its block, ignored values included, or everything after it is read from the
  // wrong offset. Some gates use > and others >=, and the difference counts: a file of version
  // 20081218 lacks the block gated by > 20081218.
  if (!a.f64(r.dataVersion)) return false;
  version = r.dataVersion;
  // Held locally because its parts are spread over the file. It joins the record only once its
  // address, IP and port are all read.
  UrlInfo first{1, "网络1", "", "", OaConfig::kDefaultImPort};
  if (!a.text(r.userName) || !a.text(scrambled)) return false;
  // The XOR works on UTF-16 units, so it has to come before the conversion to UTF-8.
  r.passWord = util::wideToUtf8(descrambleText(scrambled, u"plixor"));
  if (!a.text(first.oaAddr)) return false;
  // Drops addresses the record already held, so the ones from the file replace them instead of
  // being appended.
  r.urls.clear();
  r.urlId = 1;
  if (!a.i32(n)) return false;
  r.isAutoLogin = n != 0;
  if (!a.i32(n)) return false;
  // Only 2 turns this off; any other value, 0 included, gives "1".
  r.autoRun = n == 2 ? "0" : "1";
  if (!a.skipInts(2) || !a.text(first.imIp) || !a.raw(16) || !a.raw(8) || !a.i32(first.imPort)) return false;
  r.urls.push_back(first);
  if (!a.skipInts(4) || !a.text(ignoredText) || !a.skipInts(2)) return false;

  if (version >= 20081203 && !a.text(r.receiveFileUrl)) return false;
  r.quickReplays.clear();
  if (version >= 20081205) {
    if (!a.i32(n)) return false;
    // The count comes from the file unchecked, but each reply takes at least one byte, so a huge
    // count ends at the end of the data. A negative count reads nothing. Keys are the positions
    // "0", "1" and so on.
    for (int32_t i = 0; i < n; ++i) {
      std::string reply;
      if (!a.text(reply)) return false;
      r.quickReplays[std::to_string(i)] = reply;
    }
  }
  if (version >= 20081208 && (!a.skipInts(2) || !a.text(ignoredText))) return false;
  if (version > 20081218) {
    if (!a.i32(n)) return false;
    for (int32_t i = 0; i < n; ++i)
      if (!a.skipInts(1)) return false;
    if (!a.skipInts(1)) return false;
  }
  if (version > 20090601 && !a.skipInts(1)) return false;
  if (version > 20090908 && (!a.skipInts(1) || !a.text(ignoredText))) return false;
  if (version > 20100801 && !a.skipInts(1)) return false;
  if (version > 20100806 && !a.skipInts(1)) return false;
  if (version > 20100901 && !a.skipInts(3)) return false;
  if (version > 20100906 && !a.text(r.reservedText)) return false;
  if (version >= 20110601) {
    // The file stores no port for the second address, so it takes the first one's.
    UrlInfo second{2, "网络2", "", "", first.imPort};
    if (!a.text(second.oaAddr) || !a.text(second.imIp)) return false;
    r.urls.push_back(second);
    if (!a.i32(n)) return false;
    // Zero leaves the selection at 1, as set above.
    if (n != 0) r.urlId = 2;
    if (!a.skipInts(1)) return false;
  }
  if (version >= 20110716 && !a.skipInts(1)) return false;
  if (version >= 20110907) {
    if (!a.i32(n)) return false;
    r.closeEvent = n == 1 ? "1" : "0";
  }
  if (version > 20110908 && !a.skipInts(2)) return false;
  if (version > 20110916) {
    if (!a.i32(n)) return false;
    r.autoOfflineTime = std::to_string(n);
    if (!a.text(r.autoReplayContent) || !a.i32(n)) return false;
    r.autoReplayWhenOffline = n == 1;
    if (!a.i32(n)) return false;
    r.autoReplayWhenBusy = n == 1;
  }
  if (version > 20110929) {
    if (!a.i32(n)) return false;
    r.closeVoice = n != 0;
  }
  if (version > 20111017 && !a.skipInts(2)) return false;
  if (version > 20111201) {
    if (!a.i32(n)) return false;
    r.autoReceive = n == 1;
    if (!a.skipInts(3)) return false;
  }
  if (version > 20111211 && !a.skipInts(2)) return false;
  if (version > 20121010 && !a.skipInts(2)) return false;
  if (version > 20130316 && !a.skipInts(2)) return false;
  if (version > 20130917) {
    if (!a.i32(n)) return false;
    r.isRemember = n == 1;
    if (!a.skipInts(1)) return false;
  }
  if (version > 20131127 && !a.skipInts(1)) return false;
  if (version > 20140730) {
    if (!a.skipInts(1) || !a.i32(n)) return false;
    r.downloadedCloseDownWnd = n == 1;
  }
  // One ignored integer was added at each of these versions. A file of version 20150101 is past
  // the first three and skips three integers.
  for (double since : {20140819.0, 20141020.0, 20141214.0, 20160301.0})
    if (version > since && !a.skipInts(1)) return false;
  if (version > 20161108) {
    if (!a.i32(n)) return false;
    r.captureIgnoreWindow = n == 1;
  }
  if (version > 20180715 && !a.skipInts(1)) return false;
  return true;
}

}  // namespace

// Even positions are XORed with every key unit, odd positions with every second one, starting at
// the first. With the key "abc", even positions get 0x61 ^ 0x62 ^ 0x63 = 0x60 and odd ones 0x61 ^
// 0x63 = 0x02. XOR undoes itself, so a second pass with the same key restores the input; an empty
// key changes nothing.
std::u16string descrambleText(std::u16string_view text, std::u16string_view key) {
  std::u16string out(text);
  for (size_t i = 0; i < out.size(); ++i)
    for (size_t k = 0; k < key.size(); k += (i % 2 == 0 ? 1 : 2)) out[i] = static_cast<char16_t>(out[i] ^ key[k]);
  return out;
}

// An empty path stays empty, since adding a separator would turn "not set" into a root path.
// "C:\data" becomes "C:\data\", and a path ending in either slash is kept as it is.
std::string withTrailingBackslash(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out;
}

OaConfig launcherDefaults() {
  OaConfig record;
  record.userName.clear();
  record.receiveFileUrl = LauncherPaths::getFileReceiveDir();
  return record;
}

// False does not mean the record is untouched: fields read before the failure stay assigned. error
// is emptied on success.
bool readOldSettingsBytes(std::string_view bytes, OaConfig& record, std::string& error) {
  OldArchive archive(bytes);
  const bool whole = readFields(archive, record);
  error = whole ? std::string() : archive.error();
  return whole;
}

bool readOldSettings(const std::string& path, OaConfig& record, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // An empty error with a false result tells the caller that the file could not be opened, as
    // opposed to being cut short or damaged.
    error.clear();
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return readOldSettingsBytes(bytes, record, error);
}

// The first folder holding the file wins, so the order of the list is the priority. An empty
// result means none has it.
std::string findSettingFile() {
  for (const std::string& folder :
       {LauncherPaths::getConfigDir(), LauncherPaths::getExeDir(), LauncherPaths::getLegacyProductDir()}) {
    // A folder that is unknown here would turn the candidate into a name in
    // the working folder; it is skipped instead.
    if (folder.empty()) continue;
    // Joined without a separator, so each folder must already end in one.
    const std::string candidate = folder + "QuorvelSetupFile.KX";
    ZEL_LOG("查找旧配置文件：%s", candidate.c_str());
    if (util::isPathExist(candidate)) return candidate;
  }
  return {};
}

void convertOldSettings(const std::string& oldPath, const std::string& globalPath) {
  ZEL_LOG("加载旧配置文件:%s", oldPath.c_str());
  CBoostSerializer serializer(globalPath);
  OaConfig& record = serializer.record();
  std::string error;
  // A failed read does not stop the conversion; the fields read so far are completed and saved
  // below.
  if (!readOldSettings(oldPath, record, error) && !error.empty()) ZEL_LOG("读配置文件异常:%s", error.c_str());
  record.receiveFileUrl = withTrailingBackslash(record.receiveFileUrl);
  // Has to precede the next step, so that the fallback folder gets its trailing separator too.
  if (record.reservedText.empty()) record.reservedText = LauncherPaths::getLegacyProductDir();
  record.reservedText = withTrailingBackslash(record.reservedText);
  // Set after the read, which overwrites this field with the old file's version.
  record.dataVersion = 20190520.0;
  serializer.Save();
}

void CBoostSerializer::Save() const {
  settings::ArchiveWriter w;
  record_.write(w, OaConfig::Form::Launcher);
  settings::saveEncrypted(path_, w.bytes(), crypto::deploymentKeys().settingsKey);
}

// The record is left as it was when the file cannot be loaded, is empty or has no acceptable
// header.
void CBoostSerializer::Load() {
  std::string archive;
  if (!settings::loadEncrypted(path_, crypto::deploymentKeys().settingsKey, archive) || archive.empty()) return;
  settings::ArchiveReader r(archive);
  if (r.header()) record_.read(r);
}
