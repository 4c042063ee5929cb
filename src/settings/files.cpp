/*
 * Carries settings records between memory and disk: a save turns the archive bytes into
 * ciphertext, then Base64 text, then a replaced file, and a load runs the same steps backwards.
 * OaConfig and AccountMap share this path but differ in file and key. A load that fails before the
 * archive header is accepted leaves the record's fields unread, so they keep their current values.
 */
#include "settings/files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "log/log.h"
#include "settings/archive.h"
#include "fs/paths.h"
#include "platform/file/replace_file.h"
#include "settings/records.h"
#include "util/codec.h"

namespace settings {
namespace {

bool writeReplacing(const std::string& path, const std::string& text) {
  std::error_code ec;
  // The error code keeps this call from throwing; success is judged by replaceFile alone.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string error;
  if (platform::replaceFile(path, text, 0600, &error)) return true;
  QLOG_ERROR("%_", error);
  return false;
}

}  // namespace

bool saveEncrypted(const std::string& path, const std::string& archive, const std::string& key) {
  module::ICryptMoudle* crypt = module::getCryptMoudle();
  std::string cipher;
  if (!crypt->Encrypt(archive, cipher, key)) {
    QLOG_ERROR("Encrypt fail %_.", crypt->getLastError());
    return false;
  }
  if (!writeReplacing(path, Base64Encode(cipher))) {
    QLOG_ERROR("write settings file %_ fail", path);
    return false;
  }
  return true;
}

bool loadEncrypted(const std::string& path, const std::string& key, std::string& archive) {
  // A save killed half-way leaves its temporary file; nothing else removes it.
  platform::removeStaleTemporaries(path, std::chrono::minutes(1));
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened leaves the text empty and goes on to Decrypt like any other
  // input.
  if (in) text << in.rdbuf();
  module::ICryptMoudle* crypt = module::getCryptMoudle();
  if (!crypt->Decrypt(Base64Decode(text.str()), archive, key)) {
    QLOG_ERROR("Decrypt fail %_.", crypt->getLastError());
    return false;
  }
  // An empty archive counts as a failure even after a successful decryption, and this case is not
  // logged.
  return !archive.empty();
}

}  // namespace settings

void OaConfig::save() const {
  settings::ArchiveWriter w;
  write(w);
  settings::saveEncrypted(getFilePath(), w.bytes(), crypto::deploymentKeys().settingsKey);
}

void OaConfig::load() {
  std::string archive;
  if (!settings::loadEncrypted(getFilePath(), crypto::deploymentKeys().settingsKey, archive)) return;
  settings::ArchiveReader r(archive);
  // The folder check below runs even when the header is refused, but not when decryption fails.
  if (r.header()) read(r);
  ensureReceiveFolder();
}

void AccountMap::save() const {
  settings::ArchiveWriter w;
  write(w);
  settings::saveEncrypted(UserDataPaths::getAccountConfigPath(), w.bytes(), crypto::deploymentKeys().accountKey);
}

void AccountMap::load() {
  std::string archive;
  if (!settings::loadEncrypted(UserDataPaths::getAccountConfigPath(), crypto::deploymentKeys().accountKey, archive))
    return;
  settings::ArchiveReader r(archive);
  // Without an accepted header the remembered accounts stay as they were.
  if (r.header()) read(r);
}
