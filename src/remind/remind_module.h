#pragma once
// The reminder module: what waits for the user's attention (unread messages
// per conversation, OA notices each under its own notice id) and the one
// presentation that shows it, the tray popup or the floating windows. The
// recent-session module pushes the reminders; the main window hears through
// IRemindCallback when to flash and which conversation to open.
//
// Thread: any thread may call the module; its map is guarded by one lock, and
// the presentations only post to the UI thread. Callbacks run on the caller's
// thread, outside the lock.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "remind/remind_unit.h"
#include "sessions/remind_unit.h"

// The pending units of one conversation, newest first. Chat-message units
// collapse into one whose count adds up; each notice keeps its own.
class RemindItem {
 public:
  void push(const RemindUnit& unit);
  // The first counting unit with the item's whole count; none when nothing counts.
  [[nodiscard]] std::shared_ptr<RemindUnit> first(bool showMsg) const;
  [[nodiscard]] int count(bool showMsg) const;
  [[nodiscard]] bool hasSms() const;
  void removeSms(uint32_t smsid);
  [[nodiscard]] bool empty() const { return units_.empty(); }
  [[nodiscard]] const std::vector<RemindUnit>& units() const { return units_; }

 private:
  std::vector<RemindUnit> units_;
};

// The reminder to open or flash: a session key and the notice id of its first
// unit. `none` is set when nothing is pending there.
struct RemindOpreateParam {
  std::string key;
  uint32_t smsid = 0;
  bool none = true;
};

class RemindMap {
 public:
  void insert(const RemindUnit& unit);
  void update(const RemindUnit& unit);
  // True when a unit was removed.
  bool removeRemind(const std::string& key, uint32_t smsid);
  void removeAllMsgRemind();
  [[nodiscard]] std::list<RemindUnit> getAllRemind() const;
  // A copy of the key's item; none when absent, or when messages are hidden
  // and the item holds no notice.
  [[nodiscard]] std::shared_ptr<RemindItem> getRemindItem(const std::string& key) const;
  [[nodiscard]] std::shared_ptr<RemindUnit> getRemindUnits(const std::string& key) const;
  [[nodiscard]] std::optional<uint32_t> firstSmsId(const std::string& key) const;
  [[nodiscard]] std::string getFirstRemindKey() const;
  // `key`, or the newest reminder's when empty.
  [[nodiscard]] RemindOpreateParam getRemindParam(const std::string& key) const;
  [[nodiscard]] bool hasRemind() const;
  void clear();
  // True when the flag changed.
  bool setShowMsg(bool show);

 private:
  [[nodiscard]] std::list<RemindUnit> allLocked() const;
  [[nodiscard]] std::shared_ptr<RemindUnit> unitsLocked(const std::string& key) const;
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<RemindItem>> items_;
  bool showMsg_ = false;
};

// A presentation of the reminders. update and updateAll may be called from any
// thread and must only post to the UI thread.
class RemindMode {
 public:
  virtual ~RemindMode() = default;
  virtual void update(const std::string& key) = 0;
  virtual void updateAll() = 0;
  virtual void activate() = 0;
};

class IRemindCallback {
 public:
  virtual ~IRemindCallback() = default;
  // Whether anything is pending: draw attention or stop flashing.
  virtual void flash(bool on) = 0;
  virtual void openChat(const std::string& key, uint32_t smsid) = 0;
  virtual void onClearUnread(const TSessionType& session) = 0;
};

namespace module {

class IRemindModule {
 public:
  virtual ~IRemindModule() = default;
  virtual void init(bool floatMode) = 0;
  virtual void setCallback(IRemindCallback* callback) = 0;
  virtual void openAllRemind(bool open) = 0;
  virtual void openRemind(const std::string& key, bool open) = 0;
  // True when the session held that notice.
  virtual bool removeSmsUnread(const TSessionType& session, uint32_t smsid) = 0;
  virtual void pushMsgs(const std::vector<RemindUnit>& units) = 0;
  virtual void pushSmss(const std::vector<RemindUnit>& units) = 0;
  virtual void push(const RemindUnit& unit) = 0;
  virtual void update(const RemindUnit& unit) = 0;
  [[nodiscard]] virtual std::list<RemindUnit> getAllRemind() = 0;
  [[nodiscard]] virtual std::shared_ptr<RemindItem> getRemindItem(const std::string& key) = 0;
  [[nodiscard]] virtual std::shared_ptr<RemindUnit> getRemindUnits(const std::string& key) = 0;
  [[nodiscard]] virtual RemindOpreateParam getRemindParam(const std::string& key) = 0;
  [[nodiscard]] virtual bool hasRemind() = 0;
  [[nodiscard]] virtual std::string getFirstRemindKey() = 0;
  virtual void remove(const std::string& key, uint32_t smsid) = 0;
  virtual void clear() = 0;
  virtual void setShowMsg(bool show) = 0;
};

// The two presentations, installed by the program (the floating one comes
// with the floating windows); `init` picks one of them.
void setRemindModes(RemindMode* tray, RemindMode* floating);

// The process-wide module.
IRemindModule* getRemindModule();

}  // namespace module

// Also what the recent-session list calls (ISessionReminders).
class RemindModule_Impl final : public module::IRemindModule, public ISessionReminders {
 public:
  void init(bool floatMode) override;
  void setCallback(IRemindCallback* callback) override { callback_.store(callback); }
  void openAllRemind(bool open) override;
  void openRemind(const std::string& key, bool open) override;
  bool removeSmsUnread(const TSessionType& session, uint32_t smsid) override;
  void pushMsgs(const std::vector<RemindUnit>& units) override;
  void pushSmss(const std::vector<RemindUnit>& units) override;
  void push(const RemindUnit& unit) override;
  void update(const RemindUnit& unit) override;
  std::list<RemindUnit> getAllRemind() override { return map_.getAllRemind(); }
  std::shared_ptr<RemindItem> getRemindItem(const std::string& key) override { return map_.getRemindItem(key); }
  std::shared_ptr<RemindUnit> getRemindUnits(const std::string& key) override { return map_.getRemindUnits(key); }
  RemindOpreateParam getRemindParam(const std::string& key) override { return map_.getRemindParam(key); }
  bool hasRemind() override { return map_.hasRemind(); }
  std::string getFirstRemindKey() override { return map_.getFirstRemindKey(); }
  void remove(const std::string& key, uint32_t smsid) override;
  void clear() override;
  void setShowMsg(bool show) override;

  // Tests choose the presentations of their own module.
  void setModes(RemindMode* tray, RemindMode* floating);

 private:
  // Refreshes one key (or everything for "") and tells the main window.
  void refresh(const std::string& key);
  void notifyFlash();

  RemindMap map_;
  std::atomic<RemindMode*> mode_{nullptr};
  std::atomic<bool> presented_{false};
  std::atomic<IRemindCallback*> callback_{nullptr};
  std::atomic<RemindMode*> trayMode_{nullptr};
  std::atomic<RemindMode*> floatMode_{nullptr};
};

// What the floating windows show for a notice type or conversation kind.
struct RemindTypeInfo {
  const char* languageKey;
  const char* defaultCaption;
  const char* icon;
  // The caption of the current UI language, looked up when used.
  [[nodiscard]] std::u16string caption() const;
};

// The row of a type id; the general reminder row for unknown ids.
[[nodiscard]] const RemindTypeInfo& findRemindTypeInfo(const std::string& typeId);
// How many type ids the table knows.
[[nodiscard]] size_t remindTypeIdCount();
