// The secondary windows' own rules: the folder reply of the settings page, the
// search page's address part, the about texts, and the notice dialogs'
// answers for each of their buttons.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QAbstractButton>
#include <QTimer>

#include "smallwnd/small_functions.h"
#include "smallwnd/small_windows.h"
#include "support/test_env.h"

namespace {

Json::Value parsed(const std::string& text) {
  Json::Value v;
  std::istringstream(text) >> v;
  return v;
}

TEST(SmallWindows, PickedFoldersEndWithOneSeparator) {
  const struct {
    const char* chosen;
    const char* reply;
  } cases[] = {{"/home/u/Files", "/home/u/Files/"}, {"/home/u/Files/", "/home/u/Files/"}, {"/", "/"}};
  for (const auto& c : cases) {
    const Json::Value reply = parsed(folderReply(c.chosen));
    EXPECT_EQ(reply["status"].asInt(), 1);
    EXPECT_EQ(reply["data"].asString(), c.reply) << c.chosen;
  }
}

TEST(SmallWindows, SearchTextIsPercentEncodedWhole) {
  EXPECT_EQ(smallwnd::searchQuery("评审 会&x=1"), "keyword=%E8%AF%84%E5%AE%A1%20%E4%BC%9A%26x%3D1");
}

TEST(SmallWindows, AboutNamesProductAndBuildDate) {
  const Json::Value data = parsed(aboutInfoJson())["data"];
  EXPECT_EQ(data["nameAndVersion"].asString(), "BelmorOA 2024.09.02");
  EXPECT_FALSE(data["right"].asString().empty());
  EXPECT_FALSE(data["copyRight"].asString().empty());
}

// Clicks the named button once the dialog shows.
template <class Dialog>
int answerWith(const char* button) {
  CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
  Dialog dialog("正文");
  QTimer::singleShot(0, &dialog, [&dialog, button] {
    if (auto* b = dialog.template FindControl<QAbstractButton>(button)) b->click();
  });
  return dialog.runModal();
}

TEST(SmallWindows, DialogsAnswerByTheirButtons) {
  EXPECT_EQ(answerWith<CAlertWnd>("okbtn"), 1);
  EXPECT_EQ(answerWith<CConfirmWnd>("okbtn"), 1);
  EXPECT_EQ(answerWith<CConfirmWnd>("cancelbtn"), 2);
  EXPECT_EQ(answerWith<CConfirmWnd>("closebtn"), 0);
}

}  // namespace
