#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <thread>

#include "im/im_module_impl.h"
#include "log/log.h"

namespace {

const std::vector<uint32_t> kPushCommands = {
    CID_PBMSG_DATA,         CID_PBMSG_AUTO_REPLY,      CID_PBMSG_READ,   CID_PBMSG_FILE_RECV,
    CID_PBMSG_RECALL,       CID_PBMSG_SHAKE,           CID_PBMSG_DEL,    CID_PBGROUP_OPTION_RSP,
    CID_PBGROUP_FORBID_SPEEK, CID_PBGROUP_LIFT_BAN,    797,              800,
    CID_PBSMS_CLOSE_ALERTS, CID_PBSMS_CLIENT,          CID_PBSMS_AVATAR, CID_PBSMS_ONLINE_STATUS,
};

template <class M>
bool parse(const std::string& text, M& out, uint32_t cmdid) {
  if (out.ParseFromString(text)) return true;
  QLOG_ERROR("push %_: body of %_ bytes does not parse", cmdid, text.size());
  return false;
}

// New messages between the kit's callback thread and the receiving thread.
class ReceiveQueue {
 public:
  using Batch = std::vector<MessageEntity>;

  explicit ReceiveQueue(std::function<void(Batch&)> hand) : hand_(std::move(hand)), thread_([this] { run(); }) {}
  ~ReceiveQueue() { stop(); }
  ReceiveQueue(const ReceiveQueue&) = delete;
  ReceiveQueue& operator=(const ReceiveQueue&) = delete;

  // Waits while the queue is full.
  void add(MessageEntity message) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kCapacity || stopping_; });
    if (stopping_) return;  // the dispatcher is going: its observers are gone already
    queue_.push_back({std::move(message), std::chrono::steady_clock::now()});
    // The receiving thread waits for a first message, then for a full batch:
    // in a burst, a wake-up for every other message would find nothing to do.
    if (queue_.size() == 1 || queue_.size() == ImPush::kBatchMessages) wake_.notify_one();
  }

  // Returns once every message queued before was handed on; the batch being
  // gathered closes at once.
  void drain() {
    std::unique_lock lock(mutex_);
    ++draining_;
    wake_.notify_all();
    drained_.wait(lock, [&] { return queue_.empty() && !handing_; });
    --draining_;
  }

  // Hands on what is queued, then ends the thread.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      wake_.notify_all();
      room_.notify_all();
    }
    thread_.join();
  }

 private:
  // Twice a batch: the next one gathers while one is stored.
  static constexpr size_t kCapacity = 2 * ImPush::kBatchMessages;

  struct Queued {
    MessageEntity message;
    std::chrono::steady_clock::time_point arrived;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      wake_.wait_until(lock, queue_.front().arrived + ImPush::kBatchLinger, [&] {
        return queue_.size() >= ImPush::kBatchMessages || draining_ > 0 || stopping_;
      });
      Batch batch;
      const size_t n = std::min(queue_.size(), ImPush::kBatchMessages);
      batch.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(queue_.front().message));
        queue_.pop_front();
      }
      handing_ = true;
      room_.notify_all();
      lock.unlock();
      try {
        hand_(batch);
      } catch (const std::exception& e) {
        QLOG_ERROR("received messages: %_", e.what());
      }
      lock.lock();
      handing_ = false;
      drained_.notify_all();
    }
  }

  std::function<void(Batch&)> hand_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::condition_variable drained_;
  std::deque<Queued> queue_;
  int draining_ = 0;
  bool handing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

// Shared with the group-information requests it starts, which may answer
// after the dispatcher is gone; the owner is only called while it is set.
struct ImPush::Impl final : PushObserver, std::enable_shared_from_this<ImPush::Impl> {
  Impl(ImPushCallback* owner, ImModule_Impl& im) : owner(owner), im(im) {}

  void OnPush(uint64_t, uint32_t cmdid, uint32_t, const kit::AutoBuffer& body, const kit::AutoBuffer&) override {
    std::string text;
    // A present body that cannot be deciphered is forged or broken: it is
    // logged and dropped, never read as the all-default message.
    if (!decipherBody(im.service().crypto(), body, text)) return;
    if (cmdid == CID_PBMSG_DATA) {
      receiveMessage(text);
      return;
    }
    received.drain();
    std::lock_guard lock(ownerMutex);
    dispatch(cmdid, text);
  }

  // After the observers are gone: what was received is still handed on.
  void release() {
    received.stop();
    std::lock_guard lock(ownerMutex);
    owner = nullptr;
  }

  void receiveMessage(const std::string& text) {
    msg::MsgRecv m;
    if (!parse(text, m, CID_PBMSG_DATA)) return;
    MessageEntity message(m.msg(), TSessionType(m.session()));
    if (message.session.isValid()) received.add(std::move(message));
  }

  // One batch: the owner stores it and says which messages are in the
  // database; each of those of a one-to-one chat is acknowledged then, never
  // earlier, so the server still holds a message a crash lost before it was stored.
  void handBatch(std::vector<MessageEntity>& batch) {
    std::lock_guard lock(ownerMutex);
    if (!owner) return;
    owner->msgNotify(batch, [&](const std::vector<bool>& inDatabase) {
      for (size_t i = 0; i < batch.size() && i < inDatabase.size(); ++i) {
        if (inDatabase[i] && batch[i].session.kind == kSessionP2p) acknowledge(batch[i]);
      }
    });
  }

  void acknowledge(const MessageEntity& message) {
    auto ack = std::make_unique<MsgRsqAckCGITask>();
    ack->request.set_user_id(message.talkerId);
    ack->request.set_msg_id(message.msgId);
    im.service().StartTask(std::move(ack));
  }

  void groupInfo(GroupRecord& record) {
    std::lock_guard lock(ownerMutex);
    if (owner && record.session.isValid()) owner->groupInfoNotify(record);
  }

  void dispatch(uint32_t cmdid, const std::string& text) {
    if (!owner) return;
    switch (cmdid) {
      case 797:
        owner->smsNotify();
        break;
      case 800:
        owner->offlineNotify();
        break;
      case CID_PBMSG_AUTO_REPLY: {
        msg::MsgRecv m;
        if (!parse(text, m, cmdid)) return;
        MessageEntity message(m.msg(), TSessionType(m.session()));
        if (message.session.isValid()) owner->autoReplyNotify(message);
        break;
      }
      case CID_PBMSG_READ: {
        msg::MsgRead m;
        if (!parse(text, m, cmdid)) return;
        const TSessionType session(m.session());
        if (session.isValid()) owner->msgReadNotify(session, m.reader_id(), m.max_msg_id());
        break;
      }
      case CID_PBMSG_RECALL: {
        msg::MsgRecall m;
        if (!parse(text, m, cmdid)) return;
        const TSessionType session(m.session());
        if (session.isValid()) owner->recallNotify(session, m.talker_id(), m.msg_id());
        break;
      }
      case CID_PBMSG_DEL: {
        msg::MsgDel m;
        if (!parse(text, m, cmdid)) return;
        const TSessionType session(static_cast<int32_t>(m.session_type()), m.session_id());
        if (session.isValid() && m.msg_id_size() > 0)
          owner->msgDelNotify(session, std::vector<uint64_t>(m.msg_id().begin(), m.msg_id().end()));
        break;
      }
      case CID_PBMSG_SHAKE: {
        msg::MsgShake m;
        if (parse(text, m, cmdid)) owner->shakeNotify(m.from_id());
        break;
      }
      case CID_PBMSG_FILE_RECV: {
        msg::MsgFileRecv m;
        if (!parse(text, m, cmdid)) return;
        const TSessionType session(m.session());
        if (session.isValid()) owner->fileRecvNotify(session, m.recv_id(), m.msg_id());
        break;
      }
      case CID_PBGROUP_OPTION_RSP:
        groupOption(text);
        break;
      case CID_PBGROUP_FORBID_SPEEK:
      case CID_PBGROUP_LIFT_BAN: {
        group::Forbid m;
        if (!parse(text, m, cmdid)) return;
        const TSessionType session(m.session());
        if (!session.isValid()) return;
        if (cmdid == CID_PBGROUP_FORBID_SPEEK)
          owner->forbidNotify(session, m.user_id(), m.time());
        else
          owner->liftBanNotify(session, m.user_id());
        break;
      }
      case CID_PBSMS_CLOSE_ALERTS: {
        sms::CloseAlert m;
        if (parse(text, m, cmdid)) owner->closeAlertNotify(m.sms_id(), m.user_id());
        break;
      }
      case CID_PBSMS_AVATAR:
      case CID_PBSMS_CLIENT: {
        sms::UpdateAttr m;
        if (!parse(text, m, cmdid)) return;
        const TSessionType user(kSessionP2p, m.user_id());
        if (cmdid == CID_PBSMS_AVATAR)
          owner->avatarNotify(m.attr(), user);
        else
          owner->clientNotify(m.attr(), user);
        break;
      }
      case CID_PBSMS_ONLINE_STATUS: {
        sms::OnlineStatusList m;
        if (!parse(text, m, cmdid)) return;
        std::vector<UserOnlineStatus> list;
        for (const sms::OnlineStatus& s : m.status_list()) {
          UserOnlineStatus u;
          u.userId = s.uid();
          u.status = s.status() >= 1 && s.status() <= 3 ? static_cast<int32_t>(s.status()) : 1;
          u.client = s.client() < 10 ? static_cast<int32_t>(s.client()) : -1;
          list.push_back(u);
        }
        owner->statusNotify(list);
        break;
      }
      default:
        break;
    }
  }

  void groupOption(const std::string& text) {
    group::OptionRsp m;
    if (!parse(text, m, CID_PBGROUP_OPTION_RSP)) return;
    const TSessionType session(m.session());
    if (!session.isValid()) return;
    if (m.option() == OPTION_DEL) {
      owner->groupDelNotify(session);
      return;
    }
    if (m.option() != OPTION_ADD && m.option() != OPTION_UPD) return;
    if (im.context().services.oaMajorVersion() < 13) {
      auto task = std::make_unique<GroupInfoRequest>(shared_from_this());
      task->request.set_session(session.toKey());
      im.service().StartTask(std::move(task));
      return;
    }
    // The HTTP load blocks: off the kit's threads.
    im.context().runBlocking([self = shared_from_this(), key = session.toKey()] {
      GroupRecord record;
      if (self->im.context().services.loadGroupInfo(key, record)) self->groupInfo(record);
    });
  }

  // A group-information request that answers to the dispatcher while it lives.
  struct GroupInfoRequest final : GroupInfoCGITask, GroupInfoCGICallback {
    explicit GroupInfoRequest(std::shared_ptr<Impl> push) : GroupInfoCGITask(this), push(std::move(push)) {}
    void OnResponse(CGITask*, const group::GroupInfo& info) override {
      GroupRecord record(info);
      push->groupInfo(record);
    }
    std::shared_ptr<Impl> push;
  };

  std::mutex ownerMutex;  // held while the owner is called
  ImPushCallback* owner;
  ImModule_Impl& im;
  // Last: its thread ends before the rest goes.
  ReceiveQueue received{[this](std::vector<MessageEntity>& batch) { handBatch(batch); }};
};

const std::vector<uint32_t>& ImPush::commandIds() { return kPushCommands; }

ImPush::ImPush(ImPushCallback* owner, module::IImModule* im)
    : impl_(std::make_shared<Impl>(owner, dynamic_cast<ImModule_Impl&>(*im))) {
  for (uint32_t cmd : kPushCommands) impl_->im.service().setPushObserver(cmd, impl_.get());
}

ImPush::~ImPush() {
  for (uint32_t cmd : kPushCommands) impl_->im.service().setPushObserver(cmd, nullptr);
  impl_->release();
}
