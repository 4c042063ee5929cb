/*
 * Sends chat messages one by one and follows each until it is acknowledged or given up. The public
 * calls change the pending list under the lock and put the resulting sends, stores and reports in
 * the outbox. They then call drain, which carries these out with the lock released. The end of the
 * file keeps the highest message id as a lock-free maximum.
 */
#include "msg/outgoing_queue.h"

#include <utility>

#include "core/ui_events.h"
#include "log/log.h"

OutgoingMessageQueue& OutgoingMessageQueue::getInstance() {
  static OutgoingMessageQueue* queue = [] {
    auto* q = new OutgoingMessageQueue();
    // The manager owns the event; the queue lives until exit.
    UiEventManager::instance().addLambda(1, true, [q] { q->onTimer(); });
    return q;
  }();
  return *queue;
}

void OutgoingMessageQueue::setSender(IMessageSender* sender) { sender_.set(sender); }

void OutgoingMessageQueue::setCallback(ISendMsgCallback* callback) { callback_.set(callback); }

void OutgoingMessageQueue::startHead(std::list<PendingMessage>::iterator it) {
  it->state = 1;
  // A resend passes through here too, so it gets a full waiting time of its own.
  it->ticks = 0;
  outbox_.push_back({Action::Send, it->clientId, it->message});
}

void OutgoingMessageQueue::rememberGivenUp(std::uint64_t clientId, const MessageEntity& message) {
  givenUp_.emplace_back(clientId, message);
  // The 257th entry pushes out the oldest; a late acknowledgement for that one is then no longer
  // recognised and onAck returns false.
  if (givenUp_.size() > kGivenUpKept) givenUp_.pop_front();
}

void OutgoingMessageQueue::push(std::uint64_t clientId, const MessageEntity& message) {
  std::unique_lock lock(mutex_);
  // A manual retry of a message given up: it is live again, so a late
  // acknowledgement of the first send is matched once, here.
  std::erase_if(givenUp_, [&](const auto& g) { return g.first == clientId; });
  pending_.push_back({0, false, 0, clientId, message});
  // The head can be an older message: after a give-up the next one stays queued until a tick or a
  // push starts it.
  if (pending_.front().state == 0) startHead(pending_.begin());
  drain(lock);
}

bool OutgoingMessageQueue::onAck(std::uint64_t clientId, std::uint64_t msgId, std::uint32_t time) {
  std::unique_lock lock(mutex_);
  auto it = pending_.begin();
  while (it != pending_.end() && it->clientId != clientId) ++it;
  if (it != pending_.end()) {
    MessageEntity message = std::move(it->message);
    message.msgId = msgId;
    message.time = time;
    it = pending_.erase(it);
    // Stored goes into the outbox before the next Send, so this message is saved and reported
    // before its successor leaves.
    outbox_.push_back({Action::Stored, clientId, std::move(message)});
    if (it != pending_.end() && it->state == 0) startHead(it);
    drain(lock);
    return true;
  }
  // Given up here but taken by the server: store it now and report success,
  // so it is not shown failed for good.
  for (auto g = givenUp_.begin(); g != givenUp_.end(); ++g) {
    if (g->first != clientId) continue;
    MessageEntity message = std::move(g->second);
    givenUp_.erase(g);
    message.msgId = msgId;
    message.time = time;
    outbox_.push_back({Action::Stored, clientId, std::move(message)});
    drain(lock);
    return true;
  }
  return false;
}

void OutgoingMessageQueue::onTimer() {
  std::unique_lock lock(mutex_);
  if (pending_.empty()) return;
  auto head = pending_.begin();
  if (head->state == 0) {
    startHead(head);
  } else if (++head->ticks > kTicksBeforeRetry) {
    if (!head->retried) {
      head->retried = true;
      startHead(head);
    } else {
      // The outbox and the given-up list take their copies before the erase, which destroys the
      // entry.
      outbox_.push_back({Action::Failed, head->clientId, head->message});
      rememberGivenUp(head->clientId, head->message);
      pending_.erase(head);
    }
  }
  drain(lock);
}

size_t OutgoingMessageQueue::pendingCount() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void OutgoingMessageQueue::drain(std::unique_lock<std::mutex>& lock) {
  if (draining_) return;  // the draining thread (perhaps this one, re-entered) runs it
  draining_ = true;
  // The outbox is checked again under the lock after each action, so work added meanwhile by a
  // callback or another thread is also run here.
  while (!outbox_.empty()) {
    Action action = std::move(outbox_.front());
    outbox_.pop_front();
    lock.unlock();
    try {
      switch (action.kind) {
        case Action::Send:
          sender_.call([&](IMessageSender& s) { s.sendMsg(action.clientId, action.message); });
          break;
        case Action::Stored:
          // A failed store (an id the table refuses) still reports and goes on.
          action.message.save();
          callback_.call([&](ISendMsgCallback& c) { c.onSendResult(action.clientId, action.message); });
          break;
        case Action::Failed:
          callback_.call([&](ISendMsgCallback& c) { c.onSendFail(action.clientId, action.message.getSessionKey()); });
          break;
      }
    } catch (...) {
      // Swallowing the exception lets the loop take the lock again and finally clear draining_. If
      // it escaped, draining_ would stay true and no later action would run.
      QLOG_ERROR("func: %_ exception.", "OutgoingMessageQueue");
    }
    lock.lock();
  }
  draining_ = false;
}

std::atomic<std::uint64_t>& maxMessageId() {
  static std::atomic<std::uint64_t> id{0};
  return id;
}

void raiseMaxMessageId(std::uint64_t id) {
  std::uint64_t current = maxMessageId().load();
  // A failed exchange reloads `current`. If 10 is stored, 12 is offered and another thread stores
  // 15 first, the loop sees 15 and stops.
  while (id > current && !maxMessageId().compare_exchange_weak(current, id)) {
  }
}
