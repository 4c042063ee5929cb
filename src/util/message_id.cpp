#include "util/message_id.h"

#include <charconv>

#include "log/log.h"
#include "platform/process/process.h"
#include "util/charset.h"

namespace util {
namespace {

constexpr std::uint32_t kIdEpoch = 1483200000;
constexpr std::uint64_t kMillisShifted = 1000ull << 22;
constexpr std::uint64_t kClientMadeBit = 0x200000;
constexpr std::uint32_t kCounterMask = 0xFFFFF;
constexpr const char* kLauncherName = "quorvelLauncher";

// The extension of the last path component, without the dot.
std::u16string_view extensionOf(std::u16string_view name) {
  const size_t slash = name.find_last_of(u"/\\");
  const size_t dot = name.rfind(u'.');
  if (dot == name.npos || (slash != name.npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::uint64_t makeMessageId(std::uint32_t n, std::uint32_t t) {
  const std::uint32_t seconds = t - kIdEpoch;  // a time before the epoch wraps around
  return seconds * kMillisShifted | kClientMadeBit | (n & kCounterMask);
}

std::u16string formatFileSize(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  double x = static_cast<double>(bytes);
  size_t unit = 0;
  while (x > 1024 && unit + 1 < std::size(kUnits)) {
    x *= 1.0 / 1024;
    ++unit;
  }
  char buf[64];  // to_chars ignores the locale, which may want a decimal comma
  const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  std::string text(buf, written.ptr);
  text += ' ';
  text += kUnits[unit];
  return utf8ToWide(text);
}

void startUpdater(std::u16string_view downloadUrl, std::u16string_view fileName, std::u16string_view updaterPath,
                  std::u16string_view version, std::uint32_t processId) {
  const std::string pid = std::to_string(processId);
  const std::vector<std::string> args =
      extensionOf(fileName) == u"kx"
          ? std::vector<std::string>{"-i", pid, wideToUtf8(fileName), kLauncherName, wideToUtf8(downloadUrl)}
          : std::vector<std::string>{"-o", pid, kLauncherName, wideToUtf8(version), wideToUtf8(downloadUrl),
                                     wideToUtf8(fileName)};
  const std::string program = wideToPath(updaterPath);
  if (!platform::startDetached(program, args)) QLOG_ERROR("start updater %_ failed", program);
}

}  // namespace util
