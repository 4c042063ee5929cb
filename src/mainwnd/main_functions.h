#pragma once
// The main page's function set: everything a chat page can do, and the
// recent-chat list's operations, the online status, the peer lookup, the
// message search, notes, attachments, leaving the client, menus and the
// organisation tree.
#include <cstdint>
#include <string>

#include "chat/chat_functions.h"

class CMainWnd;
struct HttpTaskParam;
class TSessionType;

// The form of a recent-list deletion as the server receives it.
[[nodiscard]] HttpTaskParam deleteRecentRequest(const TSessionType& session, uint32_t uid);

class JsFunctionMainImpl : public JsFunctionChatImpl {
 public:
  explicit JsFunctionMainImpl(CMainWnd* owner);

  std::string onStick(const std::string& args);
  std::string onCancelStick(const std::string& args);
  std::string setLoginState(const std::string& args);
  std::string getUserMapByKey(const std::string& args);
  std::string openChat(const std::string& args);
  std::string search(const std::string& args);
  void onChatListDelete(const std::string& callName, const std::string& args);

 private:
  CMainWnd* main_;
};
