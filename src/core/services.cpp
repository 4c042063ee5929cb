/*
 * Keeps one process-wide pointer per service, stored and read atomically without ownership, so an
 * installed object must outlive its use. Starting programs falls back to a built-in starter, while
 * the other getters return null until something is installed and their callers must test for that.
 */
#include "core/services.h"

#include <atomic>
#include <utility>

#include "platform/process/process.h"

namespace core {
namespace {

class SpawnStarter final : public IProcessStarter {
 public:
  bool start(const std::string& program, const std::vector<std::string>& args) override {
    return platform::startDetached(program, args);
  }
};

std::atomic<IProcessStarter*> gStarter{nullptr};
std::atomic<ISoundPlayer*> gSound{nullptr};
std::atomic<IWindows*> gWindows{nullptr};
std::atomic<IUserDirectory*> gDirectory{nullptr};

}  // namespace

void setProcessStarter(IProcessStarter* starter) { gStarter = starter; }
void setSoundPlayer(ISoundPlayer* player) { gSound = player; }
void setWindows(IWindows* w) { gWindows = w; }
void setUserDirectory(IUserDirectory* directory) { gDirectory = directory; }

IProcessStarter& processStarter() {
  static SpawnStarter builtIn;
  // Read once into a local, so the null test and the dereference use the same pointer.
  IProcessStarter* s = gStarter;
  return s ? *s : builtIn;
}

ISoundPlayer* soundPlayer() { return gSound; }
IWindows* windows() { return gWindows; }
IUserDirectory* userDirectory() { return gDirectory; }

// With only the windows installed, this gives "sound player" and "user directory", in that order.
std::vector<std::string> unsetServices() {
  const std::pair<const char*, bool> services[] = {
      {"sound player", gSound.load() != nullptr},
      {"windows", gWindows.load() != nullptr},
      {"user directory", gDirectory.load() != nullptr},
  };
  std::vector<std::string> unset;
  for (const auto& [name, set] : services)
    if (!set) unset.emplace_back(name);
  return unset;
}

}  // namespace core
