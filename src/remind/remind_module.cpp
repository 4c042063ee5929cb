#include "remind/remind_module.h"

#include <algorithm>
#include <array>

#include "core/main_context.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "util/charset.h"

namespace {

bool newestFirst(const RemindUnit& a, const RemindUnit& b) { return a.time > b.time; }

// The organisation or the group list knows the conversation's peer.
bool isKnownSession(const TSessionType& session) {
  const SessionDirectory* directory = sessionDirectory();
  if (!directory || !session.isValid()) return false;
  switch (session.kind) {
    case kSessionGroup:
    case kSessionDiscuss: return !directory->groupUserJson(session.toKey()).isNull();
    case kSessionDept: return directory->department(session.id).has_value();
    default: return !directory->userJson(session.id).isNull();
  }
}

}  // namespace

RemindUnit::RemindUnit(const TJson& notice)
    : content(notice.getWString(u"content")),
      time(notice.getInt("time")),
      msgType(9),
      session(kSessionP2p, notice.getInt("uid")),
      count(1),
      smsid(notice.getInt("smsid")),
      type(notice.getString("type")),
      senderId(notice.getInt("uid")) {}

RemindUnit RemindUnit::fromSession(const TSessionType& session, int unread, int atMeType, uint32_t time,
                                   const std::string& lastText, uint32_t senderId, int msgType) {
  RemindUnit u;
  u.session = session;
  u.count = unread;
  u.atMeType = atMeType;
  u.time = time;
  u.content = util::utf8ToWide(lastText);
  u.senderId = senderId;
  u.msgType = msgType;
  return u;
}

std::u16string RemindUnit::senderName() const {
  const SessionDirectory* directory = sessionDirectory();
  return directory ? util::utf8ToWide(directory->userName(senderId)) : std::u16string();
}

std::u16string RemindUnit::summary() const {
  constexpr int kSystem = 7;
  if (msgType != kSystem && session.kind != kSessionP2p && senderId != module::getMainContext()->getUid()) {
    if (const std::u16string name = senderName(); !name.empty()) return name + u":" + content;
  }
  return content;
}

std::string RemindUnit::typeKey() const { return type.empty() ? session.kindNameUsers() : type; }

void RemindItem::push(const RemindUnit& unit) {
  auto same = std::find_if(units_.begin(), units_.end(), [&](const RemindUnit& u) { return u.smsid == unit.smsid; });
  if (same == units_.end()) {
    units_.push_back(unit);
  } else {
    if (unit.time > same->time) {
      same->content = unit.content;
      same->time = unit.time;
      same->msgType = unit.msgType;
    }
    same->count = unit.smsid == 0 ? same->count + unit.count : 1;
    same->atMeType = std::max(same->atMeType, unit.atMeType);
  }
  std::stable_sort(units_.begin(), units_.end(), newestFirst);
}

std::shared_ptr<RemindUnit> RemindItem::first(bool showMsg) const {
  for (const auto& u : units_) {
    if (showMsg || u.smsid != 0) {
      auto out = std::make_shared<RemindUnit>(u);
      out->count = count(showMsg);
      return out;
    }
  }
  return nullptr;
}

int RemindItem::count(bool showMsg) const {
  int n = 0;
  for (const auto& u : units_) {
    if (showMsg || u.smsid != 0) n += u.count;
  }
  return n;
}

bool RemindItem::hasSms() const {
  return std::any_of(units_.begin(), units_.end(), [](const RemindUnit& u) { return u.smsid != 0; });
}

void RemindItem::removeSms(uint32_t smsid) {
  std::erase_if(units_, [&](const RemindUnit& u) { return u.smsid == smsid; });
  std::stable_sort(units_.begin(), units_.end(), newestFirst);
}

void RemindMap::insert(const RemindUnit& unit) {
  std::lock_guard hold(lock_);
  const std::string key = unit.key();
  auto& item = items_[key];
  if (!item) item = std::make_shared<RemindItem>();
  item->push(unit);
  QLOG_DEBUG("RemindMap::insert(%_, %_, %_)", key, unit.smsid, unit.summary().size());
  QLOG_DEBUG("RemindMap::size(%_)", items_.size());
}

void RemindMap::update(const RemindUnit& unit) {
  std::lock_guard hold(lock_);
  if (auto it = items_.find(unit.key()); it != items_.end()) it->second->push(unit);
}

bool RemindMap::removeRemind(const std::string& key, uint32_t smsid) {
  std::lock_guard hold(lock_);
  QLOG_DEBUG("RemindMap::removeRemind(%_, %_)", key, smsid);
  auto it = items_.find(key);
  if (it == items_.end()) return false;
  const size_t before = it->second->units().size();
  it->second->removeSms(smsid);
  const bool removed = it->second->units().size() != before;
  if (it->second->empty()) items_.erase(it);
  QLOG_DEBUG("RemindMap::size(%_)", items_.size());
  return removed;
}

void RemindMap::removeAllMsgRemind() {
  std::lock_guard hold(lock_);
  QLOG_DEBUG("removeAllMsgRemind()");
  for (auto& [key, item] : items_) item->removeSms(0);
}

std::list<RemindUnit> RemindMap::allLocked() const {
  std::list<RemindUnit> all;
  for (const auto& [key, item] : items_) {
    if (auto first = item->first(showMsg_)) all.push_back(*first);
  }
  all.sort(newestFirst);  // stable
  return all;
}

std::list<RemindUnit> RemindMap::getAllRemind() const {
  std::lock_guard hold(lock_);
  auto all = allLocked();
  QLOG_DEBUG("RemindMap::getAllRemind(%_)", all.size());
  return all;
}

std::shared_ptr<RemindItem> RemindMap::getRemindItem(const std::string& key) const {
  std::lock_guard hold(lock_);
  auto it = items_.find(key);
  if (it == items_.end() || (!showMsg_ && !it->second->hasSms())) return nullptr;
  // A copy: the caller reads it while other threads go on changing the map.
  return std::make_shared<RemindItem>(*it->second);
}

std::shared_ptr<RemindUnit> RemindMap::unitsLocked(const std::string& key) const {
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : it->second->first(showMsg_);
}

std::shared_ptr<RemindUnit> RemindMap::getRemindUnits(const std::string& key) const {
  std::lock_guard hold(lock_);
  return unitsLocked(key);
}

std::optional<uint32_t> RemindMap::firstSmsId(const std::string& key) const {
  std::lock_guard hold(lock_);
  if (auto unit = unitsLocked(key)) return unit->smsid;
  return std::nullopt;
}

std::string RemindMap::getFirstRemindKey() const {
  std::lock_guard hold(lock_);
  const auto all = allLocked();
  return all.empty() ? std::string() : all.front().key();
}

RemindOpreateParam RemindMap::getRemindParam(const std::string& key) const {
  RemindOpreateParam p;
  p.key = key.empty() ? getFirstRemindKey() : key;
  // Key and reminder are read one after the other: a reminder removed between
  // the two reads answers none.
  if (const std::optional<uint32_t> smsid = firstSmsId(p.key)) {
    p.smsid = *smsid;
    p.none = false;
  }
  QLOG_DEBUG("RemindMap::getRemindParam(%_,%_)", p.key, p.none ? std::string("none") : std::to_string(p.smsid));
  return p;
}

bool RemindMap::hasRemind() const {
  std::lock_guard hold(lock_);
  return std::any_of(items_.begin(), items_.end(), [&](const auto& kv) { return kv.second->count(showMsg_) != 0; });
}

void RemindMap::clear() {
  std::lock_guard hold(lock_);
  items_.clear();
}

bool RemindMap::setShowMsg(bool show) {
  std::lock_guard hold(lock_);
  if (showMsg_ == show) return false;
  showMsg_ = show;
  return true;
}

namespace module {

namespace {
RemindModule_Impl& instance() {
  static RemindModule_Impl module;
  return module;
}
}  // namespace

void setRemindModes(RemindMode* tray, RemindMode* floating) { instance().setModes(tray, floating); }

IRemindModule* getRemindModule() { return &instance(); }

}  // namespace module

void RemindModule_Impl::setModes(RemindMode* tray, RemindMode* floating) {
  trayMode_.store(tray);
  floatMode_.store(floating);
}

void RemindModule_Impl::init(bool floatMode) {
  QLOG_DEBUG("RemindModule_Impl::init(%_)", floatMode);
  RemindMode* mode = floatMode ? floatMode_.load() : trayMode_.load();
  mode_.store(mode);
  if (mode) mode->activate();
  if (!presented_.load() && !map_.getAllRemind().empty()) refresh({});
}

void RemindModule_Impl::openAllRemind(bool open) {
  QLOG_DEBUG("RemindModule_Impl::openAllRemind(%_)", open);
  clear();
  notifyFlash();
}

void RemindModule_Impl::openRemind(const std::string& key, bool open) {
  QLOG_DEBUG("RemindModule_Impl::openRemind(%_, %_)", key, open);
  const RemindOpreateParam p = map_.getRemindParam(key);
  if (p.key.empty() || p.none) return;
  if (IRemindCallback* cb = callback_.load(); open && cb) cb->openChat(p.key, p.smsid);
  remove(p.key, p.smsid);
}

bool RemindModule_Impl::removeSmsUnread(const TSessionType& session, uint32_t smsid) {
  QLOG_DEBUG("RemindModule_Impl::removeSmsUnread(%_, %_)", session.toKey(), smsid);
  const bool removed = map_.removeRemind(session.toKey(), smsid);
  refresh(session.toKey());
  if (IRemindCallback* cb = callback_.load()) cb->onClearUnread(session);
  return removed;
}

void RemindModule_Impl::pushMsgs(const std::vector<RemindUnit>& units) {
  QLOG_DEBUG("RemindModule_Impl::pushMsgs(%_)", units.size());
  map_.removeAllMsgRemind();
  for (const auto& u : units) {
    if (isKnownSession(u.session)) map_.insert(u);
  }
  refresh({});
}

void RemindModule_Impl::pushSmss(const std::vector<RemindUnit>& units) {
  QLOG_DEBUG("RemindModule_Impl::pushSmss(%_)", units.size());
  for (const auto& u : units) {
    if (isKnownSession(u.session)) map_.insert(u);
  }
  refresh({});
}

void RemindModule_Impl::push(const RemindUnit& unit) {
  QLOG_DEBUG("RemindModule_Impl::push(%_)", unit.key());
  map_.insert(unit);
  refresh(unit.key());
}

void RemindModule_Impl::update(const RemindUnit& unit) {
  QLOG_DEBUG("RemindModule_Impl::update(%_)", unit.key());
  map_.update(unit);
  refresh(unit.key());
}

void RemindModule_Impl::remove(const std::string& key, uint32_t smsid) {
  QLOG_DEBUG("RemindModule_Impl::remove(%_, %_)", key, smsid);
  map_.removeRemind(key, smsid);
  refresh(key);
}

void RemindModule_Impl::clear() {
  QLOG_DEBUG("RemindModule_Impl::clear()");
  map_.clear();
  refresh({});
}

void RemindModule_Impl::setShowMsg(bool show) {
  if (map_.setShowMsg(show)) refresh({});
}

void RemindModule_Impl::refresh(const std::string& key) {
  QLOG_DEBUG("RemindModule_Impl::update(%_)", key);
  if (RemindMode* mode = mode_.load()) {
    presented_.store(true);
    if (key.empty()) {
      mode->updateAll();
    } else {
      mode->update(key);
    }
  }
  notifyFlash();
}

void RemindModule_Impl::notifyFlash() {
  IRemindCallback* cb = callback_.load();
  if (!cb) return;
  const RemindOpreateParam p = map_.getRemindParam({});
  cb->flash(!p.key.empty() && !p.none);
}

namespace {

struct TypeRow {
  std::array<const char*, 5> ids;
  RemindTypeInfo info;
};

// Every notice type of the OA server, and the conversation kinds.
const TypeRow kTypeRows[] = {
    {{"0"}, {"systemRemind", "您有新的系统提醒", "meeting.png"}},
    {{"1"}, {"notifyRemind", "发布了公告通知", "notify.png"}},
    {{"2"}, {"emailRemind", "发来新邮件", "email.png"}},
    {{"3"}, {"netMeetingRemind", "您有网络会议提醒", "net_meeting.png"}},
    {{"4"}, {"wageRemind", "您有工资上报提醒", "wage.png"}},
    {{"5"}, {"calendarRemind", "发来日程安排", "calendar.png"}},
    {{"6", "6_1"}, {"attendanceRemind", "您有考勤批示提醒", "attendance.png"}},
    {{"7", "40", "41"}, {"flowworkRemind", "发来工作流", "workflow.png"}},
    {{"23", "39", "11_7", "11_40", "11_41"}, {"approveCenterRemind", "您有流程中心提醒", "workflow.png"}},
    {{"8"}, {"meetingRemind", "您有会议申请", "meeting.png"}},
    {{"9"}, {"vehicleRemind", "您有车辆申请", "vehicle.png"}},
    {{"10"}, {"mobileRemind", "您有手机短信", "mobile_sms.png"}},
    {{"11"}, {"voteRemind", "您有投票提醒", "vote.png"}},
    {{"12"}, {"workPlanRemind", "您有工作计划提醒", "work_plan.png"}},
    {{"13"}, {"workLogRemind", "您有工作日志提醒", "work_log.png"}},
    {{"14"}, {"newsRemind", "您有新闻", "news.png"}},
    {{"15"}, {"assetRemind", "您有考核提醒", "asset.png"}},
    {{"16"}, {"pubFileCabRemind", "您有公共文件柜提醒", "pub_file_cab.png"}},
    {{"17"}, {"netdiskRemind", "您有网络硬盘提醒", "netdisk.png"}},
    {{"18"}, {"discussionRemind", "您有内部讨论区提醒", "discussion.png"}},
    {{"19"}, {"salaryRemind", "您有工资条提醒", "salary.png"}},
    {{"20"}, {"perFileCabRemind", "您有个人文件柜提醒", "per_file_cab.png"}},
    {{"22"}, {"reviewRemind", "您有审核提醒", "review.png"}},
    {{"24"}, {"onlineRemind", "上线了", "online.png"}},
    {{"30", "31", "32", "33"}, {"trainingRemind", "您有培训提醒", "training.png"}},
    {{"34"}, {"assessRemind", "您有效果评估提醒", "assess.png"}},
    {{"35"}, {"saleContractRemind", "您有销售合同提醒", "sale_contract.png"}},
    {{"37"}, {"archiveRemind", "您有档案管理提醒", "archive.png"}},
    {{"42"}, {"projectRemind", "您有项目管理提醒", "project.png"}},
    {{"43"}, {"suppliesRemind", "您有办公用品审批提醒", "supplies.png"}},
    {{"44"}, {"faxRemind", "您有网络传真提醒", "fax.png"}},
    {{"45"}, {"calendarRemind", "您有周期性事务提醒", "calendar.png"}},
    {{"46"}, {"reportRemind", "您有报表提示提醒", "report.png"}},
    {{"63"}, {"contractRemind", "您有合同到期提醒", "contract.png"}},
    {{"70"}, {"documentRemind", "您有待处理公文", "document.png"}},
    {{"74"}, {"groupRemind", "您有群组提醒", "group_invitation.png"}},
    {{"79"}, {"coordinationRemind", "发来任务", "coordination.png"}},
    {{"81"}, {"smsShareRemind", "发布了Ravlet分享", "sms.png"}},
    {{"82"}, {"communityRemind", "您有企业社区消息", "community.png"}},
    {{"85"}, {"assistRemind", "对您的邮件点赞", "assist.png"}},
    {{"86"}, {"followRemind", "关注了您", "follow.png"}},
    {{"WIKI"}, {"wikiRemind", "您有维基百科提醒", "wiki.png"}},
    {{"sms"}, {"smsRemind", "您有新Ravlet", "sms.png"}},
    {{"users"}, {"msgRemind", "发来新消息", "msg.png"}},
    {{"group", "discuss", "dept"}, {"msgRemind", "发来新消息", "group.png"}},
};

const RemindTypeInfo kFallback{"remind", "您有事务提醒", "remind.png"};

}  // namespace

std::u16string RemindTypeInfo::caption() const { return LanguageTable::instance().getText(languageKey, defaultCaption); }

const RemindTypeInfo& findRemindTypeInfo(const std::string& typeId) {
  for (const auto& row : kTypeRows) {
    for (const char* id : row.ids) {
      if (id && typeId == id) return row.info;
    }
  }
  return kFallback;
}

size_t remindTypeIdCount() {
  size_t n = 0;
  for (const auto& row : kTypeRows) n += std::count_if(row.ids.begin(), row.ids.end(), [](const char* id) { return id; });
  return n;
}
