#pragma once
// The client's fixed time formats and its build identity. Times are local
// times of the machine unless said otherwise. Stateless; any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// Now as 14 digits: year, month, day, hour, minute, second ("20240902153000").
[[nodiscard]] std::string getLocalTimeString();
[[nodiscard]] std::u16string getLocalTimeStringW();
// Today as "2024-09-02".
[[nodiscard]] std::u16string getLocalDateW();
// "09/02/2024 15:30"; empty when the time cannot be converted.
[[nodiscard]] std::string formatTime(std::uint32_t seconds);
// The Unix time of the 14-digit stamp between the last "_" and the last "."
// of a file name; missing fields count as 0.
[[nodiscard]] std::uint32_t parseFileNameTime(std::string_view name);
// The Unix time of "2024-09-02 15:30:00" (the first 19 characters); 0 for a
// shorter text.
[[nodiscard]] std::uint32_t parseDateTimeW(std::u16string_view text);

// Now as milliseconds since the Unix epoch, for the step lines of the log.
[[nodiscard]] std::int64_t nowMs();

// "20240902"
[[nodiscard]] std::string getBuildDate();
// "13.2024090200", sent as the login form's client version.
[[nodiscard]] std::string getClientVersion();
// 20240902.0, sent in the long-link login request.
[[nodiscard]] double getBuildNumber();

}  // namespace util
