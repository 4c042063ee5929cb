/*
 * Sorts the sign-in reply into one kind for the caller to branch on, and derives the download path
 * and file name from an update's data. The first matching check decides, so a refusal comes before
 * any look at the data.
 */
#include "core/login_reply.h"

#include <algorithm>

#include "fs/paths.h"

LoginReply readLoginReply(const std::string& text) {
  LoginReply reply;
  TJson json;
  // The kind is still Unreadable here, its default.
  if (!json.parse(text) || !json.value.isObject()) return reply;
  if (!json.getBool("status")) {
    reply.kind = LoginReply::Kind::Refused;
    reply.message = json.getString("msg");
    return reply;
  }
  // A success without its data names no user and no session: signing in with
  // it would make user 0 with an empty session.
  if (!json.value.get("data", Json::Value()).isObject()) {
    reply.kind = LoginReply::Kind::NoData;
    return reply;
  }
  reply.data = json.getChild("data");
  // Tested first: a reply with both flags set becomes Update, not ModifyPassword.
  if (reply.data.getBool("is_update")) {
    reply.kind = LoginReply::Kind::Update;
  } else if (reply.data.getBool("is_modify_pwd")) {
    reply.kind = LoginReply::Kind::ModifyPassword;
  } else {
    reply.kind = LoginReply::Kind::SignedIn;
  }
  return reply;
}

UpdatePackage updatePackageOf(const TJson& data) {
  std::string path = data.getString("file_path");
  if (path.empty()) return {};
  if (path.front() != '/') path.insert(path.begin(), '/');
  std::string name = util::getFileName(path);
  // The unsigned parameter matters: as signed chars, UTF-8 bytes from 0x80 up would be negative
  // and count as control characters.
  const bool control = std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (name.empty() || name == "." || name == ".." || control || name.find('/') != std::string::npos) return {};
  // "pkg/a.exe" yields "/pkg/a.exe" and "a.exe".
  return {std::move(path), std::move(name)};
}
