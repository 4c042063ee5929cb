/*
 * Gives a test process its own folders, plus small helpers for files, commands and hex text. The
 * data root is made on first use and the runtime and temporary folders lie below it, so removing
 * the root removes them too. The folder functions return a path ending in "/", so callers append
 * names directly.
 */
#include "support/test_env.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace fs = std::filesystem;

const std::string& dataRoot() {
  // Runs once even if several threads come here first. mkdtemp writes the real name over the six
  // X's, hence the writable string.
  static const std::string root = [] {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl + "/";
  }();
  return root;
}

std::string runtimeDir() {
  const std::string dir = dataRoot() + "runtime/";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  return dir;
}

std::string makeTempDir(const std::string& hint) {
  // One counter serves all hints: "dl" and then "up" give tmp/dl0/ and tmp/up1/.
  static std::atomic<int> counter{0};
  const std::string dir = dataRoot() + "tmp/" + hint + std::to_string(counter++) + "/";
  fs::create_directories(dir);
  return dir;
}

static std::string envFolder(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  std::string s = v && *v ? v : fallback;
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

std::string sourceDir() { return envFolder("QUORVEL_SOURCE_DIR", QUORVEL_TEST_SOURCE_DIR); }
std::string programDir() { return envFolder("QUORVEL_PROGRAM_DIR", QUORVEL_TEST_PROGRAM_DIR); }

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void writeFilledFile(const std::string& path, long long mebibytes, char fill) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string block(1 << 20, fill);
  for (long long i = 0; i < mebibytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  // A failed open or write stays in the stream's state, so one check covers all blocks.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string runCommand(const std::string& commandLine) {
  std::string out;
  FILE* pipe = popen(commandLine.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, or a byte above 0x7f could give a negative index; 0xaf becomes "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// An odd last digit is ignored: "abc" gives the one byte 0xab.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace testsupport
