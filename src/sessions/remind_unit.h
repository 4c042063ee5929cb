#pragma once
// What the session list hands the reminder module: one pending reminder
// (remind/remind_unit.h), and the operations of the reminder module the
// session list calls. The client program installs the reminder module;
// without one nobody is told.
#include <cstdint>
#include <string>
#include <vector>

#include "remind/remind_unit.h"
#include "session_types/session_types.h"

class ISessionReminders {
 public:
  virtual ~ISessionReminders() = default;
  // Replaces every chat-message reminder (notices stay).
  virtual void pushMsgs(const std::vector<RemindUnit>& units) = 0;
  virtual void pushSmss(const std::vector<RemindUnit>& units) = 0;
  virtual void push(const RemindUnit& unit) = 0;
  virtual void update(const RemindUnit& unit) = 0;
  // The key's reminders of that notice id (0: its chat-message reminders).
  virtual void remove(const std::string& key, uint32_t smsid) = 0;
  virtual bool removeSmsUnread(const TSessionType& session, uint32_t smsid) = 0;
  virtual void openRemind(const std::string& key, bool flag) = 0;
  virtual void openAllRemind(bool flag) = 0;
  // The key of the newest reminder; "" when none waits.
  [[nodiscard]] virtual std::string getFirstRemindKey() = 0;
};
