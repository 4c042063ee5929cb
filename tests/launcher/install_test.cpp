#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process/process.h"
#include "support/test_env.h"

namespace {

namespace stdfs = std::filesystem;

std::string build() { return testsupport::programDir() + "../"; }

// Installs the build tree into prefix and keeps that install's manifest.
std::string install(const std::string& prefix) {
  const std::string manifest = prefix.substr(0, prefix.size() - 1) + ".manifest";
  EXPECT_EQ(testsupport::runCommand("cmake --install '" + build() + "' --prefix '" + prefix +
                                    "' >/dev/null 2>&1 && cp '" + build() + "install_manifest.txt' '" + manifest +
                                    "'; echo $?"),
            "0");
  return manifest;
}

void expectInstalledAt(const std::string& prefix) {
  const std::string dir = prefix + "lib/quorvel/";
  for (const char* program : {"quorvel", "quorvelLauncher", "quorvelMessageBox", "KxUpdate", "quorvelAuth",
                              "quorvelIE", "quorvelNtko"})
    EXPECT_NE(stdfs::status(dir + program).permissions() & stdfs::perms::owner_exec, stdfs::perms::none) << program;
  // Every folder and file the programs read from their own folder at run time.
  for (const char* file : {"libKXRecord.so", "quorvel-keys.json", "skn/DirectUpdate.ui", "language/zh-CN.xml",
                           "language/en-US.xml", "vantle/login.html", "vantle/index.html", "icons/main.png",
                           "icons/remind.png", "icons/leave.png", "float/icon/archive.png",
                           "vantle/images/image.jpg"})
    EXPECT_TRUE(stdfs::is_regular_file(dir + file)) << file;
  // No update key unless a release provides one: the updater then refuses every package.
  EXPECT_FALSE(stdfs::exists(dir + "quorvel-update-key.pem"));
  EXPECT_EQ(stdfs::canonical(prefix + "bin/quorvel"), stdfs::canonical(dir + "quorvelLauncher"));
  EXPECT_TRUE(stdfs::is_regular_file(prefix + "share/icons/hicolor/scalable/apps/quorvel.svg"));
  const std::string entry = prefix + "share/applications/quorvel.desktop";
  const std::string text = testsupport::readFile(entry);
  EXPECT_NE(text.find("\nExec=\"" + dir + "quorvelLauncher\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=" + dir + "quorvelLauncher\n"), std::string::npos) << text;
  const auto validation = platform::runForOutput("/usr/bin/desktop-file-validate", {entry});
  ASSERT_TRUE(validation.has_value());
  EXPECT_EQ(*validation, "");
}

// Two installs side by side, each pointing inside its own prefix whatever
// the build was configured with; each uninstall leaves its prefix empty. A
// staged install (the package's way) points at the final prefix, not the
// stage. One case: every install rewrites the build tree's manifest.
TEST(Install, EachPrefixPointsInsideItselfAndUninstallLeavesNothing) {
  const std::string first = testsupport::makeTempDir("prefix one");
  const std::string second = testsupport::makeTempDir("prefix-two");
  const std::string firstManifest = install(first);
  const std::string secondManifest = install(second);
  expectInstalledAt(first);
  expectInstalledAt(second);
  for (const auto& [prefix, manifest] : {std::pair{first, firstManifest}, std::pair{second, secondManifest}}) {
    EXPECT_EQ(testsupport::runCommand("cmake -DMANIFEST='" + manifest + "' -P '" + testsupport::sourceDir() +
                                      "cmake/Uninstall.cmake' >/dev/null 2>&1; echo $?"),
              "0");
    EXPECT_TRUE(stdfs::is_empty(prefix)) << prefix << " keeps "
                                         << (stdfs::is_empty(prefix) ? "" : stdfs::begin(stdfs::recursive_directory_iterator(prefix))->path().string());
  }

  const std::string stage = testsupport::makeTempDir("stage");
  ASSERT_EQ(testsupport::runCommand("DESTDIR='" + stage + "' cmake --install '" + build() +
                                    "' --prefix /opt/quorvel-test >/dev/null 2>&1; echo $?"),
            "0");
  const std::string root = stage + "opt/quorvel-test/";
  EXPECT_EQ(stdfs::read_symlink(root + "bin/quorvel"), "../lib/quorvel/quorvelLauncher");
  const std::string text = testsupport::readFile(root + "share/applications/quorvel.desktop");
  EXPECT_NE(text.find("\nExec=\"/opt/quorvel-test/lib/quorvel/quorvelLauncher\"\n"), std::string::npos) << text;
}

}  // namespace
