#pragma once
// The main page's navigation menu: the OA server's menu tree, downloaded once
// per server version and cached in the user's database, joined with the
// user's menu permissions and icon table from the login reply.
//
// Thread: parse on the sign-in's thread; getMenuJson on a pool worker (it
// blocks while it downloads). One lock guards the fields.
#include <cstdint>
#include <mutex>
#include <string>

#include "util/json.h"

class MenuInfo {
 public:
  void parse(const TJson& loginData);
  // {"status":1,"data": tree} or a failure reply; downloads when the stored
  // version differs from the login reply's.
  [[nodiscard]] std::string getMenuJson(const std::string& serverAddress);
  [[nodiscard]] std::string toJson();

  // The session's menu.
  static MenuInfo& instance();

 private:
  std::mutex lock_;
  uint32_t naviUpdateTime_ = 0;
  Json::Value naviAuthArr_;
  Json::Value iconfontMenu_;
  std::string menuText_;
};
