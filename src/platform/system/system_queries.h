#pragma once
// The handful of questions the client asked of the Windows registry, answered
// from their Linux homes: the autostart entry is the XDG autostart file
// "quorvelPro.desktop", links open in the default browser through the
// desktop's opener, the product name is PRETTY_NAME of os-release and the
// web-browser control's version is the constant 11. Nothing here writes, and
// nothing throws; any thread.
#include <string>
#include <string_view>

namespace util {

[[nodiscard]] int getIEVersion();
[[nodiscard]] std::string getWindowsProductName();
// The autostart file exists, is not Hidden and has a non-empty Exec.
[[nodiscard]] bool isAutoRunEnabled();
// Opens an http or https link with xdg-open (the link as its one argument);
// false for any other scheme or when the opener cannot start.
[[nodiscard]] bool openLinkInDefaultBrowser(std::string_view url);

}  // namespace util
