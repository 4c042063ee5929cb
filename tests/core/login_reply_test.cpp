// The sign-in reply's kinds and the update offer's package name.
#include "core/login_reply.h"

#include <gtest/gtest.h>

namespace {

// Some rows settle which rule wins: with both flags set, is_update goes before is_modify_pwd, and
// a flag given as 1 counts like true. Data that is text instead of an object is NoData, the same
// as none.
TEST(LoginReply, KindOfEachReply) {
  using Kind = LoginReply::Kind;
  struct Case {
    const char* text;
    Kind kind;
    const char* message;
  } cases[] = {
      {"not json", Kind::Unreadable, ""},
      {"[1]", Kind::Unreadable, ""},
      {R"({"status":false,"msg":"wrong password"})", Kind::Refused, "wrong password"},
      {R"({"status":true})", Kind::NoData, ""},
      {R"({"status":true,"data":"x"})", Kind::NoData, ""},
      {R"({"status":true,"data":{"is_update":true,"is_modify_pwd":true}})", Kind::Update, ""},
      {R"({"status":true,"data":{"is_modify_pwd":1,"uid":5}})", Kind::ModifyPassword, ""},
      {R"({"status":true,"data":{"uid":5}})", Kind::SignedIn, ""},
  };
  for (const auto& c : cases) {
    const LoginReply reply = readLoginReply(c.text);
    EXPECT_EQ(reply.kind, c.kind) << c.text;
    EXPECT_EQ(reply.message, c.message) << c.text;
  }
}

// A missing leading slash is added, so "upgrade/q_13.2.kx" becomes "/upgrade/q_13.2.kx". When the
// last part is empty, "." or "..", or holds a line break, the path is emptied along with the name.
TEST(LoginReply, UpdatePackageIsOnePlainName) {
  struct Case {
    const char* filePath;
    const char* path;
    const char* name;
  } cases[] = {
      {"upgrade/q_13.2.kx", "/upgrade/q_13.2.kx", "q_13.2.kx"},
      {"/setup.deb", "/setup.deb", "setup.deb"},
      {"", "", ""},
      {"/a/..", "", ""},
      {"..", "", ""},
      {"/a/.", "", ""},
      {"/", "", ""},
      {"/a/b\nc.kx", "", ""},
  };
  // The failing row is named by its input, and the remaining rows still run.
  for (const auto& c : cases) {
    TJson data;
    data.value["file_path"] = c.filePath;
    const UpdatePackage package = updatePackageOf(data);
    EXPECT_EQ(package.path, c.path) << c.filePath;
    EXPECT_EQ(package.fileName, c.name) << c.filePath;
  }
}

}  // namespace
