#pragma once
// The per-user autostart entry, the XDG autostart file "quorvelPro.desktop"
// in $XDG_CONFIG_HOME (else ~/.config) + "autostart/". The client owns only
// the keys Exec, Hidden and X-GNOME-Autostart-enabled of an existing file;
// every other line the user or the desktop put there stays. Files are
// replaced through a temporary file and a rename, never written in place.
#include <string>
#include <vector>

namespace autostart {

// The user's entry; "" when no absolute config folder is known.
[[nodiscard]] std::string userEntryPath();
// The Exec value that runs program with args, quoted and escaped as the
// Desktop Entry rules say; "" when an argument holds a line break.
[[nodiscard]] std::string execValue(const std::string& program, const std::vector<std::string>& args);
// Autostart runs `launcher -a`. False when the entry could not be written.
bool enable(const std::string& launcher);
// No autostart: the user's entry is removed, or, where a system-wide entry of
// the same name exists in $XDG_CONFIG_DIRS, hidden by a user entry.
bool disable();

}  // namespace autostart
