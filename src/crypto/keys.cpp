/*
 * Supplies the process's fixed key values by laying a JSON file over built-in defaults. Reading
 * starts from the full set of defaults and replaces one member at a time, so a malformed member
 * leaves the others unaffected. Each member has a validator that runs before its converter, and
 * the converters rely on what it has checked. The merged result is cached for the life of the
 * process.
 */
#include "crypto/keys.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "fs/paths.h"
#include "log/log.h"

namespace crypto {
namespace {

// True for an empty string as well, so callers check the length too.
bool isHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Turns each pair of digits into one byte: "0aff" gives 0x0a 0xff. An odd last digit is dropped,
// and std::stoi throws on a pair it cannot read, so check with isHex first.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

bool validSettingsKey(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool validAccountKey(const std::string& s) {
  // The size test comes first, so s[0] and begin() + 1 are valid. Lower-case digits are refused.
  return s.size() == 33 && s[0] == ' ' &&
         std::all_of(s.begin() + 1, s.end(), [](unsigned char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); });
}

// Takes member `name` into `out` when it is present and of the right form.
template <class Valid, class Convert>
void take(const Json::Value& root, const char* name, std::string& out, Valid valid, Convert convert) {
  if (!root.isMember(name)) return;
  const Json::Value& v = root[name];
  if (v.isString() && valid(v.asString())) {
    out = convert(v.asString());
    return;
  }
  // Logs the member's name but not its value, which may be a key.
  QLOG_ERROR("keys file member %_ is malformed; the built-in value stays", name);
}

}  // namespace

DeploymentKeys builtInKeys() {
  // Filled by position, so the order must follow the fields of DeploymentKeys.
  return DeploymentKeys{
      "q7VwT2mXe9LrB4sKc8NdZ3hYf6PjA5uG",
      " 9F3C5A07E1B64D28C07A5E19B3F64D82",
      fromHex("5c1e9a3f7b20d48e61a7c3f2"),
      fromHex("b3914e7a2d6c08f5e17a4c92d0635b8f"),
      "6f1d2c8e4a9b7305d1e6c2f8a4b09e37",
      "",
      "",
  };
}

DeploymentKeys readKeysFile(const std::string& path) {
  DeploymentKeys keys = builtInKeys();
  std::ifstream in(path, std::ios::binary);
  if (!in) return keys;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
    QLOG_ERROR("keys file %_ is not a JSON object; the built-in values stay", path);
    return keys;
  }
  const auto same = [](const std::string& s) { return s; };
  // Builds a validator for a byte count: hexOf(12) accepts exactly 24 hex digits.
  const auto hexOf = [](size_t bytes) { return [bytes](const std::string& s) { return s.size() == 2 * bytes && isHex(s); }; };
  take(root, "settingsKey", keys.settingsKey, validSettingsKey, same);
  take(root, "accountKey", keys.accountKey, validAccountKey, same);
  take(root, "gcmIv", keys.gcmIv, hexOf(12), fromHex);
  take(root, "gcmAad", keys.gcmAad, hexOf(16), fromHex);
  const auto lowerHex32 = [](const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
  };
  take(root, "ssoLinkKey", keys.ssoLinkKey, lowerHex32, same);
  // The prefix is 8 characters long, so at least one more must follow. That also makes back()
  // below valid.
  const auto httpsUrl = [](const std::string& s) { return s.size() > 8 && s.rfind("https://", 0) == 0; };
  const auto withoutSlash = [](const std::string& s) { return s.back() == '/' ? s.substr(0, s.size() - 1) : s; };
  take(root, "dmpReportUrl", keys.dmpReportUrl, httpsUrl, withoutSlash);
  take(root, "dmpReportKey", keys.dmpReportKey, lowerHex32, same);
  return keys;
}

const DeploymentKeys& deploymentKeys() {
  // Changes to the file take effect only when the process starts again.
  static const DeploymentKeys keys = readKeysFile(util::getExeDir() + kKeysFileName);
  return keys;
}

}  // namespace crypto
