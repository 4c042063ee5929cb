#pragma once
// The deployment's fixed secrets: the keys of the two settings files and the
// AES-GCM IV and additional data that the long link and the settings files
// share. They must match the message server and every program that reads the
// settings files (the client and the launcher), so they live in one file that
// all of them read, "quorvel-keys.json" in the program folder:
//
//   {
//     "settingsKey": "<32 letters or digits>",           key of "global.kx"
//     "accountKey":  " <32 upper-case hex digits>",      key of "account.kx"
//     "gcmIv":       "<24 hex digits>",                  12-byte IV
//     "gcmAad":      "<32 hex digits>",                  16-byte additional data
//     "ssoLinkKey":  "<32 lower-case hex digits>",       key of the single-sign-on link
//     "dmpReportUrl": "https://<host>",                   crash-report server (none built in)
//     "dmpReportKey": "<32 lower-case hex digits>"        its report key (none built in)
//   }
//
// A missing file or member, or a member of the wrong form, gives the built-in
// value of that member (logged at error level when the member is malformed).
#include <string>

namespace crypto {

struct DeploymentKeys {
  std::string settingsKey;  // 32 bytes
  std::string accountKey;   // 33 bytes
  std::string gcmIv;        // 12 raw bytes
  std::string gcmAad;       // 16 raw bytes
  std::string ssoLinkKey;   // 32 lower-case hex digits, as the OA server holds it
  // The crash-report server's https base URL and report key; both empty
  // (the built-in values) leave crash reports off.
  std::string dmpReportUrl;
  std::string dmpReportKey;  // 32 lower-case hex digits
};

inline constexpr const char* kKeysFileName = "quorvel-keys.json";

// The built-in values, used where the file does not say otherwise.
[[nodiscard]] DeploymentKeys builtInKeys();

// Reads a keys file; never fails (see above).
[[nodiscard]] DeploymentKeys readKeysFile(const std::string& path);

// Any thread. The process-wide values: read once, on first use, from the
// program folder's "quorvel-keys.json"; never changed afterwards.
const DeploymentKeys& deploymentKeys();

}  // namespace crypto
