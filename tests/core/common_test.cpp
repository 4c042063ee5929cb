/*
 * Checks the common helpers: icons by extension, message type names, base64 images, file facts as
 * JSON and the crash report writer. The file tests build their input in temporary folders and read
 * the results back. The crash test works through a forked child, because the process that crashes
 * cannot check its own report.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/common.h"
#include "fs/paths.h"
#include "support/test_env.h"
#include "text/utf.h"
#include "util/time_text.h"

namespace {

// The empty extension and the upper-case JPG share one icon, fileType/unkuomn.png.
TEST(CommonUtils, FileTypeIcons) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"docx", u"fileType/word.png"}, {u"psd", u"fileType/jog.png"},      {u"z", u"fileType/zip.png"},
      {u"JPG", u"fileType/unkuomn.png"}, {u"", u"fileType/unkuomn.png"}, {u"dxf", u"fileType/cad.png"},
  };
  for (const auto& [ext, icon] : cases) EXPECT_EQ(util::getFileTypeIcon(ext), icon);
}

// The two directions are not inverses: 11 is named "text", but "text" gives 1. Numbers and names
// outside the table do not fail either; 13 gives "text" and "nope" gives 1.
TEST(CommonUtils, MessageTypeNames) {
  EXPECT_EQ(util::msgTypeName(12), "history");
  EXPECT_EQ(util::msgTypeName(11), "text");
  EXPECT_EQ(util::msgTypeName(10), "at");
  EXPECT_EQ(util::msgTypeName(0), "text");
  EXPECT_EQ(util::msgTypeName(13), "text");
  EXPECT_EQ(util::msgTypeFromName("history"), 12);
  EXPECT_EQ(util::msgTypeFromName("text"), 1);
  EXPECT_EQ(util::msgTypeFromName("imageText"), 6);
  EXPECT_EQ(util::msgTypeFromName("nope"), 1);
}

TEST(CommonUtils, Base64ImagesWithAndWithoutDataUrlPrefixAreTheSame) {
  const std::string dir = testsupport::makeTempDir("img");
  const std::string b64 = "iVBORw0KGgoAAAANSUhEUg==";
  ASSERT_TRUE(util::writeBase64ImageToFile(dir + "a.png", "data:image/png;base64," + b64));
  ASSERT_TRUE(util::writeBase64ImageToFile(dir + "b.png", b64));
  EXPECT_EQ(testsupport::readFile(dir + "a.png"), testsupport::readFile(dir + "b.png"));
  // Equal files could both be wrong, so the content is checked too. A PNG file has the letters PNG
  // after its first byte, hence the offset of 1.
  EXPECT_EQ(testsupport::readFile(dir + "a.png").substr(1, 3), "PNG");
  // The folder "missing" does not exist, and the write reports that instead of creating it.
  EXPECT_FALSE(util::writeBase64ImageToFile(dir + "missing/x.png", b64));
}

TEST(CommonUtils, FileInfoJson) {
  const std::string dir = testsupport::makeTempDir("info");
  testsupport::writeFile(dir + "pack/a.txt", "12345");
  testsupport::writeFile(dir + "pack/sub/b.bin", "123");
  testsupport::writeFile(dir + "Report.PDF", "1234567");
  const TJson file = util::getFileInfoJson(text::utf8ToUtf16(dir + "Report.PDF"));
  EXPECT_EQ(file.value["name"].asString(), "Report.PDF");
  EXPECT_EQ(file.value["ext"].asString(), "PDF");
  EXPECT_EQ(file.value["size"].asString(), "7");
  EXPECT_TRUE(file.value["isDownload"].asBool());
  EXPECT_EQ(file.value["progress"].asInt(), 1);
  const TJson folder = util::getFileInfoJson(text::utf8ToUtf16(dir + "pack"));
  EXPECT_EQ(folder.value["ext"].asString(), "KXFolderzip");
  // A folder's size takes in its subfolders: 5 bytes in a.txt and 3 in sub/b.bin make 8.
  EXPECT_EQ(folder.value["size"].asString(), "8");
  EXPECT_EQ(folder.value["showName"].asString(), "pack");
  EXPECT_EQ(util::getFileInfoJson(text::utf8ToUtf16(dir + "absent.doc")).value["size"].asString(), "0");
}

TEST(CommonUtils, CrashDumpWriterNamesTheReportAfterTheBuildDate) {
  const std::string folder = UserDataPaths::getDmpDir();
  ASSERT_FALSE(folder.empty());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Only the child installs the writer and aborts, so the test process keeps its own signal
  // handling.
  if (child == 0) {
    util::installCrashDumpWriter();
    abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child must still die of SIGABRT: writing the report may not turn the crash into a normal
  // exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  const std::regex name("quorvelPC_2022_" + util::getBuildDate() + R"(_\d{14}\.dmp)");
  int reports = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    reports += std::regex_match(e.path().filename().string(), name);
  EXPECT_EQ(reports, 1);
}

}  // namespace
