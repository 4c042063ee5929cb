#pragma once
// The encrypted settings files: the Base64 text of the AES-GCM ciphertext and
// tag of a settings archive, written 0600 by replacing the old file whole, so
// a crash during a save keeps the old file or the new one.
#include <string>

namespace settings {

// Encrypts and writes; false (and the old file kept) on any failure, which is logged.
bool saveEncrypted(const std::string& path, const std::string& archive, const std::string& key);
// Reads and decrypts; false when the file is missing, damaged or of another key (logged).
bool loadEncrypted(const std::string& path, const std::string& key, std::string& archive);

}  // namespace settings
