#pragma once
// The handful of questions the client asked of the Windows registry, answered
// from their Linux homes: the autostart entry is the XDG autostart file
// "quorvelPro.desktop", the default browser comes from xdg-settings, the
// product name is PRETTY_NAME of os-release, the web-browser control's
// version is the constant 11 and its path empty. Any other value lives in a
// small key-store file, "registry.ini" in the config folder. Nothing here
// writes, and nothing throws; any thread.
#include <string>
#include <string_view>

namespace util {

enum class RegRoot { CurrentUser, ClassesRoot, LocalMachine };

// The value from the key store (valueName empty: the key's default value);
// empty when missing, with an error line in the log.
[[nodiscard]] std::string GetRegValue(RegRoot root, std::string_view subKey, std::string_view valueName = {});
// The program of the default web browser's desktop entry; empty when unknown.
[[nodiscard]] std::string getDefaultBrowserCommand();
[[nodiscard]] std::string getIEPath();
[[nodiscard]] int getIEVersion();
[[nodiscard]] std::string getWindowsProductName();
// The autostart file exists, is not Hidden and has a non-empty Exec.
[[nodiscard]] bool isAutoRunEnabled();
// Opens an http or https link with xdg-open (the link as its one argument);
// false for any other scheme or when the opener cannot start.
[[nodiscard]] bool openLinkInDefaultBrowser(std::string_view url);

}  // namespace util
