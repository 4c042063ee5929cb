#pragma once
// The launcher: what the user and the autostart entry run instead of the
// client. In one straight run it has the autostart program register the
// client once per user, turns an old installation's settings file into
// "global.kx" when there is none, and starts the client with the launcher's
// own arguments.
//
// Every program shares the client's data root ($QUORVEL_DATA_ROOT, else
// $XDG_DATA_HOME or ~/.local/share, + "belmor/quorvel/"); narrow paths are
// UTF-8 and folder paths end with "/". Nothing is ever written below the
// working folder: with no data root the settings steps are skipped.
#include <string>
#include <string_view>
#include <vector>

#include "settings/records.h"

namespace LauncherPaths {

[[nodiscard]] std::string getExeDir();
[[nodiscard]] std::string getDataRoot();
[[nodiscard]] std::string getConfigDir();
[[nodiscard]] std::string getLogDir();
[[nodiscard]] std::string getSettingIniPath();
[[nodiscard]] std::string getGlobalConfigPath();
[[nodiscard]] std::string getFileReceiveDir();
// Where the older product kept its data: $XDG_DATA_HOME (else
// ~/.local/share) + "Belmor/quorvelPro/", made when missing.
[[nodiscard]] std::string getLegacyProductDir();

}  // namespace LauncherPaths

// The launcher's arguments without the program name, in order.
class LauncherArgs {
 public:
  void collect(int argc, const char* const* argv);
  [[nodiscard]] const std::vector<std::string>& args() const { return args_; }
  // The arguments separated by single blanks, for the log.
  [[nodiscard]] std::string join() const;

 private:
  std::vector<std::string> args_;
};

// "AuthVersion" of section "Setting" in the launcher's "setting.ini": true
// when it equals value exactly; otherwise writes value and answers false.
bool checkAndSetAuthVersion(const std::string& value);

// The system's text for an error number; "unKnown：<code>" when it has none.
[[nodiscard]] std::string getSystemErrorText(int code);

// Appends "\" unless the text is empty or ends with "\" or "/".
[[nodiscard]] std::string withTrailingBackslash(std::string_view text);

// The old settings file's password scrambling (its own inverse): the unit at
// an even position is XOR-ed with every key unit, at an odd one with the key
// units at even positions.
[[nodiscard]] std::u16string descrambleText(std::u16string_view text, std::u16string_view key);

// A settings record with the launcher's defaults (no user name, the data
// root's receive folder).
[[nodiscard]] OaConfig launcherDefaults();

// Reads an old "QuorvelSetupFile.KX" into `record` field by field; false with
// the reason in `error` when the file ends early or is malformed (the fields
// read before stay), false with an empty `error` when it cannot be opened.
bool readOldSettings(const std::string& path, OaConfig& record, std::string& error);
// The same over bytes already read.
bool readOldSettingsBytes(std::string_view bytes, OaConfig& record, std::string& error);

// The first old settings file found in the config folder, the program folder
// and the legacy product folder; empty when there is none.
[[nodiscard]] std::string findSettingFile();

// Converts the old file at oldPath and saves it as the launcher's "global.kx".
void convertOldSettings(const std::string& oldPath, const std::string& globalPath);

// "global.kx" as the launcher reads and writes it: the client's encrypted
// settings file in the launcher's shorter form.
class CBoostSerializer {
 public:
  explicit CBoostSerializer(std::string path) : path_(std::move(path)), record_(launcherDefaults()) {}
  void Save() const;
  // Missing, damaged or foreign files leave the record as it was.
  void Load();
  [[nodiscard]] OaConfig& record() { return record_; }

 private:
  std::string path_;
  OaConfig record_;
};

// What the run needs of the outside world; the program gives the real ones.
class LauncherHost {
 public:
  virtual ~LauncherHost() = default;
  // Starts a program of the launcher's folder; false with errno set when it could not.
  virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;
  virtual void messageBox(const std::string& text, const std::string& caption) = 0;
};

// The whole launch sequence; the process's exit code.
int runLauncher(int argc, const char* const* argv, LauncherHost& host);
