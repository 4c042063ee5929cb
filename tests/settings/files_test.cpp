#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "crypto/keys.h"
#include "fs/paths.h"
#include "settings/archive.h"
#include "settings/files.h"
#include "settings/records.h"
#include "support/test_env.h"

namespace {

std::string python(const std::string& args) {
  return testsupport::runCommand("python3 " + testsupport::sourceDir() + "tests/crypto/gcm_tool.py " + args);
}

std::string b64(const std::string& args) {
  return testsupport::runCommand("python3 -c 'import base64,sys; print(" + args + ")'");
}

const crypto::DeploymentKeys& keys() { return crypto::deploymentKeys(); }

TEST(SettingsFiles, WrittenFileDecryptsIndependentlyToTheArchive) {
  OaConfig c;
  c.userName = "writer";
  c.save();
  const std::string path = OaConfig::getFilePath();
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = testsupport::readFile(path);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const std::string cipherHex = b64("base64.b64decode(\"" + text + "\").hex()");
  const std::string plainHex = python("decrypt " + testsupport::toHex(keys().settingsKey) + " " +
                                      testsupport::toHex(keys().gcmIv) + " " + testsupport::toHex(keys().gcmAad) +
                                      " " + cipherHex);
  const std::string plain = testsupport::fromHex(plainHex);
  EXPECT_EQ(plain.substr(4, 22), "serialization::archive");
  settings::ArchiveWriter w;
  c.write(w);
  EXPECT_EQ(plain, w.bytes());
  // Saving again without a change writes the same text (the IV is fixed).
  c.save();
  EXPECT_EQ(testsupport::readFile(path), text);
}

TEST(SettingsFiles, FileEncryptedIndependentlyLoads) {
  OaConfig source;
  source.userName = "from python";
  source.theme = "dark";
  settings::ArchiveWriter w;
  source.write(w);
  const std::string cipherHex = python("encrypt " + testsupport::toHex(keys().settingsKey) + " " +
                                       testsupport::toHex(keys().gcmIv) + " " + testsupport::toHex(keys().gcmAad) +
                                       " " + testsupport::toHex(w.bytes()));
  testsupport::writeFile(OaConfig::getFilePath(), b64("base64.b64encode(bytes.fromhex(\"" + cipherHex + "\")).decode()"));
  OaConfig c;
  c.load();
  EXPECT_EQ(c.userName, "from python");
  EXPECT_EQ(c.theme, "dark");
}

TEST(SettingsFiles, DamagedMissingOrWrongKeyFilesLeaveTheRecord) {
  OaConfig good;
  good.userName = "saved";
  good.save();
  const std::string path = OaConfig::getFilePath();
  const std::string text = testsupport::readFile(path);
  std::vector<std::string> bad = {"", "QUJD", "not base64 !!", text.substr(0, text.size() - 4)};
  std::string flipped = text;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  bad.push_back(flipped);
  for (const std::string& content : bad) {
    testsupport::writeFile(path, content);
    OaConfig c;
    const std::string before = c.userName;
    c.load();
    EXPECT_EQ(c.userName, before) << content;
  }
  // The account file's key does not open the settings file.
  testsupport::writeFile(UserDataPaths::getAccountConfigPath(), text);
  AccountMap m;
  m.load();
  EXPECT_TRUE(m.domains().empty());
}

TEST(SettingsAccounts, AddKeepsFiveMostRecentFirstAndSaves) {
  AccountMap m;
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) m.add("oa.cn", Account{name, "x"}, std::string("p") + name);
  const auto& list = m.domains().at("oa.cn");
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list.front().name, "f");
  EXPECT_EQ(list.back().name, "b");
  m.add("oa.cn", Account{"d", ""}, "new");
  EXPECT_EQ(m.domains().at("oa.cn").front().pass, "new");
  EXPECT_EQ(m.domains().at("oa.cn").size(), 5u);
  AccountMap loaded;
  loaded.load();
  EXPECT_EQ(loaded.domains().at("oa.cn").front().name, "d");
  m.remove("oa.cn", Account{"d", ""});
  for (const char* name : {"f", "e", "c", "b"}) m.remove("oa.cn", Account{name, ""});
  ASSERT_EQ(m.domains().count("oa.cn"), 1u);
  EXPECT_TRUE(m.domains().at("oa.cn").empty());
  m.add("other", Account{"z", ""}, "");
  m.retainHosts({"other"});
  EXPECT_EQ(m.domains().size(), 1u);
  struct stat st{};
  ASSERT_EQ(stat(UserDataPaths::getAccountConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

std::string archiveOf(const std::string& userName) {
  OaConfig c;
  c.userName = userName;
  settings::ArchiveWriter w;
  c.write(w);
  return w.bytes();
}

size_t filesIn(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Runs a save in a child whose files may grow to `limit` bytes: past it the
// child is killed (SIGXFSZ) or, with the signal ignored, its write fails.
// Answers the child's exit: 0 saved, 1 save answered false, 2 killed.
int saveLimited(const std::string& path, const std::string& archive, rlim_t limit, bool killed) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
    ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
    ::_exit(settings::saveEncrypted(path, archive, keys().settingsKey) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? 2 : WEXITSTATUS(status);
}

// A kill or a failed write at any byte of a save keeps the old file or leaves
// the new one whole: never neither, never half.
TEST(SettingsFiles, ASaveStoppedAtAnyByteLeavesTheOldFileOrTheNew) {
  const std::string path = OaConfig::getFilePath();
  const std::string folder = std::filesystem::path(path).parent_path().string() + "/";
  ASSERT_TRUE(settings::saveEncrypted(path, archiveOf("old"), keys().settingsKey));
  const std::string oldText = testsupport::readFile(path);
  ASSERT_TRUE(settings::saveEncrypted(path, archiveOf("the new one"), keys().settingsKey));
  const std::string newText = testsupport::readFile(path);
  for (const bool killed : {true, false}) {
    for (rlim_t limit = 0; limit <= newText.size(); ++limit) {
      testsupport::writeFile(path, oldText);
      const int result = saveLimited(path, archiveOf("the new one"), limit, killed);
      const std::string text = testsupport::readFile(path);
      ASSERT_TRUE(text == oldText || text == newText) << limit;
      ASSERT_EQ(text == newText, result == 0) << limit << (killed ? " killed" : " failed write");
      ASSERT_EQ(result, limit < newText.size() ? (killed ? 2 : 1) : 0) << limit;
      if (!killed) {
        ASSERT_EQ(filesIn(folder), 1u) << "a failed save leaves no temporary file: " << limit;
      }
      // A killed child cannot clean up: what it left must not be taken for the file.
      for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path() != path) std::filesystem::remove(e.path());
    }
  }
  OaConfig c;
  c.load();
  EXPECT_EQ(c.userName, "the new one");
}

// What killed saves left is removed when the file is next read, once it is
// old enough that no running save can own it.
TEST(SettingsFiles, StaleTemporariesOfKilledSavesAreRemovedAtLoad) {
  const std::string path = OaConfig::getFilePath();
  ASSERT_TRUE(settings::saveEncrypted(path, archiveOf("kept"), keys().settingsKey));
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const struct {
    std::string name;
    bool old, removed;
  } cases[] = {
      {path + ".Ab12Cd", true, true},
      {path + ".Xy34Zw", false, false},   // a save may still be writing it
      {path + ".bak", true, false},       // not a temporary's name
      {path + ".Ab12Cde", true, false},
      {path + "x.Ab12Cd", true, false},
  };
  for (const auto& c : cases) {
    testsupport::writeFile(c.name, "partial");
    if (c.old) std::filesystem::last_write_time(c.name, old);
  }
  OaConfig config;
  config.load();
  EXPECT_EQ(config.userName, "kept");
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(c.name), !c.removed) << c.name;
  for (const auto& c : cases) std::filesystem::remove(c.name);
}

// Two savers at once (the page and a sign-in, say) never share a temporary
// file, so neither fails and the file is always one of them whole.
TEST(SettingsFiles, TwoSimultaneousSavesEachLeaveAWholeFile) {
  const std::string path = OaConfig::getFilePath();
  std::atomic<int> failed{0};
  const auto saver = [&](const std::string& name) {
    const std::string archive = archiveOf(name);
    for (int i = 0; i < 200; ++i)
      if (!settings::saveEncrypted(path, archive, keys().settingsKey)) ++failed;
  };
  std::thread a(saver, "first saver"), b(saver, std::string(300, 'b'));
  a.join();
  b.join();
  EXPECT_EQ(failed, 0);
  OaConfig c;
  c.load();
  EXPECT_TRUE(c.userName == "first saver" || c.userName == std::string(300, 'b')) << c.userName;
}

}  // namespace
