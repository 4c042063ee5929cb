#pragma once
// What the signed-in session does with the server's pushes and the long
// link's events: the local stores are updated on the thread that delivered
// them (the kit's, or the push dispatcher's receiving thread for messages),
// and the pages hear through page events. Whatever needs a window goes to the
// target, which moves it to its UI thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "im/im.h"
#include "msg/outgoing_queue.h"
#include "util/call_guard.h"

// Page events of one name for chats, their keys and texts back to back in one
// buffer: a burst's events cross to the UI thread as a few blocks, not as
// thousands of strings the UI thread would free one by one, each waiting for
// the receiving thread's heap lock.
class ChatEvents {
 public:
  explicit ChatEvents(std::string name) : name_(std::move(name)) {}
  // `write` appends the event's text to the string it is given.
  template <class Write>
  void add(std::string_view key, Write&& write) {
    text_ += key;
    const size_t keyEnd = text_.size();
    write(text_);
    ends_.emplace_back(keyEnd, text_.size());
  }
  [[nodiscard]] const std::string& name() const { return name_; }
  // `f(key, text)` for each event, in the order they were added.
  template <class F>
  void forEach(F&& f) const {
    const std::string_view all(text_);
    size_t at = 0;
    for (const auto& [keyEnd, end] : ends_) {
      f(all.substr(at, keyEnd - at), all.substr(keyEnd, end - keyEnd));
      at = end;
    }
  }

 private:
  std::string name_;
  std::string text_;
  std::vector<std::pair<size_t, size_t>> ends_;  // where each key ends, and its text
};

// The main window as the handlers see it. Every operation may be called from
// any thread.
class MainPushTarget {
 public:
  virtual ~MainPushTarget() = default;
  // A page event for the main page and the session's open chat window.
  virtual void notifyChat(const std::string& key, const std::string& name, const std::string& json) = 0;
  // notifyChat for each of the events, in their order.
  virtual void notifyChats(ChatEvents events) = 0;
  // A page event for the main page only.
  virtual void notifyMain(const std::string& name, const std::string& json) = 0;
  // A page event for the main page and every open chat window.
  virtual void notifyAllChats(const std::string& name, const std::string& json) = 0;
  // The status the user is shown now (1 online, 2 busy, 3 away).
  [[nodiscard]] virtual int shownStatus() const = 0;
  virtual void forcedOffline() = 0;
  // The peer's chat (or else the main window) comes to the front.
  virtual void shakeChat(const std::string& key) = 0;
  // The open chat of a group that is gone closes without a question.
  virtual void closeChat(const std::string& key) = 0;
  virtual void networkChanged(bool online) = 0;
  // Server calls, run on the task pool.
  virtual void fetchUnremindedNotices() = 0;
  virtual void reLogin() = 0;
  // The newest `count` messages of a session from the message server; `done`
  // runs, on a network thread, once they are stored.
  virtual void syncHistory(const std::string& key, uint32_t count, std::function<void()> done) = 0;
};

class MainPushHandlers final : public ImPushCallback, public IMarsCallback, public ISendMsgCallback {
 public:
  // `clock` gives Unix seconds, `pause` waits on the calling thread; the
  // system's by default.
  explicit MainPushHandlers(MainPushTarget& target, std::function<int64_t()> clock = {},
                            std::function<void(std::chrono::milliseconds)> pause = {});
  ~MainPushHandlers() override;
  MainPushHandlers(const MainPushHandlers&) = delete;
  MainPushHandlers& operator=(const MainPushHandlers&) = delete;
  // The target is going: work still finishing on a pool worker (the avatar
  // downloads of a login) no longer reaches it. Returns once none is inside a call to it.
  void close();

  void offlineNotify() override;
  void shakeNotify(uint32_t fromId) override;
  void avatarNotify(const std::string& attr, const TSessionType& user) override;
  void clientNotify(const std::string& attr, const TSessionType& user) override;
  void statusNotify(const std::vector<UserOnlineStatus>& list) override;
  void closeAlertNotify(uint32_t smsId, uint32_t userId) override;
  void smsNotify() override;
  void msgNotify(std::vector<MessageEntity>& messages, const StoredReport& stored) override;
  void autoReplyNotify(MessageEntity& message) override;
  void fileRecvNotify(const TSessionType& session, uint32_t recvId, uint64_t msgId) override;
  void msgDelNotify(const TSessionType& session, const std::vector<uint64_t>& msgIds) override;
  void recallNotify(const TSessionType& session, uint32_t talkerId, uint64_t msgId) override;
  void msgReadNotify(const TSessionType& session, uint32_t readerId, uint64_t maxMsgId) override;
  void groupDelNotify(const TSessionType& session) override;
  void groupInfoNotify(GroupRecord& group) override;
  void forbidNotify(const TSessionType& session, uint32_t userId, uint32_t endTime) override;
  void liftBanNotify(const TSessionType& session, uint32_t userId) override;

  // Asks for a re-login when the last successful one (or the window's
  // creation) is more than 120 s ago: a check that failed or kept the old
  // session leaves the next refusal free to ask again.
  void onReLogin() override;
  // Any thread: a re-login gave a new session.
  void reLoggedIn();
  void reConUpdRecent(const std::string& json) override;
  void onImLoginSucceed() override;
  void onNetworkChange(bool online) override;

  // The outgoing queue's results (network thread or the UI tick).
  void onSendResult(uint64_t clientId, const MessageEntity& message) override;
  void onSendFail(uint64_t clientId, const std::string& sessionKey) override;

 private:
  void fetchAvatar(const std::string& name, const TSessionType& user);
  void autoReply(const MessageEntity& message);
  static void countInSessions(const std::vector<const MessageEntity*>& fresh);

  MainPushTarget& target_;
  std::function<int64_t()> clock_;
  std::function<void(std::chrono::milliseconds)> pause_;
  std::atomic<int64_t> lastReLogin_;
  std::atomic<uint32_t> lastRecentRefresh_{0};
  std::atomic<int> online_{-1};
  std::atomic<uint32_t> autoReplies_{0};
  std::shared_ptr<util::CallGuard<MainPushTarget>> later_ = std::make_shared<util::CallGuard<MainPushTarget>>();
};
