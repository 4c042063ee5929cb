#pragma once
// The history pages' functions over stored messages: a filtered search
// across sessions, messages fetched from the server by id, one session's
// history page by page, and the messages around one message.
#include <string>

namespace bridge {
class JsFunction;
}
class JsFunctionGeneralImpl;

// The reply of the search across all chats ("search" of the main and search
// pages) for its page argument: one hit a chat, newest first, with its count.
[[nodiscard]] std::string searchChatsReply(const std::string& args);

class JsMsgHistoryComponent {
 public:
  explicit JsMsgHistoryComponent(bridge::JsFunction* owner);
  std::string search(const std::string& args);
  // Answers when the server has: the request runs on the task pool.
  void getNetMsgByIds(const std::string& callName, const std::string& args);
  void getHistory(const std::string& callName, const std::string& args);
  void getAroundHistory(const std::string& callName, const std::string& args);

 private:
  JsFunctionGeneralImpl* owner_;
};
