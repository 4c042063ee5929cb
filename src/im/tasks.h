#pragma once
// Every request on the long link is one task object: command id, URI, flags,
// the request message it builds and the callback that gets its answer. The
// network service starts a task, asks it for its body when the kit may send
// it, hands it the answer and forgets it when the kit reports its end.
#include <cstdint>
#include <string>
#include <type_traits>

#include "net/kit/auto_buffer.h"
#include "proto/schemas.h"

namespace module {
class ICryptMoudle;
}

class CGITask {
 public:
  CGITask(uint32_t cmdid, std::string uri, bool sendOnly, bool needAuth, bool plain)
      : cmdid(cmdid), uri(std::move(uri)), sendOnly(sendOnly), needAuth(needAuth), plain(plain) {}
  virtual ~CGITask() = default;
  CGITask(const CGITask&) = delete;
  CGITask& operator=(const CGITask&) = delete;

  // Kit I/O thread, just before the frame goes out. Writes the body; false
  // (logged) fails the task, so nothing is sent in place of a body that
  // could not be made.
  bool EncodeRequest(kit::AutoBuffer& body);
  // Kit I/O thread. Deciphers and parses the answer's body and keeps it for
  // deliver: empty is the all-default answer; one that cannot be deciphered
  // or parsed is delivered to the callback's OnFailure.
  int DecodeResponse(const kit::AutoBuffer& body);
  // Kit callback thread, after DecodeResponse: hands the kept answer (or its
  // failure) to the callback. Nothing when no answer was decoded.
  void deliver();
  // Once, when the network service forgets the task (answered, failed,
  // timed out or cleared).
  virtual void onEnded() {}

  uint32_t taskid = 0;  // set by the network service
  uint64_t link = 0;    // set by the network service: the link the task was started on
  const int channel = 2;
  const uint32_t cmdid;
  const std::string uri;
  const std::string host;
  const bool sendOnly;
  const bool needAuth;
  const bool plain;                          // sent and answered without the session key
  module::ICryptMoudle* crypto = nullptr;    // set by the network service

 protected:
  virtual std::string serializeRequest() const = 0;
  // Parses and keeps the answer; false when the bytes are no such message.
  virtual bool parseAnswer(const std::string& bytes) = 0;
  virtual void answered() = 0;
  virtual void answerFailed() = 0;

 private:
  enum class Answer { None, Read, Unreadable };
  Answer answer_ = Answer::None;
};

// The answer's receiver. OnFailure: the answer came but could not be read.
template <class Rsp>
class CGICallback {
 public:
  virtual ~CGICallback() = default;
  virtual void OnResponse(CGITask* task, const Rsp& answer) = 0;
  virtual void OnFailure(CGITask*) {}
};

// A task with request Req and answer Rsp (void: send-only).
template <class Req, class Rsp = void>
class ProtoTask : public CGITask {
 public:
  using Callback = std::conditional_t<std::is_void_v<Rsp>, void, CGICallback<Rsp>>;
  ProtoTask(uint32_t cmdid, std::string uri, bool needAuth, bool plain, Callback* callback = nullptr)
      : CGITask(cmdid, std::move(uri), std::is_void_v<Rsp>, needAuth, plain), callback_(callback) {}
  Req request;

 protected:
  std::string serializeRequest() const override { return request.SerializeAsString(); }
  bool parseAnswer(const std::string& bytes) override {
    if constexpr (std::is_void_v<Rsp>) {
      return true;
    } else {
      return answer_.ParseFromString(bytes);
    }
  }
  void answered() override {
    if constexpr (!std::is_void_v<Rsp>)
      if (callback_) callback_->OnResponse(this, answer_);
  }
  void answerFailed() override {
    if constexpr (!std::is_void_v<Rsp>)
      if (callback_) callback_->OnFailure(this);
  }

 private:
  struct NoAnswer {};
  Callback* callback_;
  std::conditional_t<std::is_void_v<Rsp>, NoAnswer, Rsp> answer_;
};

using SecretCGICallback = CGICallback<login::SecretRsp>;
using LoginAddrCGICallback = CGICallback<login::LoginAddrRsp>;
using LoginCGICallback = CGICallback<login::LoginRsp>;
using GroupListCGICallback = CGICallback<group::ListRsp>;
using GroupInfoCGICallback = CGICallback<group::GroupInfo>;
using SynPushCGICallback = CGICallback<syn::PushRsp>;
using MsgCGICallback = CGICallback<msg::MsgAck>;
using SynCGICallback = CGICallback<syn::SynRsp>;

// The task table. Each constructor sets command id, URI and flags; the
// creator fills `request`.
struct SecretCGITask : ProtoTask<login::SecretReq, login::SecretRsp> {
  explicit SecretCGITask(SecretCGICallback* cb) : ProtoTask(CID_PBLOGIN_SECRET_REQ, "/quorvel/secret", false, true, cb) {}
};
struct LoginAddrCGITask : ProtoTask<login::LoginAddrReq, login::LoginAddrRsp> {
  explicit LoginAddrCGITask(LoginAddrCGICallback* cb)
      : ProtoTask(CID_PBLOGIN_ADDR, "/quorvel/loginaddr", false, true, cb) {}
};
struct LoginCGITask : ProtoTask<login::LoginReq, login::LoginRsp> {
  explicit LoginCGITask(LoginCGICallback* cb) : ProtoTask(CID_PBLOGIN_REQ, "/quorvel/login", false, false, cb) {}
};
struct GroupListCGITask : ProtoTask<group::ListReq, group::ListRsp> {
  explicit GroupListCGITask(GroupListCGICallback* cb)
      : ProtoTask(CID_PBGROUP_LIST_REQ, "/quorvel/grouplist", true, false, cb) {}
};
struct GroupInfoCGITask : ProtoTask<group::GroupReq, group::GroupInfo> {
  explicit GroupInfoCGITask(GroupInfoCGICallback* cb)
      : ProtoTask(CID_PBGROUP_INFO_REQ, "/quorvel/groupinfo", true, false, cb) {}
};
// 2108 (full) or 2118 (incremental): the same request under two command ids.
struct SynPushCGITask : ProtoTask<syn::PushReq, syn::PushRsp> {
  SynPushCGITask(uint32_t cmdid, SynPushCGICallback* cb) : ProtoTask(cmdid, "/quorvel/synpush", true, false, cb) {}
};
struct SynCGITask : ProtoTask<syn::SynReq, syn::SynRsp> {
  explicit SynCGITask(SynCGICallback* cb) : ProtoTask(CID_PBMSG_SYN_REQ, "/quorvel/syn", true, false, cb) {}
  // A page's history request completes however the task ends.
  void onEnded() override;
};
struct MsgCGITask : ProtoTask<msg::MsgSend, msg::MsgAck> {
  explicit MsgCGITask(MsgCGICallback* cb) : ProtoTask(CID_PBMSG_DATA, "/quorvel/msg", true, false, cb) {}
};
struct MsgAutoReplyCGITask : ProtoTask<msg::MsgSend> {
  MsgAutoReplyCGITask() : ProtoTask(CID_PBMSG_AUTO_REPLY, "/quorvel/msgautoreply", true, false) {}
};
struct MsgFileRecvCGITask : ProtoTask<msg::MsgFileRecv> {
  MsgFileRecvCGITask() : ProtoTask(CID_PBMSG_FILE_RECV, "/quorvel/msgfilerecv", true, false) {}
};
struct MsgReadCGITask : ProtoTask<msg::MsgRead> {
  MsgReadCGITask() : ProtoTask(CID_PBMSG_READ, "/quorvel/msgread", true, false) {}
};
struct MsgRecallCGITask : ProtoTask<msg::MsgRecall> {
  MsgRecallCGITask() : ProtoTask(CID_PBMSG_RECALL, "/quorvel/msgrecall", true, false) {}
};
struct MsgRsqAckCGITask : ProtoTask<msg::MsgRsqAck> {
  MsgRsqAckCGITask() : ProtoTask(CID_PBMSG_RSP_ACK, "/quorvel/msgack", true, false) {}
};
struct MsgShakeCGITask : ProtoTask<msg::MsgShake> {
  MsgShakeCGITask() : ProtoTask(CID_PBMSG_SHAKE, "/quorvel/msgshake", true, false) {}
};
struct MsgTransSendCGITask : ProtoTask<msg::MsgTransSend> {
  MsgTransSendCGITask() : ProtoTask(CID_PBMSG_TRANS_SEND, "/quorvel/msgtranssend", true, false) {}
};

// The plain bytes of a received body: an empty body is the all-default
// message (it cannot be enciphered); false (logged "Decrypt fail") when a
// present body cannot be deciphered.
bool decipherBody(module::ICryptMoudle& crypto, const kit::AutoBuffer& body, std::string& plain);
