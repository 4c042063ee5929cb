#pragma once
// The sign-in of the client, as the login page drives it: the page's settings
// and remembered accounts, the password login with the per-user lock and the
// U-key step, the login by code that a phone confirms, the forced update and
// the forced password change.
//
// Thread: page calls and every step that changes the session run on the login
// window's (UI) thread; server replies arrive on pool workers and are carried
// to that thread before they are read. A reply that arrives after its window
// closed, or after the attempt it belongs to was cancelled or replaced, is
// dropped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pagefunc/general_functions.h"
#include "util/json.h"

namespace Http {
class HttpClient;
}
struct HttpTaskParam;
struct LoginCallbackParam;

// What the login window does for its page functions.
class ILoginWindow {
 public:
  virtual ~ILoginWindow() = default;
  // Starts the U-key step; it ends in JsFunctionLoginImpl::doLogin.
  virtual void loadUkeyUrl() = 0;
  virtual void stopUkeyTimer() = 0;
  virtual void startCodeTimer() = 0;
  virtual void stopCodeTimer() = 0;
  // Signed in: the window hands over to the main window.
  virtual void loginSucceeded() = 0;
};

// The session-wide modules a successful sign-in sets up, in two steps: with
// the login reply's data before the user's folder exists, and once the user's
// database is open.
struct LoginModules {
  std::function<void(const TJson& data)> configure;
  std::function<void()> load;
};

class JsFunctionLoginImpl : public JsFunctionGeneralImpl {
 public:
  JsFunctionLoginImpl(CCefDuiWnd* owner, ILoginWindow* window, LoginModules modules);
  ~JsFunctionLoginImpl() override;

  std::string jsGetLoginConfig(const std::string& args);
  std::string jsCancelLogin(const std::string& args);
  std::string jsDeleteAccount(const std::string& args);
  // {"urls": [server entries]}: replaces the configured server entries and
  // answers the login page's new settings.
  std::string jsSaveUrls(const std::string& args);
  void jsLogin(const std::string& callName, const std::string& args);
  void jsModifyPwd(const std::string& callName, const std::string& args);
  void jsGetLoginCode(const std::string& callName, const std::string& args);

  // The U-key step ended (answer, navigation error or time-out): the login
  // request of this attempt goes out, once.
  void doLogin();
  // One poll of the login code.
  void checkLoginCode();

  // The login page's settings with every remembered password replaced by
  // kPasswordPlaceholder, so no password reaches page script.
  [[nodiscard]] static TJson pageLoginConfig();
  // What the page shows in place of a remembered password.
  static const char* const kPasswordPlaceholder;
  // A failed or unreadable sign-in reply as the user reads it: the fixed
  // "could not connect" text, the address tried and the class of the cause.
  [[nodiscard]] static std::string connectFailText(const LoginCallbackParam& r);

 private:
  using Reply = std::function<void(const LoginCallbackParam&)>;
  // Runs the request on the pool; the reply comes back on this window's
  // thread only while `attempt` is still the current one (0: any time).
  void send(const HttpTaskParam& request, uint64_t attempt, Reply onReply);
  void parseLoginResponse(const LoginCallbackParam& r);
  void loginSucceeded(const TJson& data, const std::string& finalUrl);
  void loginFail(const std::string& text);
  // The selected entry saved without a message-server port takes the login reply's.
  static void adoptImPort(uint32_t port);
  void offerUpdate(const TJson& data);
  void loginByCode();
  bool isLoginCancelled();
  void reply(const std::string& callName, const std::string& text);

  ILoginWindow* loginWindow_;
  LoginModules modules_;
  std::string loginCodeId_;
  std::atomic<bool> cancelled_{false};
  std::string loginCallName_;
  uint64_t attempt_ = 0;          // one password login, code login or password change
  bool requestSent_ = false;      // the login request of this attempt went out
  std::shared_ptr<Http::HttpClient> running_;  // the login request in flight, to stop it on cancel
};
