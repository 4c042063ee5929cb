#pragma once
// A page web window: one OA page in the client's engine under the skin's
// caption bar. Pages written for the system web-browser control talk to it
// through external.OA_SMS: they size, maximise or close the window, move to
// the system control ("IS_WEBKIT") or open another address ("OPEN_URL").
//
// Thread: the UI thread.
#include <string>

#include "browser/page_windows.h"

class ISubWebCallback;

class CWebWnd final : public CCefCaptionWnd {
 public:
  // The page address is also the window key.
  CWebWnd(std::string url, ISubWebCallback* callback);
  ~CWebWnd() override;

  // The page address itself when it begins with "http", else the OA server
  // address followed directly by it.
  [[nodiscard]] std::string GetPageUrl() const override;
  [[nodiscard]] static std::string pageUrlFor(const std::string& url, const std::string& serverAddress);
  void Reload();

  void OnMessageReceived(const std::string& name, const std::vector<std::string>& args) override;
  [[nodiscard]] bool IsTrustedPage(const QUrl& url) const override;
  bool OnBeforeBrowse(const QUrl& url) override;
  // The page's new window goes where the web module sends it.
  void OnBeforePopup(QWebEngineNewWindowRequest& request) override;
  // Takes over the new page of a popup request as this window's page (the
  // window was made with the popup flag, so it has no page of its own). The
  // window takes the size the page asked for when that is narrower than half
  // the screen: the page's width by its height and 100 more.
  bool hostPopup(QWebEngineNewWindowRequest& request);
  void sizeForPopup(const QSize& requested);

 protected:
  void InitWindow() override;
  void OnClosed() override;

 private:
  void onPageCommand(const std::string& command, const std::string& first, const std::string& second);
  ISubWebCallback* callback_;
};
