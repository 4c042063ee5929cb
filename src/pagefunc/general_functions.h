#pragma once
// The page-function sets every decorated page window starts from: the window
// buttons, links and chat settings of JsFunctionGeneralImpl, and the
// components of pages that show messages in JsFunctionDisplayImpl.
//
// Thread: the owner window's (UI) thread; replies of asynchronous work may
// come from any thread through the owner's JsInvoke.
#include <string>
#include <vector>

#include "bridge/js_function.h"
#include "pagefunc/local_files.h"

class CCefDuiWnd;

class JsFunctionGeneralImpl : public bridge::JsFunction {
 public:
  explicit JsFunctionGeneralImpl(CCefDuiWnd* owner);

  [[nodiscard]] CCefDuiWnd* window() const { return window_; }
  // The user dropped or pasted these files on the window: they become files
  // the page may act on; answers the page's file descriptions, in order.
  [[nodiscard]] std::string filesArrived(const std::vector<std::string>& paths);
  // The files this window's page may act on.
  [[nodiscard]] LocalFiles& localFiles() { return localFiles_; }

  std::string close(const std::string& args);
  std::string minimize(const std::string& args);
  std::string maximize(const std::string& args);
  std::string restore(const std::string& args);
  std::string openUrl(const std::string& args);
  std::string setConfig(const std::string& args);

 private:
  CCefDuiWnd* window_;
  LocalFiles localFiles_;
};

class JsFunctionDisplayImpl : public JsFunctionGeneralImpl {
 public:
  explicit JsFunctionDisplayImpl(CCefDuiWnd* owner);
};

// The address a navigation-menu link ("kxoa://" + an OA path or address)
// hands to the web module: the rest without surrounding blanks. A server path
// stays relative, so the web module keeps treating it as one of the server's
// own pages (never foreign, never the default browser).
[[nodiscard]] std::string menuLinkTarget(const std::string& rest);
