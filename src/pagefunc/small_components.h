#pragma once
// The thin components of the main and chat pages: attachment history,
// leaving the client, the menu-use lists and the organisation tree.
#include <cstdint>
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

class JsGroupChangeComponent {
 public:
  explicit JsGroupChangeComponent(bridge::JsFunction* owner);
  void exitGroup(const std::string& callName, const std::string& args);

 private:
  JsFunctionGeneralImpl* owner_;
};

class JsGroupInfoComponent {
 public:
  explicit JsGroupInfoComponent(bridge::JsFunction* owner);
  std::string getImGroups(const std::string& args);
  std::string getLsGroups(const std::string& args);
  std::string getGroupInfo(const std::string& args);
};

class JsNoteComponent {
 public:
  explicit JsNoteComponent(bridge::JsFunction* owner);
  std::string getAllNote(const std::string& args);
  std::string openNote(const std::string& args);
  std::string deleteNote(const std::string& args);
  std::string exportNote(const std::string& args);

 private:
  JsFunctionGeneralImpl* owner_;
};

class JsRecentSessionComponent {
 public:
  explicit JsRecentSessionComponent(bridge::JsFunction* owner);
  std::string jsGetRecentSession(const std::string& args);
};

// The form of leaving a discussion group as the server receives it.
struct HttpTaskParam;
[[nodiscard]] HttpTaskParam exitGroupRequest(const std::string& groupId, uint32_t uid);
