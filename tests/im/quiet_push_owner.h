/*
 * Gives tests a do-nothing implementation of the push callbacks, so a test class overrides just
 * the calls it wants to observe. The one body that acts is msgNotify, which reports back on the
 * batch it was handed.
 */
#pragma once
// A push owner that ignores everything; tests override what they watch.
#include "im/im.h"

class QuietPushOwner : public ImPushCallback {
 public:
  void offlineNotify() override {}
  void shakeNotify(uint32_t) override {}
  void avatarNotify(const std::string&, const TSessionType&) override {}
  void clientNotify(const std::string&, const TSessionType&) override {}
  void statusNotify(const std::vector<UserOnlineStatus>&) override {}
  void closeAlertNotify(uint32_t, uint32_t) override {}
  void smsNotify() override {}
  // Every message counts as stored, so one-to-one messages are acknowledged.
  void msgNotify(std::vector<MessageEntity>& messages, const StoredReport& stored) override {
    // One flag per message, so the report is as long as the batch. An override of msgNotify
    // replaces this call too and has to make the report itself.
    stored(std::vector<bool>(messages.size(), true));
  }
  void autoReplyNotify(MessageEntity&) override {}
  void fileRecvNotify(const TSessionType&, uint32_t, uint64_t) override {}
  void msgDelNotify(const TSessionType&, const std::vector<uint64_t>&) override {}
  void recallNotify(const TSessionType&, uint32_t, uint64_t) override {}
  void msgReadNotify(const TSessionType&, uint32_t, uint64_t) override {}
  void groupDelNotify(const TSessionType&) override {}
  void groupInfoNotify(GroupRecord&) override {}
  void forbidNotify(const TSessionType&, uint32_t, uint32_t) override {}
  void liftBanNotify(const TSessionType&, uint32_t) override {}
};
