#pragma once
// The thin components of the main and chat pages: attachment history,
// leaving the client, the menu-use lists and the organisation tree.
#include <string>

namespace bridge {
class JsFunction;
}
class JsFunctionGeneralImpl;

// The window that can end the client (the main window).
class IClientExit {
 public:
  virtual ~IClientExit() = default;
  // 0 exit, 1 log in again, 3 change user, 4 clear the cache and restart.
  virtual void exitClient(int reason) = 0;
};

class JsAttachComponent {
 public:
  explicit JsAttachComponent(bridge::JsFunction* owner);
  std::string getAttachs(const std::string& args);
  std::string searchAttachs(const std::string& args);
  std::string deleteAttachById(const std::string& args);
  std::string deleteAllAttach(const std::string& args);
};

class JsExitComponent {
 public:
  explicit JsExitComponent(bridge::JsFunction* owner);
  std::string exit(const std::string& args);
  std::string switchUser(const std::string& args);
  std::string clearCacheAndRestart(const std::string& args);
  std::string relogin(const std::string& args);

 private:
  std::string leave(int reason);
  JsFunctionGeneralImpl* owner_;
};

class JsMenuComponent {
 public:
  explicit JsMenuComponent(bridge::JsFunction* owner);
  // Answers when the menu is there: a download runs on the task pool.
  void getMenu(const std::string& callName, const std::string& args);
  std::string getFrequentMenu(const std::string& args);
  std::string getRecentMenu(const std::string& args);

 private:
  JsFunctionGeneralImpl* owner_;
};

class JsDeptComponent {
 public:
  explicit JsDeptComponent(bridge::JsFunction* owner);
  std::string getDeptTree(const std::string& args);
};
