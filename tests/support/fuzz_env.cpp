/*
 * Gives a fuzzing process one temporary data root, made on the first call and shared by later
 * ones, and turns a broken check into a message and an abort.
 */
#include "support/fuzz_env.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

const std::string& useFuzzDataRoot() {
  static const std::string root = [] {
    namespace fs = std::filesystem;
    struct stat st {};
    const fs::path base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? fs::path("/dev/shm")
                                                                              : fs::temp_directory_path();
    // mkdtemp overwrites the six X in place, so the string must be writable.
    std::string tmpl = (base / "quorvel-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    setenv("QUORVEL_DATA_ROOT", tmpl.c_str(), 1);
    // The exit handler reads the environment: this string is gone by then.
    std::atexit([] {
      // The error_code form reports a failed removal without throwing; an exception leaving an
      // exit handler would end in std::terminate.
      std::error_code ec;
      if (const char* made = std::getenv("QUORVEL_DATA_ROOT")) std::filesystem::remove_all(made, ec);
    });
    return tmpl + "/";
  }();
  return root;
}

void fuzzFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace testsupport
