/*
 * Carries a sign-in from the page's call to the open main window. A password login has two halves:
 * jsLogin takes the per-user semaphore and fills the shared LoginInput, and doLogin sends it once
 * the U-key step ends. A code login skips both halves and joins at parseLoginResponse, which sorts
 * the answer into failure, update, password change or loginSucceeded. Requests go through send(),
 * where attempt_ decides whether an answer still counts. cancelled_ is tested again between the
 * later steps, because a cancel can come while they are under way.
 */
#include "login/login_functions.h"

#include <unistd.h>

#include <set>
#include <vector>

#include "browser/page_window.h"
#include "core/login_reply.h"
#include "core/main_context.h"
#include "core/sys_config.h"
#include "db/database.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "http/http_client.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "smallwnd/small_windows.h"
#include "settings/url.h"
#include "tasks/file_transfer_module.h"
#include "tasks/http_tasks.h"
#include "text/utf.h"
#include "util/codec.h"
#include "platform/process/updater.h"
#include "util/page_reply.h"
#include "util/strings.h"
#include "util/time_text.h"

namespace {

// The answer of cancelLogin and deleteAccount, given whether or not there was anything to cancel
// or delete.
const char* const kOk = "{\"status\":1}";
const char* const kInterface = "/quorvel/interface/interface.php";

const bridge::SyncEntry<JsFunctionLoginImpl> kSync[] = {
    {"getLoginConfig", &JsFunctionLoginImpl::jsGetLoginConfig},
    {"cancelLogin", &JsFunctionLoginImpl::jsCancelLogin},
    {"deleteAccount", &JsFunctionLoginImpl::jsDeleteAccount},
    {"saveUrls", &JsFunctionLoginImpl::jsSaveUrls},
};
// These handlers return nothing. They get the page's call name and answer under it later through
// reply(), and some paths, such as arguments that do not parse, send no answer.
const bridge::AsyncEntry<JsFunctionLoginImpl> kAsync[] = {
    {"login", &JsFunctionLoginImpl::jsLogin},
    {"modifyPwd", &JsFunctionLoginImpl::jsModifyPwd},
    {"getLoginCode", &JsFunctionLoginImpl::jsGetLoginCode},
};

// The cast is unchecked: the registered module must really be a SysConfigModule_Impl.
SysConfigModule_Impl* settingsModule() { return static_cast<SysConfigModule_Impl*>(module::getSysConfigModule()); }

// The password remembered for this user on the selected server: the settings
// file's when it is that user, else the account list's.
std::string rememberedPassword(const std::string& userName) {
  SysConfigModule_Impl* settings = settingsModule();
  const OaConfig& config = settings->getConfig();
  // An empty password in the settings does not end the search; the account list may still hold one
  // for the same user.
  if (config.userName == userName && !config.passWord.empty()) return config.passWord;
  const auto& domains = settings->accounts().domains();
  // Accounts are grouped by OA host, so one user name can have a different password on each
  // server. With no match the result is empty.
  const auto it = domains.find(config.getOaHost());
  if (it == domains.end()) return {};
  for (const Account& a : it->second)
    if (a.name == userName) return a.pass;
  return {};
}

// The server entries the page sent, made fit to store: every entry has an OA
// address, a positive id of its own (a new one when it came without one or
// with a taken one) and a message-server host (the OA address's when none
// was entered). A port of 0 stays: the login reply names it.
bool cleanServerEntries(const Json::Value& sent, Json::Value& entries) {
  // Ids are settled in two passes: the first collects those the page claims, the second hands out
  // new ones, so a new id cannot clash with an entry further down. Ids 3, 3, 0 become 3, 4, 5.
  std::vector<UrlInfo> list;
  std::set<int32_t> taken;
  for (const Json::Value& e : sent) {
    UrlInfo entry;
    entry.fromJson(TJson(e));
    util::trim(entry.oaAddr);
    util::trim(entry.imIp);
    // One entry without an address refuses the whole list, and `entries` is left untouched.
    if (entry.oaAddr.empty()) return false;
    if (entry.imIp.empty()) entry.imIp = util::getUrlHost(entry.oaAddr);
    if (entry.name.empty()) entry.name = entry.oaAddr;
    // A port out of range, such as 70000, is treated like one not entered, so adoptImPort can fill
    // it in later.
    if (entry.imPort < 0 || entry.imPort > 65535) entry.imPort = 0;
    // The first entry with an id keeps it; insert() fails for a later duplicate, which is reset to
    // 0 and numbered below. Zero and negative ids never enter `taken`.
    if (entry.id > 0 && !taken.insert(entry.id).second) entry.id = 0;
    list.push_back(entry);
  }
  // The set is sorted, so its last element is the largest id. Gaps are not reused: with 2 and 7
  // taken, the next id is 8.
  int32_t next = taken.empty() ? 1 : *taken.rbegin() + 1;
  entries = Json::Value(Json::arrayValue);
  for (UrlInfo& entry : list) {
    if (entry.id <= 0) entry.id = next++;
    entries.append(entry.toJson().value);
  }
  return true;
}

}  // namespace

// jsLogin compares the password it gets with exactly these bytes, so the page must send them back
// unchanged for the remembered password to be used.
const char* const JsFunctionLoginImpl::kPasswordPlaceholder = "\xEF\xA3\xBF\xEF\xA3\xBF\xEF\xA3\xBF\xEF\xA3\xBF\xEF\xA3\xBF\xEF\xA3\xBF";

JsFunctionLoginImpl::JsFunctionLoginImpl(CCefDuiWnd* owner, ILoginWindow* window, LoginModules modules)
    : JsFunctionGeneralImpl(owner), loginWindow_(window), modules_(std::move(modules)) {
  bridge::registerTable(context(), this, kSync);
  bridge::registerTable(context(), this, kAsync);
}

// Only a request with an attempt number is held in running_. Login-code requests are sent with
// attempt 0 and are not stopped here.
JsFunctionLoginImpl::~JsFunctionLoginImpl() {
  if (running_) running_->stopStream();
}

TJson JsFunctionLoginImpl::pageLoginConfig() {
  TJson json = module::getSysConfigModule()->getLoginJson();
  Json::Value& v = json.value;
  // Only a password that is set gets the placeholder, so the page can still tell a remembered
  // password from none.
  if (!v["passWord"].asString().empty()) v["passWord"] = kPasswordPlaceholder;
  for (Json::Value& domain : v["accountList"])
    for (Json::Value& account : domain["accounts"])
      if (!account["pass"].asString().empty()) account["pass"] = kPasswordPlaceholder;
  // The server dialog edits the entries whole, message server included.
  v["urls"] = Json::Value(Json::arrayValue);
  for (const UrlInfo& entry : module::getSysConfigModule()->getConfig().urls) v["urls"].append(entry.toJson().value);
  return json;
}

std::string JsFunctionLoginImpl::jsSaveUrls(const std::string& args) {
  TJson json;
  Json::Value entries;
  // The order of the tests matters: JsonCpp allows access by name only on an object or null, so
  // isObject() has to come before ["urls"]. Each failure gives the same message.
  if (!json.parse(args) || !json.value.isObject() || !json.value["urls"].isArray() ||
      !cleanServerEntries(json.value["urls"], entries))
    return util::jsonStatusMsg(uiTextUtf8("emptyAddr", "OA地址不能为空！"));
  // The settings window's own path: the whole settings form with the new entries.
  SysConfigModule_Impl* settings = settingsModule();
  TJson form{Json::Value(Json::objectValue)};
  form.value["data"] = settings->getConfigJson().value;
  form.value["data"]["urls"] = entries;
  // No observer is told: the login page is the caller, and what the user
  // typed into it would be replaced by the settings' names.
  settings->setConfigJson(form.toString());
  // Read back from the module rather than echoed, so the page sees the ids, hosts and names that
  // cleanServerEntries filled in.
  return util::jsonStatusData(pageLoginConfig().value);
}

std::string JsFunctionLoginImpl::jsGetLoginConfig(const std::string&) {
  return util::jsonStatusData(pageLoginConfig().value);
}

// attempt_ stays as it is, so an answer already on its way still reaches parseLoginResponse, which
// drops it because of cancelled_. The flag holds until jsLogin or loginByCode starts a new login.
std::string JsFunctionLoginImpl::jsCancelLogin(const std::string&) {
  cancelled_ = true;
  module::getMainContext()->closeUserSemaphore();
  if (running_) running_->stopStream();
  return kOk;
}

std::string JsFunctionLoginImpl::jsDeleteAccount(const std::string& args) {
  TJson json;
  if (json.parse(args))
    module::getSysConfigModule()->removeAccount(json.getString("domain"), Account{json.getString("name"), {}});
  return kOk;
}

void JsFunctionLoginImpl::reply(const std::string& callName, const std::string& text) {
  window()->JsInvoke(callName, text);
}

void JsFunctionLoginImpl::jsLogin(const std::string& callName, const std::string& args) {
  QLOG_INFO("jsLogin time,%_.", util::nowMs());
  cancelled_ = false;
  TJson json;
  if (!json.parse(args)) return;
  module::MainContext* ctx = module::getMainContext();
  const std::string address = ctx->getServerAddress(true);
  if (address.empty()) return reply(callName, util::jsonStatusMsg(uiTextUtf8("emptyAddr", "OA地址不能为空！")));
  const std::string userName = json.getString("userName");
  std::string password = json.getString("passWord");
  if (userName.empty()) return reply(callName, util::jsonStatusMsg(uiTextUtf8("emptyName", "用户名不能为空！")));
  if (password == kPasswordPlaceholder) password = rememberedPassword(userName);
  // loginFail answers under loginCallName_, so this must be set before the first call to it below.
  // The refusals above use callName directly.
  loginCallName_ = callName;
  // Makes answers to earlier requests stale: once this goes from 4 to 5, send() drops an answer
  // that carries 4.
  ++attempt_;
  requestSent_ = false;
  // The lock's name joins address and user, so the same user name on another server has a lock of
  // its own.
  if (!ctx->createUserSemaphore("quorvelPro " + address + userName))
    return loginFail(uiTextUtf8("userLogined", "用户已经在本机启动过了，请用其他身份登录！"));
  LoginInput* input = ctx->getLoginInput();
  input->userName = userName;
  input->passWord = password;
  // LoginInput outlives the attempt. Without this, a login sent after a U-key time-out would carry
  // the key of an earlier one.
  input->ukey.clear();
  input->isAutoLogin = json.getBool("isAutoLogin");
  input->isRemember = json.getBool("isRemember");
  // Codes of an earlier attempt stay unless this one names their type again.
  const Json::Value& codes = static_cast<const Json::Value&>(json.value)["verify_code_mode"];
  // Read through a const reference, a missing member is null and is not added to the object, so a
  // login without codes skips the loop.
  if (codes.isArray()) {
    for (const Json::Value& e : codes) {
      const TJson entry(e);
      input->verifyCodes[entry.getString("type")] = entry.getString("code");
    }
  }
  loginWindow_->loadUkeyUrl();
}

// Reached from the U-key answer, a navigation error or the timer, whichever comes first.
void JsFunctionLoginImpl::doLogin() {
  if (isLoginCancelled()) return;
  loginWindow_->stopUkeyTimer();
  if (isLoginCancelled()) return;
  // One request per attempt: a U-key answer after the fallback sent it changes nothing.
  if (requestSent_) return;
  requestSent_ = true;
  const LoginInput* input = module::getMainContext()->getLoginInput();
  HttpTaskParam request("/quorvel/interface/login.php", "post");
  request.fields["client_type"] = "8";
  request.fields["client_version"] = util::getClientVersion();
  request.fields["name"] = input->userName;
  request.fields["pass"] = Base64Encode(input->passWord);
  request.fields["ukey"] = input->ukey;
  // A code "12" of type "x" goes out as verify_code_x=12; isSecretKey knows such names by their
  // prefix.
  for (const auto& [type, code] : input->verifyCodes) request.fields["verify_code_" + type] = code;
  QLOG_INFO("login request time,%_.", util::nowMs());
  send(request, attempt_, [this](const LoginCallbackParam& r) { parseLoginResponse(r); });
}

// callLogin gets only a raw pointer, so the callback holds the shared_ptr that keeps the client
// alive until the answer has come.
void JsFunctionLoginImpl::send(const HttpTaskParam& request, uint64_t attempt, Reply onReply) {
  auto client = std::make_shared<Http::HttpClient>();
  // A request with attempt 0 must not replace running_, or jsCancelLogin would stop a poll instead
  // of the login.
  if (attempt != 0) running_ = client;
  module::getFileTransferModule()->callLogin(
      request, client.get(),
      [client, box = window()->mailbox(), this, attempt, onReply = std::move(onReply)](const LoginCallbackParam& r) {
        (void)box->post([this, attempt, onReply, r] {
          // Checked on the window's thread, where attempt_ changes. A stale answer leaves before
          // the reset below, since running_ may by then hold a newer request.
          if (attempt != 0 && attempt != attempt_) return;
          if (attempt != 0) running_.reset();
          onReply(r);
        });
      });
}

// Also gives the semaphore back when cancelled, so callers have nothing to do but return.
bool JsFunctionLoginImpl::isLoginCancelled() {
  if (cancelled_) module::getMainContext()->closeUserSemaphore();
  return cancelled_;
}

std::string JsFunctionLoginImpl::connectFailText(const LoginCallbackParam& r) {
  std::string cause;
  // An answer that arrived but could not be read has no failure class. It shares the ServerError
  // case, where r.failed picks the wording.
  switch (r.failed ? r.failure : Http::Failure::ServerError) {
    case Http::Failure::NameNotResolved:
      cause = uiTextUtf8("connectFailResolve", "无法解析服务器名称");
      break;
    case Http::Failure::Refused:
      cause = uiTextUtf8("connectFailRefused", "服务器拒绝连接");
      break;
    case Http::Failure::TimedOut:
      cause = uiTextUtf8("connectFailTimeout", "连接超时");
      break;
    case Http::Failure::ServerError:
      cause = r.failed ? uiTextUtf8("connectFailServer", "服务器出错") : uiTextUtf8("connectFailReply", "服务器的应答无法识别");
      // A status of 502 adds " (HTTP 502)"; 0 and 200 add nothing.
      if (r.status > 0 && r.status != 200) cause += " (HTTP " + std::to_string(r.status) + ")";
      break;
    case Http::Failure::None:
    case Http::Failure::Other:
      cause = uiTextUtf8("connectFailOther", "网络错误");
      if (!r.text.empty()) cause += " (" + r.text + ")";
      break;
  }
  // One pass over the pattern, so a "%3" inside the address stays as it is.
  const std::string values[] = {uiTextUtf8("connectFail", "连接服务器失败"), r.url, cause};
  const std::string pattern = uiTextUtf8("connectFailDetail", "%1：%2（%3）");
  std::string text;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The pattern comes from the language table, so a translation may reorder the parts. "%2"
    // gives '2' - '1' = 1, the address, and ++i skips the digit. A "%4" or a "%" at the end is
    // copied as it stands.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '3') {
      text += values[pattern[++i] - '1'];
    } else {
      text += pattern[i];
    }
  }
  return text;
}

void JsFunctionLoginImpl::parseLoginResponse(const LoginCallbackParam& r) {
  QLOG_INFO("login reply time,%_.", util::nowMs());
  if (cancelled_) {
    module::getMainContext()->closeUserSemaphore();
    return;
  }
  const LoginReply parsed = r.failed ? LoginReply{} : readLoginReply(r.text);
  switch (parsed.kind) {
    case LoginReply::Kind::Unreadable:
      // The cut to 200 bytes comes first. A secret whose closing quote is lost by it is still
      // masked, since maskValue then runs to the end of the text.
      QLOG_ERROR("parse login ret failed:%_", qlog::redact(r.text.substr(0, 200)));
      return loginFail(connectFailText(r));
    case LoginReply::Kind::Refused:
      return loginFail(parsed.message);
    case LoginReply::Kind::NoData:
      QLOG_ERROR("parse login ret failed:%_", "no data");
      return loginFail(uiTextUtf8("connectFail", "连接服务器失败"));
    case LoginReply::Kind::Update:
      return offerUpdate(parsed.data);
    case LoginReply::Kind::ModifyPassword: {
      QLOG_INFO("login has to modify password.");
      module::MainContext* ctx = module::getMainContext();
      // jsModifyPwd reads the uid and session id back from the context, so they are stored before
      // the page is told to ask for a new password.
      ctx->setUid(parsed.data.getInt("uid"));
      ctx->setSessionId(parsed.data.getString("session_id"));
      TJson data = parsed.data;
      data.value["modifyPwd"] = true;
      return reply(loginCallName_, util::jsonStatusData(data.value));
    }
    case LoginReply::Kind::SignedIn:
      break;
  }
  if (isLoginCancelled()) return;
  loginSucceeded(parsed.data, r.finalUrl);
}

// The order is fixed: the reply's data first, then the user's folder, then the database in it, and
// only then modules_.load. A folder that cannot be made ends the sign-in, while a database that
// does not open is only logged.
void JsFunctionLoginImpl::loginSucceeded(const TJson& data, const std::string& finalUrl) {
  module::MainContext* ctx = module::getMainContext();
  ctx->parseLoginData(data);
  adoptImPort(ctx->getImPort());
  if (modules_.configure) modules_.configure(data);
  if (!ctx->initUserFolder()) {
    QLOG_ERROR("generateGuidPath err:%_", errno);
    return loginFail("generate guid fail:" + UserDataPaths::getRootDir());
  }
  if (!db::openDatabase(UserDataPaths::getDbPath())) QLOG_ERROR("open the user's database failed.");
  ctx->setServerAddress(finalUrl.empty() ? ctx->getServerAddress(true) : finalUrl);
  QLOG_INFO("saveData time,%_.", util::nowMs());
  // Last exit before the login is recorded: a cancel seen here keeps onLoginSucceed from running.
  if (isLoginCancelled()) return;
  module::getSysConfigModule()->onLoginSucceed(*ctx->getLoginInput());
  ctx->setOnline();
  if (modules_.load) modules_.load();
  QLOG_INFO("loadOrg time,%_.", util::nowMs());
  if (isLoginCancelled()) return;
  loginWindow_->loginSucceeded();
  QLOG_INFO("phpLoginSucceed time,%_.", util::nowMs());
}

void JsFunctionLoginImpl::adoptImPort(uint32_t port) {
  OaConfig& config = settingsModule()->getConfig();
  for (UrlInfo& entry : config.urls) {
    // Only the selected entry with no port of its own is changed, so a port the user entered wins.
    // A reply's port of 0 or above 65535 is ignored.
    if (entry.id != config.urlId || entry.imPort != 0 || port == 0 || port > 65535) continue;
    entry.imPort = static_cast<int32_t>(port);
    config.save();
  }
}

void JsFunctionLoginImpl::loginFail(const std::string& message) {
  QLOG_ERROR("login failed:%_", message);
  module::getMainContext()->closeUserSemaphore();
  // After a cancel the page is not told, but the semaphore above is released all the same.
  if (!cancelled_) reply(loginCallName_, util::jsonStatusMsg(message));
}

void JsFunctionLoginImpl::offerUpdate(const TJson& data) {
  const std::string updater = util::getExeDir() + "KxUpdate";
  const std::string address = module::getMainContext()->getServerAddress(false);
  if (util::isPathExist(updater)) {
    const UpdatePackage package = updatePackageOf(data);
    if (package.path.empty()) {
      smallwnd::showAlert(window(), uiTextUtf8("updateSettingError", "升级信息配置错误，请联系管理员"));
    } else {
      util::startUpdater(text::utf8ToUtf16(address + package.path), text::utf8ToUtf16(package.fileName),
                         text::utf8ToUtf16(updater), text::utf8ToUtf16(data.getString("version")),
                         static_cast<uint32_t>(getpid()));
    }
    // With an updater present the window closes even when the package settings were wrong, and the
    // page gets no answer.
    window()->Close();
    return;
  }
  Json::Value value(Json::objectValue);
  value["downUrl"] = address + data.getString("down_url");
  value["isUpdate"] = true;
  // Here the page stays open with the download address, so the lock is released for another try.
  module::getMainContext()->closeUserSemaphore();
  reply(loginCallName_, util::jsonStatusData(value));
}

void JsFunctionLoginImpl::jsModifyPwd(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  module::MainContext* ctx = module::getMainContext();
  HttpTaskParam request(kInterface, "post");
  request.fields["ACTION"] = "up_pass";
  request.fields["uid"] = std::to_string(ctx->getUid());
  request.fields["pass"] = json.getString("password");
  request.fields["pass0"] = json.getString("pass0");
  request.fields["session_id"] = ctx->getSessionId();
  // Counts as an attempt of its own, so a login answer still on its way is dropped.
  ++attempt_;
  send(request, attempt_, [this, callName](const LoginCallbackParam& r) {
    TJson answer;
    if (r.failed || !answer.parse(r.text) || !answer.value.isObject()) {
      QLOG_ERROR("parse login ret failed: %_", qlog::redact(r.text.substr(0, 200)));
      return reply(callName, util::jsonStatusMsg(connectFailText(r)));
    }
    if (!answer.getBool("status")) {
      QLOG_ERROR("login failed:%_", answer.getString("msg"));
      return reply(callName, util::jsonStatusMsg(answer.getString("msg")));
    }
    module::MainContext* context = module::getMainContext();
    // LoginInput still holds the password from before the change, so forgetPassword has to come
    // after this call.
    module::getSysConfigModule()->onLoginSucceed(*context->getLoginInput());
    module::getSysConfigModule()->forgetPassword(Account{context->getLoginInput()->userName, {}});
    context->setRestartReason(MainContextImpl::kRestartChangeUser);
    // The restart takes the lock again: this process must not hold it then.
    context->closeUserSemaphore();
    window()->Close();
  });
}

void JsFunctionLoginImpl::jsGetLoginCode(const std::string& callName, const std::string&) {
  // Polling for the previous code ends here and starts again only once a new id has arrived. If
  // the answer is unreadable or has no id, the timer stays stopped.
  loginWindow_->stopCodeTimer();
  HttpTaskParam request(std::string(kInterface) + "?ACTION=get_codeuid", "get");
  send(request, 0, [this, callName](const LoginCallbackParam& r) {
    if (r.failed) return reply(callName, "{\"status\":0}");
    TJson answer;
    if (!answer.parse(r.text)) return;
    loginCodeId_ = answer.getString("code_uid");
    if (loginCodeId_.empty()) return;
    loginWindow_->startCodeTimer();
    reply(callName, util::jsonStatusData(module::getMainContext()->getServerAddress(false) + kInterface +
                                         "?ACTION=get_login_code&login_codeuid=" + loginCodeId_));
  });
}

void JsFunctionLoginImpl::checkLoginCode() {
  if (loginCodeId_.empty()) return;
  HttpTaskParam request(std::string(kInterface) + "?ACTION=get_code_check&codeuid=" + loginCodeId_, "get");
  send(request, 0, [this](const LoginCallbackParam& r) {
    TJson answer;
    if (r.failed || !answer.parse(r.text)) return;
    const TJson data = answer.getChild("data");
    const std::string type = data.getString("type");
    // Both types are final. With any other type the timer keeps running and checkLoginCode asks
    // again.
    if (type == "invalid" || type == "confirm") loginWindow_->stopCodeTimer();
    window()->JsInvoke("updateLoginCode", data.toString());
    if (type == "confirm") loginByCode();
  });
}

void JsFunctionLoginImpl::loginByCode() {
  cancelled_ = false;
  // No page call is waiting for this login, so its answers go to the page function "loginFail".
  loginCallName_ = "loginFail";
  ++attempt_;
  HttpTaskParam request(
      "/quorvel/interface/login.php?type=login_code&client_type=8&codeuid=" + loginCodeId_, "get");
  send(request, attempt_, [this](const LoginCallbackParam& r) { parseLoginResponse(r); });
}
