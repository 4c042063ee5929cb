#include "support/test_env.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace fs = std::filesystem;

const std::string& dataRoot() {
  static const std::string root = [] {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl + "/";
  }();
  return root;
}

std::string makeTempDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  const std::string dir = dataRoot() + "tmp/" + hint + std::to_string(counter++) + "/";
  fs::create_directories(dir);
  return dir;
}

static std::string envFolder(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v && *v ? v : fallback;
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

std::string sourceDir() { return envFolder("QUORVEL_SOURCE_DIR", QUORVEL_TEST_SOURCE_DIR); }
std::string programDir() { return envFolder("QUORVEL_PROGRAM_DIR", QUORVEL_TEST_PROGRAM_DIR); }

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

}  // namespace testsupport
