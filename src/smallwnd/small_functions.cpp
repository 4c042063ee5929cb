/*
 * Answers the calls that pages make from script. Each constructor registers its functions by name
 * in context(), or adds components to the set; a registered function then takes its arguments as
 * JSON text. The synchronous ones return their reply as JSON text, while syncHistory works through
 * a chain of syncPass calls and replies through the window's JsInvoke. Showing dialogs or other
 * windows is left to functions handed to the constructors, and these are tested before use because
 * they may be empty.
 */
#include "smallwnd/small_functions.h"

#include "browser/page_window.h"
#include "core/main_context.h"
#include "core/sys_config.h"
#include "im/im.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "msg/message_table.h"
#include "msg/message_vector.h"
#include "pagefunc/file_components.h"
#include "pagefunc/history_component.h"
#include "pagefunc/small_components.h"
#include "util/json.h"
#include "util/page_reply.h"
#include "util/time_text.h"

namespace {

// The bare success reply, without data; syncPass also sends it as the end mark of a finished pull.
const char* const kOk = "{\"status\":1}";
// One pass of a complete-history pull asks for this many messages.
constexpr uint32_t kSyncBatch = 1000;

// The name on the left is what the page calls. A new member function needs an entry here too,
// because the constructor registers just what the table lists.
const bridge::SyncEntry<JsFunctionChatLogImpl> kChatLogSync[] = {
    {"getHistoryImages", &JsFunctionChatLogImpl::getHistoryImages},
    {"getHistoryFiles", &JsFunctionChatLogImpl::getHistoryFiles},
};
const bridge::AsyncEntry<JsFunctionChatLogImpl> kChatLogAsync[] = {
    {"syncHistory", &JsFunctionChatLogImpl::syncHistory},
};
const bridge::SyncEntry<JsFunctionConfigImpl> kConfigSync[] = {
    {"getSystemSetting", &JsFunctionConfigImpl::getSystemSetting},
    {"saveSystemSetting", &JsFunctionConfigImpl::saveSystemSetting},
    {"selectPath", &JsFunctionConfigImpl::selectPath},
    {"importHistoryData", &JsFunctionConfigImpl::importHistoryData},
};

// The session a page names by "scene" and "id".
TSessionType pageSession(const TJson& json) {
  return TSessionType::fromKindAndId(json.getString("scene"), json.getString("id"));
}

// Shared body of the two history lists: `fetch` is the TDbMessage query that fills the vector and
// `toJson` the MessageVector method that turns it into the reply's data. Arguments that do not
// parse get the bare status.
template <class Fetch, class ToJson>
std::string historyList(const std::string& args, Fetch fetch, ToJson toJson) {
  TJson json;
  if (!json.parse(args)) return kOk;
  TDbMessage table;  // makes the table when it is missing
  MessageVector messages;
  (void)(table.*fetch)(messages, pageSession(json));
  return util::jsonStatusData((messages.*toJson)());
}

}  // namespace

JsFunctionChatLogImpl::JsFunctionChatLogImpl(CCefDuiWnd* owner) : JsFunctionDisplayImpl(owner) {
  bridge::registerTable(context(), this, kChatLogSync);
  bridge::registerTable(context(), this, kChatLogAsync);
  addComponent<JsMsgHistoryComponent>();
}

std::string JsFunctionChatLogImpl::getHistoryImages(const std::string& args) {
  return historyList(args, &TDbMessage::sqlGetImageMessage, &MessageVector::toImageListJson);
}

std::string JsFunctionChatLogImpl::getHistoryFiles(const std::string& args) {
  return historyList(args, &TDbMessage::sqlGetFileMessage, &MessageVector::toFileListJson);
}

void JsFunctionChatLogImpl::syncHistory(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  // Pass 0 never compares lastAsked, so the -2 is a mere placeholder that differs from the -1 and
  // 0 tested in syncPass.
  syncPass(json.getString("key"), callName, 0, -2);
}

// One step of the pull: looks at the oldest id still to be synchronised, then either finishes or
// asks for the next batch and comes back with pass + 1. Example: pass 0 finds 5000 and asks, pass
// 1 finds 4000 and asks, pass 2 finds 4000 again, equal to lastAsked, and ends the pull after two
// requests.
void JsFunctionChatLogImpl::syncPass(const std::string& key, const std::string& callName, int pass,
                                     int64_t lastAsked) {
  const int64_t oldest = TDbMessage().sqlGetSyscMessageMinId(TSessionType(key));
  // Done when everything stored is synchronised, when a later pass finds the
  // session still empty, or when a pass left the store where it was (a
  // server that answers nothing new would otherwise be asked for ever).
  if (oldest == -1 || (pass > 0 && (oldest == 0 || oldest == lastAsked))) {
    QLOG_INFO("syncHistory done after %_ passes.", pass);
    window()->JsInvoke(callName, kOk);
    return;
  }
  Json::Value progress(Json::objectValue);
  progress["key"] = key;
  // Counted from 1 for the page and sent before the request goes out, so progress 1 announces the
  // first batch.
  progress["pass"] = pass + 1;
  window()->JsInvoke("syncHistoryProgress", util::jsonToString(progress));
  // Taken now, on the window's thread: the answer may come on another thread and after the window
  // has gone. The callback therefore touches only the mailbox, and `this` is used only inside the
  // posted function.
  const ui::Mailbox box = window()->mailbox();
  // The -1 was turned away above, so the cast to unsigned cannot make a huge id of it. A 0 gets
  // through on pass 0, which lets an empty session be filled.
  PendingSyncMap::instance().request(key, static_cast<uint64_t>(oldest), kSyncBatch,
                                     [box, this, key, callName, pass, oldest](uint32_t) {
                                       // The next pass runs on the window's thread, if the window is still there.
                                       (void)box->post([this, key, callName, pass, oldest] {
                                         syncPass(key, callName, pass + 1, oldest);
                                       });
                                     });
}

JsFunctionConfigImpl::JsFunctionConfigImpl(CCefDuiWnd* owner, ConfigDialogs dialogs)
    : JsFunctionGeneralImpl(owner), dialogs_(std::move(dialogs)) {
  bridge::registerTable(context(), this, kConfigSync);
}

std::string JsFunctionConfigImpl::getSystemSetting(const std::string&) {
  return util::jsonStatusData(module::getSysConfigModule()->getConfigJson().value);
}

std::string JsFunctionConfigImpl::saveSystemSetting(const std::string& args) {
  module::ISysConfigModule* config = module::getSysConfigModule();
  (void)config->setConfigJson(args);
  // Comes after setConfigJson, so that observers which read the configuration find the new values.
  config->notifyObservers();
  return "{\"status\": 1}";
}

// Adds "/" unless the path already ends with a slash of either kind: "D:\data" becomes "D:\data/",
// while "D:\" stays. An empty folder would become "/", so selectPath turns that case away first.
std::string folderReply(const std::string& folder) {
  std::string out = folder;
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out += '/';
  return util::jsonStatusData(Json::Value(out));
}

std::string JsFunctionConfigImpl::selectPath(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return util::jsonStatusMsg("");
  const std::string title = LanguageTable::instance().getTextUtf8("openFolder", "打开文件夹");
  // Calling an empty std::function throws, so a set without a picker is handled like a cancelled
  // one.
  const std::string folder = dialogs_.pickFolder ? dialogs_.pickFolder(title, json.getString("path")) : std::string();
  // A cancelled picker answers too, so the page never waits for ever.
  if (folder.empty()) return util::jsonStatusMsg("");
  return folderReply(folder);
}

// Without an import function the page gets the same answer as when no older history was found.
std::string JsFunctionConfigImpl::importHistoryData(const std::string&) {
  const uint32_t uid = module::getMainContext()->getUid();
  if (dialogs_.importHistory && dialogs_.importHistory(uid)) return kOk;
  return util::jsonStatusMsg(LanguageTable::instance().getTextUtf8("notFoundHistory", "未找到历史数据"));
}

std::string aboutInfoJson() {
  std::string date = util::getBuildDate();
  // An eight-character build date is split into year, month and day: "20240315" becomes
  // "2024.03.15". A text of another length is shown as it is.
  if (date.size() == 8) date = date.substr(0, 4) + "." + date.substr(4, 2) + "." + date.substr(6, 2);
  Json::Value data(Json::objectValue);
  data["nameAndVersion"] = "BelmorOA " + date;
  data["right"] = "Belmor";
  data["copyRight"] = "Copyright © 2024 Belmor. All rights reserved.";
  return util::jsonStatusData(data);
}

JsFunctionAboutImpl::JsFunctionAboutImpl(CCefDuiWnd* owner) : JsFunctionGeneralImpl(owner) {
  context().addSync("getAboutInfo", [this](const std::string& args) { return getAboutInfo(args); });
}

std::string JsFunctionAboutImpl::getAboutInfo(const std::string&) { return aboutInfoJson(); }

JsFunctionSearchImpl::JsFunctionSearchImpl(CCefDuiWnd* owner, std::function<void(const std::string&)> showChat)
    : JsFunctionChatImpl(owner), showChat_(std::move(showChat)) {
  context().addSync("search", [](const std::string& args) { return searchChatsReply(args); });
  // Inside the constructor the bare name showChat means the parameter, already moved from, so
  // `this->` is needed to reach the member function.
  context().addSync("showChat", [this](const std::string& args) { return this->showChat(args); });
}

// The reply is the same whether or not a chat was asked for, so the page cannot tell from it that
// the arguments failed to parse.
std::string JsFunctionSearchImpl::showChat(const std::string& args) {
  TJson json;
  if (json.parse(args) && showChat_) showChat_(json.getString("key"));
  return kOk;
}

JsFunctionMsgManagerImpl::JsFunctionMsgManagerImpl(CCefDuiWnd* owner) : JsFunctionDisplayImpl(owner) {
  addComponent<JsMsgHistoryComponent>();
  addComponent<JsRecentSessionComponent>();
  addComponent<JsDeptComponent>();
}

JsFunctionAttachImpl::JsFunctionAttachImpl(CCefDuiWnd* owner) : JsFunctionGeneralImpl(owner) {
  addComponent<JsMsgViewComponent>();
  addComponent<JsAttachComponent>();
}
