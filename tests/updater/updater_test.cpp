#include "updater/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/ini/ini.h"
#include "platform/lock/login_lock.h"
#include "platform/process/process.h"
#include "support/oa_sim.h"
#include "support/rsa_key.h"
#include "support/test_env.h"
#include "util/codec.h"
#include "zip/zip.h"

namespace {

namespace stdfs = std::filesystem;

struct KeyPair {
  std::string publicPem, privatePem;
};

const KeyPair& keys() {
  static const KeyPair k = [] {
    const testsupport::RsaKey key(2048);
    return KeyPair{key.publicPem(), key.privatePem()};
  }();
  return k;
}

class Package : public ::testing::Test {
 protected:
  // A zip of a small tree (nested, non-ASCII names) made by the zip module.
  std::string makeZip(const std::map<std::string, std::string>& files) {
    const std::string tree = testsupport::makeTempDir("tree");
    for (const auto& [name, bytes] : files) {
      stdfs::create_directories(stdfs::path(tree + name).parent_path());
      testsupport::writeFile(tree + name, bytes);
    }
    const std::string zipPath = dir + "payload.zip";
    EXPECT_TRUE(zip::CZipModule({}, false).ZipFolder(tree, zipPath));
    return zipPath;
  }
  std::string pack(const std::string& zipPath, const std::string& name = "quorvel_2017071400.kx") {
    std::string error;
    EXPECT_TRUE(updater::CryptMoudle_Impl({}, keys().privatePem).EncryptFile(zipPath, dir + name, error)) << error;
    return dir + name;
  }
  bool unpack(const std::string& package, std::string& error, const std::string& publicPem = keys().publicPem) {
    return updater::CryptMoudle_Impl(publicPem).DecryptFile(package, dir + "out.zip", error);
  }
  std::string dir = testsupport::makeTempDir("pkg");
};

TEST_F(Package, APackageRecoversTheSameBytes) {
  std::string big(1'000'003, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  const std::string zipPath = makeZip({{"a.txt", "hello"}, {"子目录/b.bin", big}});
  const std::string package = pack(zipPath);
  EXPECT_EQ(testsupport::readFile(package).substr(0, 10), "2017071400");
  EXPECT_EQ((testsupport::readFile(package).size() - 10) % 256, 0u);
  std::string error;
  ASSERT_TRUE(unpack(package, error)) << error;
  EXPECT_EQ(testsupport::readFile(dir + "out.zip"), testsupport::readFile(zipPath));
}

TEST_F(Package, DamagedOrForeignPackagesFailWithNoOutput) {
  std::string noise(2000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 2654435761u >> 13);
  const std::string good = testsupport::readFile(pack(makeZip({{"a.txt", noise}})));
  ASSERT_GT(good.size(), 10u + 3 * 256);
  std::string flipped = good;
  flipped[10 + 300] ^= 1;
  std::string version = good;
  version.replace(0, 10, "2017071401");
  const std::pair<std::string, std::string> cases[] = {
      {"flipped", flipped},
      {"cut tail", good.substr(0, good.size() - 5)},
      {"other version", version},
      {"ten bytes", good.substr(0, 10)},
  };
  for (const auto& [what, bytes] : cases) {
    testsupport::writeFile(dir + "bad.kx", bytes);
    std::string error;
    EXPECT_FALSE(unpack(dir + "bad.kx", error)) << what;
    EXPECT_FALSE(error.empty()) << what;
    EXPECT_FALSE(stdfs::exists(dir + "out.zip")) << what;
    stdfs::remove(dir + "out.zip");
  }
  std::string error;
  testsupport::writeFile(dir + "good.kx", good);
  EXPECT_FALSE(unpack(dir + "good.kx", error, testsupport::RsaKey(2048).publicPem())) << "another key";
  EXPECT_FALSE(unpack(dir + "good.kx", error, "")) << "no key installed";
  EXPECT_NE(error.find("获得版本[2017071400]密钥失败"), std::string::npos) << error;
}

TEST(UpdaterArgs, ModesAndNames) {
  updater::UpdateParams p;
  EXPECT_TRUE(updater::parseArgs({"-i", "42", "quorvel_2017071400.kx", "quorvelLauncher", "https://oa/x.kx"}, "/i/", p));
  EXPECT_EQ(p.mode, updater::Mode::Incremental);
  EXPECT_EQ(p.clientPid, 42);
  EXPECT_EQ(p.workDir, "/i/update/");
  EXPECT_TRUE(updater::parseArgs({"-n", "1", "p.kx", "quorvelLauncher", Base64Encode("/tmp/包.kx")}, "/i/", p));
  EXPECT_EQ(p.packageSource, "/tmp/包.kx");
  EXPECT_TRUE(updater::parseArgs({"-o", "1", "quorvelLauncher", "1.2", "https://oa/setup.deb", "setup.deb"}, "/i/", p));
  EXPECT_EQ(p.mode, updater::Mode::Full);
  EXPECT_EQ(p.packageName, "setup.deb");
  const std::vector<std::vector<std::string>> refused = {
      {"-i", "1"},
      {"-", "1", "p.kx"},
      {"-x", "1", "p.kx", "l", "u"},
      {"-i", "1", "../p.kx", "l", "u"},
      {"-i", "1", "p.zip", "l", "u"},
      {"-i", "1", "p.kx", "../../bin/sh", "u"},
      {"-o", "1", "l", "v", "u", "a/b.deb"},
  };
  for (const auto& args : refused) EXPECT_FALSE(updater::parseArgs(args, "/i/", p)) << args[0] << " " << args[2];
}

class Apply : public Package {
 protected:
  void SetUp() override {
    testsupport::writeFile(install + "KxUpdate", "old updater");
    testsupport::writeFile(install + "keep.txt", "untouched");
    testsupport::writeFile(install + "setting.ini", "[Setting]\nPage=vantle\n");
  }
  updater::UpdateParams local(const std::string& package) {
    updater::UpdateParams p;
    EXPECT_TRUE(updater::parseArgs({"-n", "1", "quorvel_2017071400.kx", "quorvelLauncher", Base64Encode(package)},
                                   install, p));
    return p;
  }
  bool apply(updater::UpdateParams& p) {
    percents.clear();
    const updater::UpdateSink sink{[this](int v) { percents.push_back(v); }, {}};
    return updater::UpdateIncr(p, sink);
  }
  std::string install = testsupport::makeTempDir("install");
  std::vector<int> percents;
};

TEST_F(Apply, ALocalPackageIsAppliedOverTheInstallation) {
  testsupport::writeFile(install + "quorvel-update-key.pem", keys().publicPem);
  const std::string package = pack(makeZip({{"quorvel", "new client"}, {"vantle/login.html", "<p>新</p>"}}));
  updater::UpdateParams p = local(package);
  ASSERT_TRUE(apply(p));
  EXPECT_TRUE(p.success);
  EXPECT_EQ(testsupport::readFile(install + "quorvel"), "new client");
  EXPECT_EQ(testsupport::readFile(install + "vantle/login.html"), "<p>新</p>");
  EXPECT_EQ(testsupport::readFile(install + "keep.txt"), "untouched");
  EXPECT_EQ(testsupport::readFile(install + "KxUpdate"), "old updater");  // moved back: the archive had none
  EXPECT_FALSE(stdfs::exists(install + "KxUpdate.upg"));
  EXPECT_NE(stdfs::status(install + "quorvel").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
  EXPECT_EQ(ini::readString(install + "setting.ini", "Setting", "Update"), "1");
  EXPECT_FALSE(stdfs::exists(package));  // applied, then deleted
  EXPECT_EQ(percents.back(), 100);
}

TEST_F(Apply, AnArchiveWithItsOwnUpdaterReplacesTheRunningOne) {
  testsupport::writeFile(install + "quorvel-update-key.pem", keys().publicPem);
  updater::UpdateParams p = local(pack(makeZip({{"KxUpdate", "new updater"}})));
  ASSERT_TRUE(apply(p));
  EXPECT_EQ(testsupport::readFile(install + "KxUpdate"), "new updater");
  EXPECT_EQ(testsupport::readFile(install + "KxUpdate.upg"), "old updater");
}

TEST_F(Apply, HostileArchivesApplyNothing) {
  testsupport::writeFile(install + "quorvel-update-key.pem", keys().publicPem);
  const std::string outside = testsupport::makeTempDir("outside");
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "z.writestr('quorvel','evil')\n"
      "kind=sys.argv[2]\n"
      "if kind=='dotdot': z.writestr('../x','x')\n"
      "if kind=='abs': z.writestr('" + outside + "x','x')\n"
      "if kind=='link':\n"
      "  i=zipfile.ZipInfo('l'); i.external_attr=(0o120777<<16); z.writestr(i,'/etc/passwd')\n"
      "z.close()\n";
  testsupport::writeFile(dir + "make.py", script);
  for (const char* kind : {"dotdot", "abs", "link"}) {
    testsupport::runCommand("/usr/bin/python3 " + dir + "make.py " + dir + "hostile.zip " + kind);
    const std::string package = pack(dir + "hostile.zip");
    updater::UpdateParams p = local(package);
    EXPECT_FALSE(apply(p)) << kind;
    EXPECT_FALSE(p.success);
    EXPECT_FALSE(stdfs::exists(install + "quorvel")) << kind;
    EXPECT_FALSE(stdfs::exists(outside + "x")) << kind;
    EXPECT_FALSE(stdfs::exists(install + "l")) << kind;
    EXPECT_EQ(testsupport::readFile(install + "KxUpdate"), "old updater") << kind;
    EXPECT_TRUE(stdfs::exists(package)) << kind;  // not applied, so kept
    EXPECT_EQ(ini::readString(install + "setting.ini", "Setting", "Update"), "") << kind;
  }
}

// Whole blocks swapped or left out still recover one by one; the archive's
// own checks refuse the result, and nothing is applied.
TEST_F(Apply, ReorderedBlocksApplyNothing) {
  testsupport::writeFile(install + "quorvel-update-key.pem", keys().publicPem);
  std::string noise(4000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 2654435761u >> 13);
  const std::string good = testsupport::readFile(pack(makeZip({{"quorvel", noise}})));
  std::string swapped = good;
  std::swap_ranges(swapped.begin() + 10 + 256, swapped.begin() + 10 + 512, swapped.begin() + 10 + 512);
  std::string dropped = good;
  dropped.erase(10 + 256, 256);
  for (const std::string& bytes : {swapped, dropped}) {
    testsupport::writeFile(dir + "bad.kx", bytes);
    updater::UpdateParams p = local(dir + "bad.kx");
    EXPECT_FALSE(apply(p));
    EXPECT_FALSE(stdfs::exists(install + "quorvel"));
    EXPECT_EQ(testsupport::readFile(install + "KxUpdate"), "old updater");
  }
}

TEST_F(Apply, ADownloadThatIsNoPackageFailsAndLeavesNothing) {
  updater::UpdateParams p;
  ASSERT_TRUE(updater::parseArgs({"-i", "1", "quorvel_2017071400.kx", "quorvelLauncher",
                                  testsupport::OaSim::get().url("/quorvel/im/down.php?type=text/html")},
                                 install, p));
  EXPECT_FALSE(apply(p));
  EXPECT_FALSE(stdfs::exists(install + "quorvel_2017071400.kx"));
  for (const auto& e : stdfs::directory_iterator(install))
    EXPECT_EQ(e.path().filename().string().find(".kx"), std::string::npos) << e.path();
}

}  // namespace

namespace {

TEST(UpdaterProgram, ASecondUpdaterEndsAtOnce) {
  platform::NamedLock first;
  ASSERT_EQ(first.take("BelmorOA更新程序 KxUpdate"), platform::NamedLock::Result::Taken);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const auto out = platform::runForOutput(testsupport::programDir() + "KxUpdate",
                                          {"-i", "1", "quorvel_2017071400.kx", "quorvelLauncher", "https://oa/p.kx"},
                                          20000);
  EXPECT_TRUE(out.has_value());  // exit 0, no window, the first keeps its lock
  EXPECT_TRUE(first.held());
}

}  // namespace
