/*
 * Builds the updater's argument list in one of two layouts, picked by the package name's
 * extension, converts the UTF-16 texts to UTF-8 and starts the program detached, so it keeps
 * running when the client ends.
 */
#include "platform/process/updater.h"

#include <string>
#include <vector>

#include "log/log.h"
#include "platform/process/process.h"
#include "text/utf.h"

namespace util {
namespace {

constexpr const char* kLauncherName = "quorvelLauncher";

// The extension of the last path component, without the dot.
std::u16string_view extensionOf(std::u16string_view name) {
  const size_t slash = name.find_last_of(u"/\\");
  const size_t dot = name.rfind(u'.');
  // A dot before the last separator belongs to a folder: "v1.2/setup" has no extension, "a/b.kx"
  // has "kx".
  if (dot == name.npos || (slash != name.npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

}  // namespace

void startUpdater(std::u16string_view downloadUrl, std::u16string_view fileName, std::u16string_view updaterPath,
                  std::u16string_view version, std::uint32_t processId) {
  const std::string pid = std::to_string(processId);
  // The match is case-sensitive, so "p.KX" takes the "-o" layout.
  const std::vector<std::string> args =
      extensionOf(fileName) == u"kx"
          ? std::vector<std::string>{"-i", pid, text::utf16ToUtf8(fileName), kLauncherName,
                                     text::utf16ToUtf8(downloadUrl)}
          : std::vector<std::string>{"-o",
                                     pid,
                                     kLauncherName,
                                     text::utf16ToUtf8(version),
                                     text::utf16ToUtf8(downloadUrl),
                                     text::utf16ToUtf8(fileName)};
  const std::string program = text::utf16ToUtf8(updaterPath);
  // An empty updaterPath ends here too, as startDetached() refuses an empty program.
  if (!platform::startDetached(program, args)) QLOG_ERROR("start updater %_ failed", program);
}

}  // namespace util
