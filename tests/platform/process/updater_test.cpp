/*
 * Checks the command line handed to the updater program for the two kinds of package, and that a
 * failed start is only logged; a probe program records the arguments.
 */
#include "platform/process/updater.h"

#include <gtest/gtest.h>

#include "support/args_probe.h"
#include "support/log_capture.h"
#include "text/utf.h"

namespace {

using Args = std::vector<std::string>;

TEST(StartUpdater, IncrementalPackage) {
  testsupport::ArgsProbe updater("KxUpdate");
  util::startUpdater(u"http://oa.local/up/pkg 1.kx", u"pkg 1.kx", text::utf8ToUtf16(updater.program()), u"13.2", 4321);
  EXPECT_EQ(updater.waitArgs(), (Args{"-i", "4321", "pkg 1.kx", "quorvelLauncher", "http://oa.local/up/pkg 1.kx"}));
}

TEST(StartUpdater, FullInstaller) {
  // Only a lower-case ".kx" at the very end selects the incremental form, so "setup.KX" and
  // "dir.kx/setup" both go out as full installers, with other arguments in another order.
  for (const std::u16string name : {u"setup.KX", u"setup.zip", u"setup", u"dir.kx/setup"}) {
    testsupport::ArgsProbe updater("KxUpdate");
    util::startUpdater(u"http://oa.local/x", name, text::utf8ToUtf16(updater.program()), u"13.2024 beta", 77);
    EXPECT_EQ(updater.waitArgs(),
              (Args{"-o", "77", "quorvelLauncher", "13.2024 beta", "http://oa.local/x", text::utf16ToUtf8(name)}));
  }
}

TEST(StartUpdater, AMissingProgramIsLoggedAndNothingElseHappens) {
  testsupport::LogCapture log;
  util::startUpdater(u"http://oa.local/x", u"a.kx", u"/nonexistent/KxUpdate", u"1", 1);
  EXPECT_NE(log.text().find("start updater /nonexistent/KxUpdate failed"), std::string::npos) << log.text();
}

}  // namespace
