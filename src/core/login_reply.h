#pragma once
// The OA server's sign-in reply as the login page acts on it: refused with
// the server's text, an update offer, a forced password change, or signed in
// with the session's data (MainContext::parseLoginData reads it then).
#include <string>

#include "util/json.h"

struct LoginReply {
  enum class Kind { Unreadable, Refused, NoData, Update, ModifyPassword, SignedIn };
  Kind kind = Kind::Unreadable;
  std::string message;  // Refused: the server's "msg"
  TJson data;           // Update, ModifyPassword, SignedIn: the reply's "data" object
};

[[nodiscard]] LoginReply readLoginReply(const std::string& text);

// The package an update offer names by "file_path": its path below the OA
// address (with a leading "/") and the plain file name it is saved under.
// Both empty when the offer names none, or a name that is no plain file name
// ("..", a name with a control character): such a name would point the
// download outside the folder it is saved in.
struct UpdatePackage {
  std::string path;
  std::string fileName;
};
[[nodiscard]] UpdatePackage updatePackageOf(const TJson& data);
