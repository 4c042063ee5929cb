#pragma once
// The import of an older installation's chat history for the signed-in user.
// The settings page starts it; a native window shows the progress while a
// worker finds the user's old history files, copies their avatars and stores
// their person-to-person messages in the user's message table.
//
// Thread: the UI thread.
#include <cstdint>

class QWidget;

namespace module {

class IDataUpgModule {
 public:
  // Imports the old history of user `uid` with a modal progress window over
  // `parent` (may be null) and returns once the import has ended and the
  // window is gone, also when the user closed it early. False, with nothing
  // shown, when uid is 0, no old file of the user exists, or an import is
  // already running.
  virtual bool UpgradeData(QWidget* parent, std::uint32_t uid) = 0;
  virtual ~IDataUpgModule() = default;
};

// The process's module, made on first use.
[[nodiscard]] IDataUpgModule* getDataUpgModule();

}  // namespace module
