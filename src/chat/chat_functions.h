#pragma once
// The function set of every page that shows and sends chat messages: sending
// (texts to the outgoing queue, files through an upload first), read marks,
// nudges, do-not-disturb, forwarding, recall, history pages and the online
// clients of all users.
#include <cstdint>
#include <string>

#include "pagefunc/general_functions.h"
#include "session_types/session_types.h"

class MessageEntity;

class JsFunctionChatImpl : public JsFunctionDisplayImpl {
 public:
  explicit JsFunctionChatImpl(CCefDuiWnd* owner);

  std::string getChatList(const std::string& args);
  std::string sendMsg(const std::string& args);
  std::string onMsgRead(const std::string& args);
  std::string splashScreen(const std::string& args);
  std::string setNotDisturb(const std::string& args);
  std::string transmit(const std::string& args);
  std::string reloadHistory(const std::string& args);
  std::string getForbidStatus(const std::string& args);
  void revokeMsg(const std::string& callName, const std::string& args);
  void captureScreen(const std::string& callName, const std::string& args);
  void getHistory(const std::string& callName, const std::string& args);
  void getAllUserClient(const std::string& callName, const std::string& args);

  // "onHandling" {"clientId", "status": "fail", "msg"} on this window.
  void reportSendFail(uint64_t clientId, const std::string& text);

 private:
  // Onto the outgoing queue; without one the page hears that sending failed.
  void queueMessage(uint64_t clientId, const MessageEntity& message);
};

// The form of a recall request as the server receives it.
struct HttpTaskParam;
[[nodiscard]] HttpTaskParam recallRequest(const TSessionType& session, uint64_t msgId, bool isFile);
