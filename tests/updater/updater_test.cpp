/*
 * Makes update packages with a key pair created for the run and follows them through the updater:
 * sealing and recovering, reading the command line, applying to a made-up installation, and
 * running the real program as a child process. A package here is ten bytes of format version and
 * then blocks of 256 bytes, the first of them a header that binds the rest. The fixtures build on
 * each other: a folder tree is zipped, the zip is packed, and the package is unpacked directly or
 * named in arguments that lead to UpdateIncr. Refusals are checked by what is left on disk as well
 * as by the answer.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fs/paths.h"
#include "platform/ini/ini.h"
#include "platform/lock/login_lock.h"
#include "platform/process/process.h"
#include "support/args_probe.h"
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

// Made at first use and then shared by all tests, since generating a key is slow. Its 2048 bits
// are what makes a block 256 bytes, the size the tests below count with.
const testsupport::RsaKey& rsaKey() {
  static const testsupport::RsaKey key(2048);
  return key;
}

const KeyPair& keys() {
  static const KeyPair k{rsaKey().publicPem(), rsaKey().privatePem()};
  return k;
}

// Bytes that depend only on position and seed and compress badly, so the zip, and with it the
// package, stays several blocks long. The product is shifted right by 13 and its low eight bits
// are kept: position 0 with seed 1 gives 187. Seed 2 gives the sequence of seed 1 moved on by one
// byte.
std::string noise(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + seed) * 2654435761u >> 13);
  return bytes;
}

class Package : public ::testing::Test {
 protected:
  // A zip of a small tree (nested, non-ASCII names) made by the zip module.
  std::string makeZip(const std::map<std::string, std::string>& files) {
    const std::string tree = testsupport::makeTempDir("tree");
    for (const auto& [name, bytes] : files) {
      // A name may contain folders, which must exist before the file can be written.
      stdfs::create_directories(stdfs::path(tree + name).parent_path());
      testsupport::writeFile(tree + name, bytes);
    }
    // Each call uses the same path, so a zip has to be packed before the next one is made.
    const std::string zipPath = dir + "payload.zip";
    EXPECT_TRUE(zip::CZipModule({}, false).ZipFolder(tree, zipPath));
    return zipPath;
  }
  // Packing needs the private key alone, so the public one is left empty. The check is an EXPECT
  // because gtest's ASSERT can't be used in a function that returns a value.
  std::string pack(const std::string& zipPath, const std::string& name = "quorvel_2017071400.kx") {
    std::string error;
    EXPECT_TRUE(updater::CryptMoudle_Impl({}, keys().privatePem).EncryptFile(zipPath, dir + name, error)) << error;
    return dir + name;
  }
  // Reading needs the public key alone. The output name is fixed, and expectRefused looks for that
  // same file.
  bool unpack(const std::string& package, std::string& error, const std::string& publicPem = keys().publicPem) {
    return updater::CryptMoudle_Impl(publicPem).DecryptFile(package, dir + "out.zip", error);
  }
  // Refused from a file (with a reason and no output) and from memory (nothing recovered).
  void expectRefused(const std::string& what, const std::string& bytes) {
    testsupport::writeFile(dir + "bad.kx", bytes);
    std::string error;
    EXPECT_FALSE(unpack(dir + "bad.kx", error)) << what;
    EXPECT_FALSE(error.empty()) << what;
    // This holds only as long as the test has not unpacked a genuine package before, as that would
    // leave out.zip behind.
    EXPECT_FALSE(stdfs::exists(dir + "out.zip")) << what;
    std::string archive;
    EXPECT_FALSE(updater::CryptMoudle_Impl(keys().publicPem).recover(bytes, "p", archive, error)) << what;
    EXPECT_TRUE(archive.empty()) << what;
  }
  std::string dir = testsupport::makeTempDir("pkg");
};

TEST_F(Package, APackageRecoversTheSameBytes) {
  std::string big(1'000'003, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  const std::string zipPath = makeZip({{"a.txt", "hello"}, {"子目录/b.bin", big}});
  const std::string package = pack(zipPath);
  // The version written into the package is that of its format; it has nothing to do with the
  // number in the file name.
  EXPECT_EQ(testsupport::readFile(package).substr(0, 10), "2026121701");
  EXPECT_EQ((testsupport::readFile(package).size() - 10) % 256, 0u);
  std::string error;
  ASSERT_TRUE(unpack(package, error)) << error;
  EXPECT_EQ(testsupport::readFile(dir + "out.zip"), testsupport::readFile(zipPath));
}

TEST_F(Package, DamagedOrForeignPackagesFailWithNoOutput) {
  const std::string good = testsupport::readFile(pack(makeZip({{"a.txt", noise(2000, 0)}})));
  // The damage below needs room: a header and more than two further blocks.
  ASSERT_GT(good.size(), 10u + 3 * 256);
  std::string flipped = good;
  // Byte 300 after the version lies in the second block, at its offset 44, so the header stays
  // whole and the archive's data is hit.
  flipped[10 + 300] ^= 1;
  std::string version = good;
  version.replace(0, 10, "2026121702");
  const std::pair<std::string, std::string> cases[] = {
      {"flipped", flipped},
      {"cut tail", good.substr(0, good.size() - 5)},
      {"other version", version},
      {"ten bytes", good.substr(0, 10)},
  };
  for (const auto& [what, bytes] : cases) expectRefused(what, bytes);
  std::string error;
  testsupport::writeFile(dir + "good.kx", good);
  EXPECT_FALSE(unpack(dir + "good.kx", error, testsupport::RsaKey(2048).publicPem())) << "another key";
  // With no key the error has to name the version read from the package, which the next check
  // looks for.
  EXPECT_FALSE(unpack(dir + "good.kx", error, "")) << "no key installed";
  EXPECT_NE(error.find("获得版本[2026121701]密钥失败"), std::string::npos) << error;
}

// Every block of these is a genuine block of the key; only the header that
// binds a package's blocks tells them apart.
TEST_F(Package, SplicedReorderedOrTruncatedPackagesAreRefused) {
  // Both zips hold one file of the same name and length, so the packages are equally long and
  // their blocks can be exchanged place by place.
  const std::string a = testsupport::readFile(pack(makeZip({{"a.bin", noise(3000, 1)}}), "a.kx"));
  const std::string b = testsupport::readFile(pack(makeZip({{"a.bin", noise(3000, 2)}}), "b.kx"));
  ASSERT_EQ(a.size(), b.size());
  const size_t block = 256, blocks = (a.size() - 10) / block;  // the header and the archive's blocks
  ASSERT_GE(blocks, 5u);
  // Where block k starts: at(0) is 10, the header; at(1) is 266, the first block of the archive;
  // at(2) is 522.
  const auto at = [&](size_t k) { return 10 + k * block; };
  std::string swapped = a;
  // Exchanges bytes 266 to 521 with bytes 522 to 777, the first two blocks of the archive.
  std::swap_ranges(swapped.begin() + at(1), swapped.begin() + at(2), swapped.begin() + at(2));
  std::string oldFormat = "2017071400";
  const std::string archive = testsupport::readFile(dir + "payload.zip");
  // Each piece is at most 245 bytes, which leaves the 11 bytes that PKCS #1 v1.5 padding needs in
  // a block of 256. The blocks follow the version directly, with no header before them.
  for (size_t i = 0; i < archive.size(); i += block - 11) oldFormat += rsaKey().privateBlock(archive.substr(i, block - 11));
  const std::pair<std::string, std::string> cases[] = {
      {"the last block of another package", a.substr(0, at(blocks - 1)) + b.substr(at(blocks - 1))},
      {"a middle block of another package", a.substr(0, at(2)) + b.substr(at(2), block) + a.substr(at(3))},
      {"the header of another package", a.substr(0, at(1)) + b.substr(at(1))},
      {"two blocks swapped", swapped},
      {"the last block cut off", a.substr(0, at(blocks - 1))},
      {"a block repeated at the end", a + a.substr(at(blocks - 1))},
      {"the header alone", a.substr(0, at(1))},
      {"the first format, blocks bound by nothing", oldFormat},
  };
  for (const auto& [what, bytes] : cases) expectRefused(what, bytes);
  std::string error;
  // Comes last on purpose of order: it writes out.zip, whose absence every refusal above checks.
  ASSERT_TRUE(unpack(dir + "a.kx", error)) << error;  // the genuine one still applies
}

TEST(UpdaterArgs, ModesAndNames) {
  updater::UpdateParams p;
  // With -i the values are the client's process id, the package name, the launcher and the
  // address; the work folder is derived from the installation folder given beside them.
  EXPECT_TRUE(updater::parseArgs({"-i", "42", "quorvel_2017071400.kx", "quorvelLauncher", "https://oa/x.kx"}, "/i/", p));
  EXPECT_EQ(p.mode, updater::Mode::Incremental);
  EXPECT_EQ(p.clientPid, 42);
  EXPECT_EQ(p.workDir, "/i/update/");
  // With -n the last value is a local path in Base64, which is decoded into packageSource,
  // non-ASCII names included.
  EXPECT_TRUE(updater::parseArgs({"-n", "1", "p.kx", "quorvelLauncher", Base64Encode("/tmp/包.kx")}, "/i/", p));
  EXPECT_EQ(p.packageSource, "/tmp/包.kx");
  // With -o the order differs: the launcher comes right after the process id, then version,
  // address and installer name.
  EXPECT_TRUE(updater::parseArgs({"-o", "1", "quorvelLauncher", "1.2", "https://oa/setup.deb", "setup.deb"}, "/i/", p));
  EXPECT_EQ(p.mode, updater::Mode::Full);
  EXPECT_EQ(p.packageName, "setup.deb");
  // In turn: too few values, a dash without a mode, an unknown mode, a package name with a folder
  // in it, a package name not ending in .kx, a launcher with a path, and a full update with an
  // empty address.
  const std::vector<std::vector<std::string>> refused = {
      {"-i", "1"},
      {"-", "1", "p.kx"},
      {"-x", "1", "p.kx", "l", "u"},
      {"-i", "1", "../p.kx", "l", "u"},
      {"-i", "1", "p.zip", "l", "u"},
      {"-i", "1", "p.kx", "../../bin/sh", "u"},
      {"-o", "1", "l", "v", ""},
  };
  for (const auto& args : refused) EXPECT_FALSE(updater::parseArgs(args, "/i/", p)) << args[0] << " " << args[2];
}

// Only the part after the last slash counts, and its leading dots go: "../x" becomes "x" and
// ".hidden.sh" becomes "hidden.sh". If nothing is left, as with "..", a fixed name is used. Spaces
// and non-ASCII letters stay.
TEST(UpdaterArgs, AnInstallerNameBecomesOneVisibleNameOfTheDownloadFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"setup.deb", "setup.deb"},
      {"../x", "x"},
      {"a/b/../../quorvel", "quorvel"},
      {".hidden.sh", "hidden.sh"},
      {"..", "quorvel-installer"},
      {"", "quorvel-installer"},
      {"...", "quorvel-installer"},
      {"安装包 2.deb", "安装包 2.deb"},
  };
  for (const auto& [given, kept] : cases) EXPECT_EQ(updater::installerName(given), kept) << given;
}

class Apply : public Package {
 protected:
  // The installation starts without a client file, so a later "quorvel" in it proves that
  // something was applied. The key file is not written here; a test whose package is meant to be
  // readable adds it.
  void SetUp() override {
    testsupport::writeFile(install + "KxUpdate", "old updater");
    testsupport::writeFile(install + "keep.txt", "untouched");
    testsupport::writeFile(install + "setting.ini", "[Setting]\nPage=vantle\n");
  }
  // The package name in the arguments is fixed; the file that is applied is the one whose path
  // goes in as Base64.
  updater::UpdateParams local(const std::string& package) {
    updater::UpdateParams p;
    EXPECT_TRUE(updater::parseArgs({"-n", "1", "quorvel_2017071400.kx", "quorvelLauncher", Base64Encode(package)},
                                   install, p));
    return p;
  }
  bool apply(updater::UpdateParams& p) {
    // Cleared so that the list holds the progress of this run only.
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
  // The client has to be executable by its owner after the update, or it couldn't be started
  // again.
  EXPECT_NE(stdfs::status(install + "quorvel").permissions() & stdfs::perms::owner_exec, stdfs::perms::none);
  // A finished update leaves this mark in the settings; the refused ones below must not.
  EXPECT_EQ(ini::readString(install + "setting.ini", "Setting", "Update"), "1");
  EXPECT_FALSE(stdfs::exists(package));  // applied, then deleted
  EXPECT_EQ(percents.back(), 100);
}

// The running updater is moved aside to KxUpdate.upg before the archive's files come in. Here the
// archive brings a new one, so the old stays under that name; in the test above it brings none, so
// the old one is moved back.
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
  // The zip is written by Python because makeZip starts from a folder tree, which can't hold an
  // entry named "../x" or an absolute one. An ordinary entry comes first, so finding no "quorvel"
  // afterwards shows that the archive was refused as a whole and not just from the bad entry on.
  // For the link, the upper 16 bits of external_attr carry the Unix mode, here that of a symbolic
  // link.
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
    // Packed with the matching key, so the package itself recovers and the refusal has to come
    // from the archive's entries.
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

// Whole blocks swapped or left out still recover one by one; the header
// binding them refuses the result, and nothing is applied.
TEST_F(Apply, ReorderedBlocksApplyNothing) {
  testsupport::writeFile(install + "quorvel-update-key.pem", keys().publicPem);
  const std::string good = testsupport::readFile(pack(makeZip({{"quorvel", noise(4000, 0)}})));
  std::string swapped = good;
  std::swap_ranges(swapped.begin() + 10 + 256, swapped.begin() + 10 + 512, swapped.begin() + 10 + 512);
  std::string dropped = good;
  // Removing a whole block keeps the length after the version a multiple of 256, so the size alone
  // does not give it away.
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
  // With -i the source is an address, here one at which the simulated server is asked for an HTML
  // type.
  ASSERT_TRUE(updater::parseArgs({"-i", "1", "quorvel_2017071400.kx", "quorvelLauncher",
                                  testsupport::OaSim::get().url("/quorvel/im/down.php?type=text/html")},
                                 install, p));
  EXPECT_FALSE(apply(p));
  EXPECT_FALSE(stdfs::exists(install + "quorvel_2017071400.kx"));
  // Looks for .kx anywhere in the name, so a partial download with a further ending would be found
  // too.
  for (const auto& e : stdfs::directory_iterator(install))
    EXPECT_EQ(e.path().filename().string().find(".kx"), std::string::npos) << e.path();
}

}  // namespace

namespace {

// A snapshot to compare with a later one: added, removed and changed files all make the maps
// differ. Folders are entered with a fixed text, so a new empty folder shows as well.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : stdfs::recursive_directory_iterator(folder))
    files[e.path().string()] = e.is_regular_file() ? testsupport::readFile(e.path().string()) : "(not a file)";
  return files;
}

// The real updater in a folder of its own, told by the server to fetch a full
// installer under names that would replace its key, a library, the client or
// a file beside the installation: it writes nothing there, keeps the installer
// in the user's download folder and shows that folder.
TEST(UpdaterProgram, AFullUpdateNeverWritesIntoTheProgramFolder) {
  const std::string root = testsupport::makeTempDir("full");
  const std::string install = root + "program/";
  const std::string downloads = root + "downloads/";
  stdfs::create_directories(install + "skn");
  // The program is copied so that the folder it runs from is the made-up installation; the skin
  // goes along for its window.
  stdfs::copy_file(testsupport::programDir() + "KxUpdate", install + "KxUpdate");
  stdfs::copy_file(testsupport::programDir() + "skn/DirectUpdate.ui", install + "skn/DirectUpdate.ui");
  testsupport::writeFile(install + "quorvel-update-key.pem", keys().publicPem);
  testsupport::writeFile(install + "libKXRecord.so", "library");
  testsupport::writeFile(install + "quorvel", "client");
  testsupport::writeFile(install + "setting.ini", "[Setting]\nLanguage=English\n");
  // The child process finds the download folder through this file, which XDG_CONFIG_HOME below
  // leads it to.
  testsupport::writeFile(root + "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads + "\"\n");
  setenv("XDG_CONFIG_HOME", (root + "config").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string path = std::getenv("PATH");
  // Taken once before the first run, so each round is also held against what earlier rounds did.
  const auto before = filesBelow(install);
  const std::string url = testsupport::OaSim::get().url("/quorvel/im/down.php?size=3000");
  for (const std::string name : {"quorvel-update-key.pem", "libKXRecord.so", "../x", "quorvel", "KxUpdate"}) {
    SCOPED_TRACE(name);
    // Takes the place of the desktop's xdg-open and notes its arguments. Its folder has to stand
    // first in PATH, which is built from the saved value so that the folders of earlier rounds
    // don't pile up.
    testsupport::ArgsProbe desktop("xdg-open");
    setenv("PATH", (desktop.folder() + ":" + path).c_str(), 1);
    const auto out = platform::runForOutput(install + "KxUpdate", {"-o", "1", "quorvelLauncher", "2.0", url, name}, 60000);
    EXPECT_TRUE(out.has_value());
    EXPECT_EQ(filesBelow(install), before);
    // Where "../x" would land if it were taken relative to the installation.
    EXPECT_FALSE(stdfs::exists(root + "x"));
    // The expected place follows the same naming rule as the updater: "../x" is kept as "x" in the
    // download folder.
    const std::string kept = downloads + updater::installerName(name);
    ASSERT_TRUE(stdfs::exists(kept));
    EXPECT_EQ(stdfs::file_size(kept), 3000u);
    // The folder is opened, not the installer in it.
    EXPECT_EQ(desktop.waitArgs(), std::vector<std::string>{downloads});
    stdfs::remove(kept);
  }
  setenv("PATH", path.c_str(), 1);
}

TEST(UpdaterProgram, ASecondUpdaterEndsAtOnce) {
  platform::NamedLock first(UserDataPaths::getLockDir());
  // The name has to be exactly the one the updater itself takes; with another the child would
  // count as the first and go on with the update.
  ASSERT_EQ(first.take("BelmorOA更新程序 KxUpdate"), platform::NamedLock::Result::Taken);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const auto out = platform::runForOutput(testsupport::programDir() + "KxUpdate",
                                          {"-i", "1", "quorvel_2017071400.kx", "quorvelLauncher", "https://oa/p.kx"},
                                          20000);
  EXPECT_TRUE(out.has_value());  // exit 0, no window, the first keeps its lock
  EXPECT_TRUE(first.held());
}

}  // namespace
