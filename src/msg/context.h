#pragma once
// What the message model asks of the rest of the client. One place, so the
// bodies and the record stay free of module lookups.
#include <cstdint>
#include <string>


namespace msgctx {

[[nodiscard]] std::u16string languageText(const char* key, const char* fallback);
[[nodiscard]] std::uint32_t signedInUserId();
// The signed-in user's message folder and the program folder; both end with "/".
[[nodiscard]] std::string messageFolder();
[[nodiscard]] std::string programFolder();
// A local path as a file URL for a page.
[[nodiscard]] std::string fileUrl(const std::string& path);
// The notice that a user recalled a message, and the server's clock now.
[[nodiscard]] std::u16string recallText(std::uint32_t recallerId);
[[nodiscard]] std::int64_t serverTime();

}  // namespace msgctx
