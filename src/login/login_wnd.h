#pragma once
// The first window of the client: the login page, the U-key step beside it,
// the two timers of the sign-in (login-code polling, U-key fall-back) and the
// hand-over to the main window.
//
// Thread: the UI thread.
#include <QTimer>
#include <functional>
#include <string>

#include "browser/page_window.h"
#include "core/sys_config.h"
#include "login/login_functions.h"

class CLoginWnd final : public CCefDuiWnd, public ILoginWindow, public ISysConfigCallback {
 public:
  // `openMainWindow` makes and shows the main window after a sign-in.
  CLoginWnd(LoginModules modules, std::function<void()> openMainWindow);
  ~CLoginWnd() override;

  [[nodiscard]] std::string GetPagePath() const override;
  [[nodiscard]] std::string GetWindowKey() const override { return "login"; }

  // The U-key page's answer ("OA_SMS" with the value first and the command
  // last); always answers "".
  std::string jsOasms(const std::string& value, const std::string& second, const std::string& command);
  // The U-key page could not be loaded.
  void NavigateError();

  // ILoginWindow
  void loadUkeyUrl() override;
  void stopUkeyTimer() override { ukeyTimer_.stop(); }
  void startCodeTimer() override { codeTimer_.start(1000); }
  void stopCodeTimer() override { codeTimer_.stop(); }
  void loginSucceeded() override;

  // ISysConfigCallback
  void onConfigChanged() override;

 protected:
  // "WebBrowserEx" is the hidden control ("ieweb") that loads the U-key page.
  QWidget* CreateControl(const QString& className, QWidget* parent) override;

 private:
  [[nodiscard]] JsFunctionLoginImpl* loginFunctions() const;

  std::function<void()> openMainWindow_;
  bool ukeyAnswered_ = false;
  QTimer codeTimer_;  // polls the login code once a second while it is shown
  QTimer ukeyTimer_;  // sends the login without a U-key when the U-key page stays silent
};
