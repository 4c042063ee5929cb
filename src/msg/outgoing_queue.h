#pragma once
// Chat messages leave the client one at a time: the queue hands the head to
// the IM module, matches the server's acknowledgement by client id, stores the
// acknowledged message and reports the result, resends once after 6 ticks
// without an acknowledgement and gives up 6 ticks after that.
//
// push and onTimer run on the UI thread, onAck on a network thread. The lock
// guards the list only: sends, stores and callbacks run after it is released,
// in the order they arose, so a callback may push again.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "msg/message_entity.h"
#include "util/call_guard.h"

// What the queue needs of the IM module.
class IMessageSender {
 public:
  virtual ~IMessageSender() = default;
  // Starts the long-link send of the message under the client id; the
  // acknowledgement comes back through OutgoingMessageQueue::onAck.
  virtual void sendMsg(std::uint64_t clientId, const MessageEntity& message) = 0;
};

// The main window's side; runs on the thread that caused the result (the
// network thread for acknowledgements, the UI thread for give-ups).
class ISendMsgCallback {
 public:
  virtual ~ISendMsgCallback() = default;
  virtual void onSendResult(std::uint64_t clientId, const MessageEntity& message) = 0;
  virtual void onSendFail(std::uint64_t clientId, const std::string& sessionKey) = 0;
};

class OutgoingMessageQueue {
 public:
  static constexpr std::uint8_t kTicksBeforeRetry = 5;  // acted on at the tick after
  static constexpr size_t kGivenUpKept = 256;

  // The process-wide queue; its first call registers the one-second tick with the UI-thread event manager.
  static OutgoingMessageQueue& getInstance();
  // A queue of its own, ticked by whoever calls onTimer (tests).
  OutgoingMessageQueue() = default;

  // Both return only once no other thread is still inside a call to the one
  // they replace, so its owner may be destroyed right after (a window closing
  // while an acknowledgement is being reported).
  void setSender(IMessageSender* sender);
  void setCallback(ISendMsgCallback* callback);

  void push(std::uint64_t clientId, const MessageEntity& message);
  // True when the client id belonged to a message sent from here.
  bool onAck(std::uint64_t clientId, std::uint64_t msgId, std::uint32_t time);
  void onTimer();

  [[nodiscard]] size_t pendingCount();

 private:
  struct PendingMessage {
    int state = 0;  // 0 queued, 1 in flight
    bool retried = false;
    std::uint8_t ticks = 0;
    std::uint64_t clientId = 0;
    MessageEntity message;
  };
  struct Action {
    enum Kind { Send, Stored, Failed } kind;
    std::uint64_t clientId;
    MessageEntity message;
  };

  // Under mutex_.
  void startHead(std::list<PendingMessage>::iterator it);
  void rememberGivenUp(std::uint64_t clientId, const MessageEntity& message);
  // Runs the outbox outside the lock; only one thread at a time drains, so
  // actions keep their order.
  void drain(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::list<PendingMessage> pending_;
  std::deque<std::pair<std::uint64_t, MessageEntity>> givenUp_;  // oldest first, bounded
  std::deque<Action> outbox_;
  bool draining_ = false;
  util::CallGuard<IMessageSender> sender_;
  util::CallGuard<ISendMsgCallback> callback_;
};

// The highest server message id seen; only raised. Any thread.
std::atomic<std::uint64_t>& maxMessageId();
void raiseMaxMessageId(std::uint64_t id);
