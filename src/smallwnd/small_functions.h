#pragma once
// The page-function sets of the secondary page windows: the chat log, the
// settings, the about, search, message-manager and attachment windows.
//
// Thread: the owner window's (UI) thread; replies of asynchronous work come
// back through the owner's JsInvoke from any thread.
#include <cstdint>
#include <functional>
#include <string>

#include "chat/chat_functions.h"
#include "pagefunc/general_functions.h"

class JsFunctionChatLogImpl final : public JsFunctionDisplayImpl {
 public:
  explicit JsFunctionChatLogImpl(CCefDuiWnd* owner);

  std::string getHistoryImages(const std::string& args);
  std::string getHistoryFiles(const std::string& args);
  // Pulls the session's whole history from the server, 1000 messages a
  // pass, until the store has all of it or a pass brings nothing new; the
  // page hears "syncHistoryProgress" after every pass and the reply at the end.
  void syncHistory(const std::string& callName, const std::string& args);

 private:
  void syncPass(const std::string& key, const std::string& callName, int pass, int64_t lastAsked);
};

// What the settings page's own functions need of the program: the folder
// picker and the history import, which show windows of their own.
struct ConfigDialogs {
  // The chosen folder (UTF-8), empty when the user cancelled.
  std::function<std::string(const std::string& title, const std::string& startFolder)> pickFolder;
  // True when older history was found and imported.
  std::function<bool(uint32_t uid)> importHistory;
};

class JsFunctionConfigImpl final : public JsFunctionGeneralImpl {
 public:
  JsFunctionConfigImpl(CCefDuiWnd* owner, ConfigDialogs dialogs);

  std::string getSystemSetting(const std::string& args);
  std::string saveSystemSetting(const std::string& args);
  std::string selectPath(const std::string& args);
  std::string importHistoryData(const std::string& args);

 private:
  ConfigDialogs dialogs_;
};

class JsFunctionAboutImpl final : public JsFunctionGeneralImpl {
 public:
  explicit JsFunctionAboutImpl(CCefDuiWnd* owner);
  std::string getAboutInfo(const std::string& args);
};

class JsFunctionSearchImpl final : public JsFunctionChatImpl {
 public:
  // `showChat` opens the chat of a session key (the search window's openChat).
  JsFunctionSearchImpl(CCefDuiWnd* owner, std::function<void(const std::string& key)> showChat);
  std::string showChat(const std::string& args);

 private:
  std::function<void(const std::string& key)> showChat_;
};

class JsFunctionMsgManagerImpl final : public JsFunctionDisplayImpl {
 public:
  explicit JsFunctionMsgManagerImpl(CCefDuiWnd* owner);
};

// The attachment view shows files through the window's local-file list, so
// the set starts from the general one.
class JsFunctionAttachImpl final : public JsFunctionGeneralImpl {
 public:
  explicit JsFunctionAttachImpl(CCefDuiWnd* owner);
};

// The folder a picker chose as the settings page gets it: ending with "/".
[[nodiscard]] std::string folderReply(const std::string& folder);
// The about page's three texts.
[[nodiscard]] std::string aboutInfoJson();
