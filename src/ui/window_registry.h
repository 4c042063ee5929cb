#pragma once
// Open windows by key. The registry owns nothing: a window that adds itself
// removes itself before it is deleted.
//
// Thread: the UI thread only; no lock.
#include <functional>
#include <map>
#include <string>

class CDuiWnd;

class WindowRegistry {
 public:
  // An existing key keeps its window.
  void add(const std::string& key, CDuiWnd* window);
  // Erases the first entry, in key order, that holds `window`.
  void remove(CDuiWnd* window);
  // `foreground` when it is registered and open, else the first registered
  // window in key order that is open; null when none is.
  [[nodiscard]] CDuiWnd* findLiveWindow(CDuiWnd* foreground) const;
  // Asks every registered window to close, in key order.
  void closeAll();
  void forEach(const std::function<void(CDuiWnd*)>& visit) const;
  [[nodiscard]] CDuiWnd* find(const std::string& key) const;
  // A child window opener: the window of `key` comes to the front; when none
  // is registered, `make` builds one that registers itself under the key (a
  // page window does so when it is created), and it opens centred on the
  // screen and active. Null when `make` gave none.
  CDuiWnd* raiseOrOpen(const std::string& key, const std::function<CDuiWnd*()>& make);
  [[nodiscard]] bool empty() const { return windows_.empty(); }

  // The process-wide registry in which every page window registers.
  static WindowRegistry& instance();

 private:
  std::map<std::string, CDuiWnd*> windows_;
};
