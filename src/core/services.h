#pragma once
// What the client core asks of the system and of modules built above it, as
// small interfaces: the programs install the real ones, tests install doubles.
#include <cstdint>
#include <string>
#include <vector>

class TJson;

namespace core {

// Starts other programs (the restart, the elevated companion).
class IProcessStarter {
 public:
  virtual ~IProcessStarter() = default;
  // Any thread. False when the program could not be started.
  virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;
};

// Plays the message and notice sounds; the UI installs it (nothing plays before).
class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  // Main thread. Returns at once; the sound plays on.
  virtual void play(const std::string& wavPath) = 0;
};

// The windows the settings and the main context reach; the window framework installs it.
class IWindows {
 public:
  virtual ~IWindows() = default;
  // Main thread. Closes every registered window (the message loop then ends).
  virtual void closeAll() = 0;
  // Main thread. Sends a partial settings update to the settings window when it is open.
  virtual void updateConfigWindow(const TJson& update) = 0;
};

// Lookups in modules above the core (organisation, avatars, database).
class IUserDirectory {
 public:
  virtual ~IUserDirectory() = default;
  // The user's name from the organisation; "" when unknown.
  virtual std::string userName(uint32_t uid) = 0;
  // The display name the avatar cache knows for a sender; "" when unknown.
  virtual std::string displayName(const std::string& sender) = 0;
  // Empties the signed-in user's "syspara" and "context" tables.
  virtual void clearCacheTables() = 0;
};

// The installed services; each getter answers a harmless default until one is set.
// Set them on the main thread at start-up (tests: in their fixture).
void setProcessStarter(IProcessStarter* starter);  // nullptr: the built-in one (posix_spawn)
void setSoundPlayer(ISoundPlayer* player);
void setWindows(IWindows* windows);
void setUserDirectory(IUserDirectory* directory);
IProcessStarter& processStarter();
ISoundPlayer* soundPlayer();
IWindows* windows();
IUserDirectory* userDirectory();
// The names of the services still unset, the process starter aside (its
// unset value is the built-in one). The program checks that none is left.
[[nodiscard]] std::vector<std::string> unsetServices();

}  // namespace core
