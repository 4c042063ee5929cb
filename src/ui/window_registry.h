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
  [[nodiscard]] bool empty() const { return windows_.empty(); }

  // The process-wide registry in which every page window registers.
  static WindowRegistry& instance();

 private:
  std::map<std::string, CDuiWnd*> windows_;
};
