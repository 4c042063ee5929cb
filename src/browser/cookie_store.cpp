/*
 * A two-level map behind one mutex and a single shared instance: set creates or overwrites, remove
 * prunes, and get hands out a copy.
 */
#include "browser/cookie_store.h"

CookieStore& CookieStore::instance() {
  static CookieStore store;
  return store;
}

void CookieStore::set(const std::string& domain, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> hold(lock_);
  cookies_[domain][name] = value;
}

void CookieStore::remove(const std::string& domain, const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = cookies_.find(domain);
  if (it == cookies_.end()) return;
  it->second.erase(name);
  // Drops the emptied domain, so that get returns false for it instead of true with an empty map.
  if (it->second.empty()) cookies_.erase(it);
}

bool CookieStore::get(const std::string& domain, Cookies& out) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = cookies_.find(domain);
  if (it == cookies_.end()) return false;
  out = it->second;
  return true;
}
