/*
 * Formats the machine's local time as fixed-layout text, reads such text back into Unix seconds,
 * and builds the version values from one build date. The formatters break a time down to local
 * calendar fields before printing it. The two parsers cut the stamp out of their input, scan it
 * into six integers that start at 0, and pass them to localSeconds, which applies the year and
 * month offsets of std::tm. getClientVersion and getBuildNumber both start from getBuildDate, so
 * changing kBuildDate moves them together.
 */
#include "util/time_text.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "util/charset.h"
#include "util/strings.h"

namespace util {
namespace {

constexpr std::string_view kBuildDate = "2024.09.02";
constexpr std::string_view kClientVersionMajor = "13";

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

// Fields read by the scanf-style formats; the ones not read stay 0.
std::uint32_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // the system decides whether daylight saving applied
  const std::time_t t = std::mktime(&tm);
  // mktime reports failure as -1; it becomes 0, the value parseDateTimeW also returns for a short
  // text.
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::uint32_t>(t);
}

}  // namespace

std::string getLocalTimeString() {
  const std::tm tm = localNow();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

std::u16string getLocalTimeStringW() { return utf8ToWide(getLocalTimeString()); }

std::u16string getLocalDateW() {
  const std::tm tm = localNow();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return utf8ToWide(buf);
}

std::string formatTime(std::uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%4d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min);
  return buf;
}

std::uint32_t parseFileNameTime(std::string_view name) {
  const size_t underscore = name.rfind('_');
  const size_t from = underscore == name.npos ? 0 : underscore + 1;
  const size_t dot = name.rfind('.');
  // A dot before the last underscore belongs to the name, so the stamp then runs to the end:
  // "v1.2_20240902" has from 5 and to 13, giving "20240902".
  const size_t to = dot == name.npos || dot < from ? name.size() : dot;
  const std::string stamp(name.substr(from, to - from));
  int f[6] = {};
  // The field widths split digits that have no separators: "20240902153000" reads as 2024, 9, 2,
  // 15, 30, 0.
  std::sscanf(stamp.c_str(), "%4d%2d%2d%2d%2d%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
  return localSeconds(f[0], f[1], f[2], f[3], f[4], f[5]);
}

std::uint32_t parseDateTimeW(std::u16string_view text) {
  if (text.size() < 19) return 0;
  const std::string head = wideToUtf8(text.substr(0, 19));
  int f[6] = {};
  std::sscanf(head.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
  return localSeconds(f[0], f[1], f[2], f[3], f[4], f[5]);
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string getBuildDate() {
  std::string digits(kBuildDate);
  removeChar(digits, '.');
  return digits;
}

std::string getClientVersion() {
  // The number 0 in six-decimal form pads the date to ten digits; to_chars
  // ignores the locale, which may write "0,000000".
  char zero[16];
  // to_chars writes no terminating zero, so the text is taken up to written.ptr.
  const auto written = std::to_chars(zero, zero + sizeof zero, 0.0, std::chars_format::fixed, 6);
  std::string digits = getBuildDate() + std::string(zero, written.ptr);
  removeChar(digits, '.');
  // "20240902" and "0.000000" join to "202409020.000000"; without the dot the first ten digits are
  // "2024090200".
  return std::string(kClientVersionMajor) + "." + digits.substr(0, 10);
}

double getBuildNumber() {
  const std::string digits = getBuildDate();
  double number = 0.0;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

}  // namespace util
