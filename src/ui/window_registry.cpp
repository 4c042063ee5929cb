/*
 * Keeps raw window pointers in a map ordered by key, which decides which window each search or
 * walk meets first.
 */
#include "ui/window_registry.h"

#include <vector>

#include "ui/dui_window.h"

void WindowRegistry::add(const std::string& key, CDuiWnd* window) { windows_.emplace(key, window); }

void WindowRegistry::remove(CDuiWnd* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second == window) {
      // The erase invalidates the iterator, so the loop must end here.
      windows_.erase(it);
      return;
    }
  }
}

CDuiWnd* WindowRegistry::findLiveWindow(CDuiWnd* foreground) const {
  CDuiWnd* first = nullptr;
  for (const auto& [key, w] : windows_) {
    if (!w || !w->isVisible()) continue;
    if (w == foreground) return w;
    if (!first) first = w;
  }
  return first;
}

void WindowRegistry::closeAll() {
  // Closing may remove entries; walk a copy.
  std::vector<CDuiWnd*> open;
  for (const auto& [key, w] : windows_)
    if (w) open.push_back(w);
  for (CDuiWnd* w : open) w->Close();
}

// Walks the live map, unlike closeAll: `visit` must not remove entries, because erasing the
// current one breaks the iteration.
void WindowRegistry::forEach(const std::function<void(CDuiWnd*)>& visit) const {
  for (const auto& [key, w] : windows_)
    if (w) visit(w);
}

// An unknown key gives null.
CDuiWnd* WindowRegistry::find(const std::string& key) const {
  const auto it = windows_.find(key);
  return it == windows_.end() ? nullptr : it->second;
}

WindowRegistry& WindowRegistry::instance() {
  static WindowRegistry registry;
  return registry;
}
