/*
 * Exercises uploading and downloading of chat message bodies (files, folders, images, voice)
 * against a simulated server. Most cases send a body through upload, take the server's id from its
 * aid or ubbText, put that into a fresh body and download it, then compare bytes on disk. The
 * simulator's request log shows what went over the wire. The last case sends nothing and checks
 * only the local paths that names lead to. Failed transfers are expected to throw std::string. The
 * fixture signs in and prepares the user's folders before each case, since the later paths come
 * from UserDataPaths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/plain_loop.h"
#include "core/sys_config.h"
#include "core/ui_events.h"
#include "fs/file_url.h"
#include "fs/paths.h"
#include "http/http_client.h"
#include "msg/message_body.h"
#include "msg_fixture.h"
#include "record/kx_record_module.h"
#include "support/oa_session.h"
#include "util/charset.h"
#include "util/codec.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using testsupport::OaSim;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::writeFile;

// Every file below the data root, so a test sees anything written outside its folders.
std::set<std::string> filesUnder(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders are left out, so a new empty folder makes no difference between two snapshots.
    if (!e.is_directory()) out.insert(e.path().string());
  }
  return out;
}

// Gives the newest request whose path matches, so call it right after the transfer under test.
// Without a match it returns a null value; looking up fields in that yields an empty string, so
// the caller's comparison fails instead of crashing.
Json::Value lastRequestTo(const std::string& prefix) {
  const auto found = OaSim::get().requestsTo(prefix);
  return found.empty() ? Json::Value() : found.back();
}

class WebFile : public testsupport::OaSimFixture<msgtest::MessageModelTest> {
 protected:
  void SetUp() override {
    MessageModelTest::SetUp();
    session.use("S");
    signIn(100);
    // A fatal failure here makes gtest skip the test body, so no case runs without its user
    // folder.
    ASSERT_TRUE(UserDataPaths::initUserFolder("webfile", 100));
    // The cases append file names directly to this, so it has to end with a slash.
    dir = testsupport::makeTempDir("web");
  }
  std::string dir;
  Http::HttpClient client;
  const std::string key = "8_p2p";
};

TEST_F(WebFile, FileRoundTripEncodesTheNameForTheServer) {
  // The name holds a space and an ampersand because both have a meaning in a query string.
  writeFile(dir + "a b&c.txt", "payload 报告");
  CMessageBodyFile sent;
  sent.url = util::utf8ToWide(dir + "a b&c.txt");
  sent.name = u"a b&c.txt";
  const std::u16string content = sent.upload(key, &client);
  EXPECT_EQ(sent.ubbText, content);
  ASSERT_FALSE(sent.aid.empty());
  EXPECT_EQ(lastRequestTo("/quorvel/interface/interface.php")["fields"]["MESSAGE_TYPE"].asString(), "2");

  CMessageBodyFile received;
  received.aid = sent.aid;
  received.name = u"a b&c.txt";
  received.setLocal(key, util::utf8ToWide(dir + "got.txt"));
  received.download(key, &client);
  // The space must arrive as + and the ampersand as %26; a raw ampersand would end the name at "a
  // b" and start another parameter.
  EXPECT_EQ(lastRequestTo("/quorvel/im/down.php")["path"].asString(),
            "/quorvel/im/down.php?ATTACHMENT_ID=" + util::wideToUtf8(sent.aid) + "&ATTACHMENT_NAME=a+b%26c.txt");
  EXPECT_TRUE(received.isDownload);
  EXPECT_EQ(readFile(dir + "got.txt"), "payload 报告");

  CMessageBodyFile nothing;
  nothing.url = util::utf8ToWide(dir);  // a folder is no file to send
  EXPECT_THROW(nothing.upload(key, &client), std::string);
}

// A sender announces the size; the server (or anyone on the path) may send
// more. Beyond the announced size and a small margin the download stops and
// leaves no file.
TEST_F(WebFile, AnAttachmentFarLongerThanAnnouncedStopsAndLeavesNothing) {
  writeFile(dir + "big.bin", std::string(3'000'000, 'b'));
  CMessageBodyFile sent;
  sent.url = util::utf8ToWide(dir + "big.bin");
  sent.name = u"big.bin";
  ASSERT_NO_THROW(sent.upload(key, &client));
  // The body is always 3,000,000 bytes. An excess of 500,000 over the announced 2,500,000 is still
  // kept, while 2,000,000 over an announced 1,000,000 is refused. An announced 0 sets no limit, so
  // a body without a known size can still be fetched.
  const struct {
    std::uint32_t announced;
    bool kept;
  } cases[] = {{3'000'000, true}, {2'500'000, true}, {0, true}, {100, false}, {1'000'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    CMessageBodyFile received;
    received.aid = sent.aid;
    received.name = u"big.bin";
    received.size = c.announced;
    // A new folder for each case, so the emptiness check below also catches a partial file left
    // under another name.
    const std::string target = testsupport::makeTempDir("got") + "big.bin";
    received.setLocal(key, util::utf8ToWide(target));
    if (c.kept) {
      ASSERT_NO_THROW(received.download(key, &client));
      EXPECT_EQ(fs::file_size(target), 3'000'000u);
    } else {
      EXPECT_THROW(received.download(key, &client), std::string);
      EXPECT_TRUE(fs::is_empty(fs::path(target).parent_path()));
    }
  }
}

TEST_F(WebFile, ChineseNamesTravelInGb18030) {
  CMessageBodyImage image;
  image.aid = u"12";
  image.name = u"图 片.png";
  // Two bytes per character show the GB18030 form: 图 is CD BC and 片 is C6 AC. In UTF-8 the first
  // would be the three bytes E5 9B BE.
  EXPECT_EQ(image.downloadPath(), "/quorvel/im/down.php?ATTACHMENT_ID=12&ATTACHMENT_NAME=%CD%BC+%C6%AC.png");
}

TEST_F(WebFile, FolderRoundTripKeepsTheTree) {
  const std::string source = dir + "项目资料/";
  fs::create_directories(source + "子目录/深层");
  // An empty folder survives only if the archive records folders as well as files; diff -r reports
  // it when it is missing.
  fs::create_directories(source + "空");
  writeFile(source + "说明.txt", "说明");
  writeFile(source + "子目录/深层/数据.bin", std::string(100000, '\x7f'));
  CMessageBodyFolder sent;
  sent.url = util::utf8ToWide(source);
  ASSERT_NO_THROW(sent.upload(key, &client));
  const std::string uploadedName = lastRequestTo("/quorvel/interface/interface.php")["files"][0]["filename"].asString();
  EXPECT_NE(uploadedName.find("_utf8.KXFolderzip"), std::string::npos);

  CMessageBodyFolder received;
  // The server's id stands between the [fm] tag and the first bar of the sent text.
  received.aid = util::utf8ToWide(util::getBetween(util::wideToUtf8(sent.ubbText), "[fm]", "|"));
  received.name = util::utf8ToWide(uploadedName);
  received.ext = u"KXFolderzip";
  EXPECT_TRUE(received.isUtf8Zip());
  received.setLocal(key, util::utf8ToWide(dir + "recv/项目资料"));
  ASSERT_NO_THROW(received.download(key, &client));
  // The download replaces the archive name with the plain folder name, without the _utf8 mark and
  // the extension.
  EXPECT_EQ(received.name, u"项目资料");
  // Only diff's exit status is printed: 0 for equal trees, 1 for any difference.
  EXPECT_EQ(runCommand("diff -r '" + source + "' '" + util::wideToUtf8(received.url) + "' >/dev/null 2>&1; echo $?"),
            "0");
}

TEST_F(WebFile, Base64ImageGoesToTheSessionFolderAndComesBack) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p');
  CMessageBodyImage sent;
  sent.isBase64 = true;
  sent.url = util::utf8ToWide(Base64Encode(png));
  sent.ext = u"png";
  ASSERT_NO_THROW(sent.upload(key, &client));
  EXPECT_TRUE(sent.isDownload);
  // The test never sets a name, so this one was chosen by upload, which also stored the decoded
  // bytes under it.
  EXPECT_EQ(readFile(UserDataPaths::getImageSubDir(key) + util::wideToUtf8(sent.name)), png);
  EXPECT_EQ(lastRequestTo("/quorvel/interface/interface.php")["fields"]["MESSAGE_TYPE"].asString(), "3");

  CMessageBodyImage received;
  received.aid = sent.aid;
  received.name = u"copy.png";
  // Another session key puts the received copy in a different folder from the sender's, so it
  // can't be mistaken for the sender's file.
  received.download("9_p2p", &client);
  EXPECT_TRUE(received.isDownload);
  EXPECT_EQ(readFile(UserDataPaths::getImageSubDir("9_p2p") + "copy.png"), png);
}

std::string localStamp(std::time_t at) {
  std::tm local{};
  localtime_r(&at, &local);
  // The stamp is 14 digits (4 for the year, 2 for each of the other five parts) plus the
  // terminator, which fits in 16.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

// Pictures pasted as Base64 are named by the second; one pasted in the same
// second as another never takes the other's file.
TEST_F(WebFile, Base64PicturesOfOneSecondKeepTheirOwnFiles) {
  const std::string folder = UserDataPaths::getImageSubDir(key);
  // Earlier pictures of this second and the next two, as if sent just before.
  const std::time_t now = std::time(nullptr);
  // The uploads may run past a second boundary. With three seconds taken, a picture named in any
  // of them still meets an existing file.
  for (int i = 0; i < 3; ++i) writeFile(folder + localStamp(now + i) + ".png", "earlier " + std::to_string(i));
  std::vector<std::pair<std::string, std::string>> sent;  // name, bytes
  for (int i = 0; i < 3; ++i) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "picture " + std::to_string(i);
    CMessageBodyImage image;
    image.isBase64 = true;
    // Here the Base64 follows a data URL header, while other cases pass it bare; the bytes
    // compared below must not include that header.
    image.url = util::utf8ToWide("data:image/png;base64," + Base64Encode(png));
    image.ext = u"png";
    ASSERT_NO_THROW(image.upload(key, &client)) << i;
    sent.emplace_back(util::wideToUtf8(image.name), png);
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(readFile(folder + localStamp(now + i) + ".png"), "earlier " + std::to_string(i)) << i;
  std::set<std::string> names;
  for (const auto& [name, png] : sent) {
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(readFile(folder + name), png) << name;
  }
}

// A received picture is shown from the file it was saved to, whatever its
// name looked like, and a missing one shows the picture shipped for that.
TEST_F(WebFile, ReceivedPicturesShowFromWhereTheyWereSaved) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'q');
  CMessageBodyImage sent;
  sent.isBase64 = true;
  sent.url = util::utf8ToWide(Base64Encode(png));
  sent.ext = u"png";
  ASSERT_NO_THROW(sent.upload(key, &client));
  // Only the last part of a path is kept, and a control character such as the tab becomes an
  // underscore.
  const struct {
    const char16_t* name;
    const char* savedAs;
  } cases[] = {
      {u"plain.png", "plain.png"},
      {u"from/a/folder.png", "folder.png"},
      {u"tab\tin.png", "tab_in.png"},
  };
  for (const auto& c : cases) {
    CMessageBodyImage received;
    received.aid = sent.aid;
    received.name = c.name;
    received.download("9_p2p", &client);
    const std::string saved = UserDataPaths::getImageSubDir("9_p2p") + c.savedAs;
    EXPECT_EQ(readFile(saved), png) << c.savedAs;
    EXPECT_EQ(received.pageUrl(), util::fileUrlFromPath(saved)) << c.savedAs;
  }
  CMessageBodyImage missing;
  missing.url = u"INFO_QUORVELMSGDIRimage\\9_p2p\\gone.png";
  const std::string shown = util::pathFromFileUrl(missing.pageUrl());
  EXPECT_TRUE(shown.ends_with("/vantle/images/image.jpg")) << shown;
  // The path's ending alone would not prove that the picture exists, so its first bytes are
  // checked for the JPEG start.
  EXPECT_EQ(readFile(shown).substr(0, 3), "\xff\xd8\xff") << "no JPEG at " << shown;
}

// One second of a 440 Hz tone as the recorder writes it: 8 kHz, 16-bit, mono.
std::string toneWav() {
  constexpr uint32_t rate = 8000, samples = 8000;
  // Writes the low byte first, as WAV requires: le(8000, 4) gives 40 1F 00 00.
  const auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  std::string data;
  // Going through int16_t keeps the two's complement pattern of negative samples: -8000 becomes
  // E0C0 and is written as C0 E0.
  for (uint32_t i = 0; i < samples; ++i)
    data += le(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))), 2);
  // With 16,000 bytes of samples the RIFF size is 16,036, which leaves out the first 8 of the
  // file's 16,044 bytes.
  return "RIFF" + le(36 + samples * 2, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
         le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(samples * 2, 4) + data;
}

TEST_F(WebFile, VoiceTravelsAsAmrAndComesBackAsWav) {
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);  // playback finds no sound server
  writeFile(dir + "Record.wav", toneWav());
  CMessageBodyVoice sent;
  sent.url = util::utf8ToWide(dir + "Record.wav");
  sent.dur = 1;
  ASSERT_NO_THROW(sent.upload(key, &client));
  const Json::Value request = lastRequestTo("/quorvel/interface/interface.php");
  EXPECT_EQ(request["fields"]["MESSAGE_TYPE"].asString(), "4");
  EXPECT_EQ(request["fields"]["DURATION"].asString(), "1");
  const std::string kept = util::wideToUtf8(sent.url);
  // rfind with position 0 tests for a prefix: upload has pointed url at a copy in the session's
  // record folder.
  EXPECT_EQ(kept.rfind(UserDataPaths::getRecordSubDir(key), 0), 0u);
  EXPECT_EQ(readFile(kept), toneWav());
  EXPECT_TRUE(sent.isDownload);

  // The peer's body as the long link brings it: the server's id and the AMR name.
  const std::vector<std::string> fields = util::splitString(util::getBetween(util::wideToUtf8(sent.ubbText), "[vm]", "[/vm]"), "|");
  ASSERT_GE(fields.size(), 2u);
  CMessageBodyVoice received;
  // Until the download, url carries the server's id; afterwards it holds the path of the WAV.
  received.url = util::utf8ToWide(fields[0]);
  received.name = util::utf8ToWide(fields[1]);
  // The download runs on a pool worker, the playback on the UI thread: here the
  // test thread's loop. With no sound server a play fails at once, on the
  // thread that plays, which the error callback shows.
  std::vector<std::thread::id> playedOn;
  module::getKXRecordModule()->SetErrorCallback([&](const std::string&) { playedOn.push_back(std::this_thread::get_id()); });
  core::PlainLoop loop;
  ASSERT_EQ(UiEventManager::instance().start(loop), UiEventManager::kOk);
  // Declared after playedOn and loop, so it is destroyed before them, also when an ASSERT returns
  // early. The event manager and the callback would otherwise keep references to dead locals.
  struct Stop {
    ~Stop() {
      UiEventManager::instance().stop();
      module::getKXRecordModule()->SetErrorCallback(nullptr);
    }
  } stop;
  std::thread worker([&] { EXPECT_NO_THROW(received.download("9_p2p", &client)); });
  worker.join();
  // The join means the download is over, so an empty list shows that it only queued the playback.
  // runPending then plays it on this thread.
  EXPECT_TRUE(playedOn.empty());
  loop.runPending();
  EXPECT_EQ(playedOn, std::vector<std::thread::id>{std::this_thread::get_id()});
  const std::string amr = UserDataPaths::getRecordSubDir("9_p2p") + fields[1];
  EXPECT_EQ(readFile(amr).substr(0, 6), "#!AMR\n");
  EXPECT_TRUE(received.isDownload);
  EXPECT_EQ(util::wideToUtf8(received.url), util::removeExtension(amr) + ".wav");
  EXPECT_TRUE(util::isNonEmptyFile(util::wideToUtf8(received.url)));
  // Played again from the WAV, with no second request.
  const size_t requests = OaSim::get().requests().size();
  ASSERT_NO_THROW(received.download("9_p2p", &client));
  EXPECT_EQ(OaSim::get().requests().size(), requests);
  loop.runPending();
  EXPECT_EQ(playedOn.size(), 2u);
  unsetenv("PULSE_SERVER");
}

TEST_F(WebFile, HostileNamesStayInsideTheirFolders) {
  const std::string root = testsupport::dataRoot();
  // An ordinary name shows which folder setLocal picks; the hostile names below must land directly
  // in that same one.
  CMessageBodyFile plain;
  plain.name = u"x";
  plain.setLocal(key, u"");
  const std::u16string receiveFolder = util::utf8ToWide(util::getParentPath(util::wideToUtf8(plain.localPath)));

  // A relative climb, an absolute path, and a climb written with backslashes.
  for (const char16_t* hostile : {u"../../x", u"/etc/x", u"a\\..\\..\\b"}) {
    SCOPED_TRACE(util::wideToUtf8(hostile));
    const std::set<std::string> before = filesUnder(root);
    CMessageBodyFile file;
    file.aid = u"1";
    file.name = hostile;
    file.setLocal(key, u"");
    EXPECT_EQ(util::getParentPath(util::wideToUtf8(file.localPath)), util::wideToUtf8(receiveFolder));
    CMessageBodyImage image;
    image.aid = u"1";
    image.name = hostile;
    const std::string local = image.imagePath(key);
    EXPECT_EQ(local.rfind(UserDataPaths::getImageSubDir(key), 0), 0u);
    // The prefix test alone isn't enough: the image folder followed by ../../x also starts with
    // that folder, yet leads out of it.
    EXPECT_EQ(local.find(".."), std::string::npos);
    CMessageBodyFolder folder;
    folder.name = hostile;
    folder.setLocal(key, u"");
    EXPECT_EQ(util::getParentPath(util::wideToUtf8(folder.localPath)), util::wideToUtf8(receiveFolder));
    for (const std::string& f : filesUnder(root)) {
      if (!before.count(f)) {
        EXPECT_EQ(f.rfind(root, 0), 0u) << f;
      }
    }
  }
}

}  // namespace
