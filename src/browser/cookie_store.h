#pragma once
// The process-wide copy of the browser's cookies (domain -> name -> value),
// for native code that needs the OA session cookies outside the browser. The
// engine keeps it current: cookies it adds or changes are set, cookies it
// removes leave.
//
// Thread: any; one lock guards each call.
#include <map>
#include <mutex>
#include <string>

class CookieStore {
 public:
  using Cookies = std::map<std::string, std::string>;

  static CookieStore& instance();

  void set(const std::string& domain, const std::string& name, const std::string& value);
  void remove(const std::string& domain, const std::string& name);
  // Copies the cookies of `domain` into `out` (replacing its content); false
  // and `out` untouched when the domain has none.
  bool get(const std::string& domain, Cookies& out) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Cookies> cookies_;
};
