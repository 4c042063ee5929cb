/*
 * Gives pages control of their own window, links and chat settings, and assembles the fuller set
 * of calls for windows that display messages. Handlers registered in the table take a JSON text
 * and return a status JSON, kOk even when the arguments do not parse. The general object also owns
 * the LocalFiles list that the file components consult.
 */
#include "pagefunc/general_functions.h"

#include <ctime>

#include "browser/page_window.h"
#include "core/common.h"
#include "text/utf.h"
#include "core/sys_config.h"
#include "db/menu_table.h"
#include "log/log.h"
#include "pagefunc/file_components.h"
#include "pagefunc/msg_depend_component.h"
#include "pagefunc/neighbours.h"
#include "pagefunc/record_components.h"
#include "util/json.h"
#include "util/strings.h"

namespace {

const char* const kOk = "{\"status\":1}";
constexpr std::string_view kMenuScheme = "kxoa://";

const bridge::SyncEntry<JsFunctionGeneralImpl> kGeneralSync[] = {
    {"close", &JsFunctionGeneralImpl::close},       {"minimize", &JsFunctionGeneralImpl::minimize},
    {"maximize", &JsFunctionGeneralImpl::maximize}, {"restore", &JsFunctionGeneralImpl::restore},
    {"openUrl", &JsFunctionGeneralImpl::openUrl},   {"setConfig", &JsFunctionGeneralImpl::setConfig},
};

}  // namespace

// Takes what follows the menu scheme and strips the surrounding blanks: " abc " becomes "abc".
std::string menuLinkTarget(const std::string& rest) {
  std::string target = rest;
  util::trim(target);
  return target;
}

JsFunctionGeneralImpl::JsFunctionGeneralImpl(CCefDuiWnd* owner) : JsFunction(owner), window_(owner) {
  bridge::registerTable(context(), this, kGeneralSync);
}

std::string JsFunctionGeneralImpl::close(const std::string&) {
  // Closing may ask the user first (running transfers); a modal question
  // inside the page call would hold the engine's work until it is answered.
  (void)window_->mailbox()->post([window = window_] { window->Close(); });
  return kOk;
}

std::string JsFunctionGeneralImpl::minimize(const std::string&) {
  window_->showMinimized();
  return kOk;
}

std::string JsFunctionGeneralImpl::maximize(const std::string&) {
  window_->showMaximized();
  return kOk;
}

std::string JsFunctionGeneralImpl::restore(const std::string&) {
  window_->showNormal();
  return kOk;
}

std::string JsFunctionGeneralImpl::openUrl(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  const std::string url = json.getString("url");
  // rfind with position 0 tests only the start of the text, so a scheme further inside a URL does
  // not count.
  if (url.rfind(kMenuScheme, 0) == 0) {
    // Each opening of a menu link is counted under its menuId, with the current time in seconds,
    // before the link is opened.
    db::TDbMenu().sqlIncreaseMenuCount(json.getString("menuId"), static_cast<int64_t>(std::time(nullptr)));
    const std::string target = menuLinkTarget(url.substr(kMenuScheme.size()));
    // A menu target goes to the hook when one is set, else to this window, as ordinary URLs do.
    if (auto& open = pagefunc::neighbours().openWebUrl) {
      open(target);
    } else {
      window_->openUrl(target);
    }
    return kOk;
  }
  window_->openUrl(url);
  return kOk;
}

std::string JsFunctionGeneralImpl::setConfig(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  module::getSysConfigModule()->setChatConfigJson(json);
  // jsoncpp's isMember must not be called on an array or a plain value, hence the isObject test
  // first. Without "showMsg" the hook is not called, so the present setting stays.
  if (json.value.isObject() && json.value.isMember("showMsg")) {
    if (auto& set = pagefunc::neighbours().setShowMsg) set(json.getBool("showMsg"));
  }
  return kOk;
}

// Each path is allowed before its details are returned, so the page can act on the files
// afterwards. The result is a bare array, not wrapped in a status.
std::string JsFunctionGeneralImpl::filesArrived(const std::vector<std::string>& paths) {
  Json::Value files(Json::arrayValue);
  for (const std::string& path : paths) {
    localFiles_.allow(path);
    files.append(util::getFileInfoJson(text::utf8ToUtf16(path)).value);
  }
  return util::jsonToStyledString(files);
}

// The base is complete before the components are added, which they need: their constructors cast
// the owner to JsFunctionGeneralImpl and register in its context.
JsFunctionDisplayImpl::JsFunctionDisplayImpl(CCefDuiWnd* owner) : JsFunctionGeneralImpl(owner) {
  addComponent<JsMsgViewComponent>();
  addComponent<JsRecordPlayComponent>();
  addComponent<JsFileDownloadComponent>();
  addComponent<JsMsgDependComponent>();
}
