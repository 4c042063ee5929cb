#pragma once
// What every page that shows messages asks first: who is signed in (which
// also tells the window that its page is ready), the names and avatars of
// every session key, and the page's way to the OA server through the
// client's own task pool and login session.
#include <string>

namespace bridge {
class JsFunction;
}
class JsFunctionGeneralImpl;

class JsMsgDependComponent {
 public:
  explicit JsMsgDependComponent(bridge::JsFunction* owner);

  std::string getLoginInfo(const std::string& args);
  std::string getUserMap(const std::string& args);
  // A page that shows a few sessions asks for those: {"keys": [session key,
  // ...]} answers the form of getUserMap with the entries of those keys.
  std::string getUserMapByKeys(const std::string& args);
  void jsAjax(const std::string& callName, const std::string& args);

 private:
  JsFunctionGeneralImpl* owner_;
};
