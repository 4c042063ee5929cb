// The tray: where the popup stands, and, on a real X display with a window
// manager and an XEmbed tray, the icon and the popup's rows.
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QScreen>
#include <cstdlib>
#include <thread>

#include "desktop.h"
#include "fs/paths.h"
#include "support/test_env.h"

namespace {

TEST(TrayPopupPlace, BesideTheIconInsideTheScreen) {
  const QRect screen(0, 0, 1600, 1000);
  const QSize popup(260, 261);
  struct Case {
    QRect icon;
    QPoint at;
  } cases[] = {
      {QRect(1500, 976, 24, 24), QPoint(1340, 715)},  // bottom panel: above, kept inside on the right
      {QRect(800, 976, 24, 24), QPoint(681, 715)},    // centred above
      {QRect(800, 0, 24, 24), QPoint(681, 24)},       // top panel: below
      {QRect(10, 976, 24, 24), QPoint(0, 715)},       // kept inside on the left
  };
  for (const auto& c : cases) EXPECT_EQ(CTrayRect::popupPosition(c.icon, popup, screen), c.at) << c.icon.x() << "," << c.icon.y();
}

// The program's default pictures exist, so a sender without a picture of
// their own still flashes in the tray.
TEST(AvatarCache, TheDefaultPicturesGiveIcons) {
  AvatarIconCache& cache = AvatarIconCache::getInstance();
  for (const char* key : {"0", "1", "2"}) EXPECT_FALSE(cache.getIcon(key).isNull()) << key;
  cache.setAvatar("9_p2p", "王五", "1");
  EXPECT_FALSE(cache.iconOf("9_p2p").isNull());
}

TEST(AvatarCache, KeysNamesAndPaths) {
  ASSERT_TRUE(UserDataPaths::initUserFolder("tray", 9));
  AvatarIconCache& cache = AvatarIconCache::getInstance();
  cache.setAvatar("", "nobody", "0");
  AvatarRecord r;
  EXPECT_FALSE(cache.getAvatar("", r));
  cache.setAvatar("5_p2p", "张三", "5.png?t=123");
  ASSERT_TRUE(cache.getAvatar("5_p2p", r));
  EXPECT_EQ(r.name, "张三");
  EXPECT_TRUE(r.path.ends_with("/5.png")) << r.path;
  EXPECT_TRUE(AvatarIconCache::getAvatarPath("2").ends_with("skn/avatar/group-avatar.png"));
  EXPECT_TRUE(cache.getIcon("missing.png").isNull());
  // A changed avatar reaches a known key only.
  cache.updateAvatar("5_p2p", "6.png");
  ASSERT_TRUE(cache.getAvatar("5_p2p", r));
  EXPECT_TRUE(r.path.ends_with("/6.png")) << r.path;
  EXPECT_EQ(r.name, "张三");
  cache.updateAvatar("7_p2p", "7.png");
  EXPECT_FALSE(cache.getAvatar("7_p2p", r));
}

// Without a picture the label shows the name's last character as text.
TEST(AvatarLabel, ThePictureElseTheLastCharacterOfTheName) {
  const std::string picture = testsupport::makeTempDir("avatar") + "a.png";
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  struct Case {
    AvatarRecord avatar;
    bool pictured;
    QString text;
  } cases[] = {
      {{"张三", picture}, true, ""},
      {{"张三", picture + ".missing"}, false, QString::fromUtf8("三")},
      {{"Bob <b>", ""}, false, ">"},
      {{"", ""}, false, "?"},
      {{"王\xF0\x9F\x98\x80", ""}, false, QString::fromUtf8("\xF0\x9F\x98\x80")},  // a pair of UTF-16 units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.avatar.name);
    QLabel label;
    EXPECT_EQ(showAvatar(&label, c.avatar), c.pictured);
    EXPECT_EQ(label.pixmap().isNull(), !c.pictured);
    EXPECT_EQ(label.text(), c.text);
    if (!c.pictured) {
      EXPECT_EQ(label.textFormat(), Qt::PlainText);
    }
  }
}

TEST(AvatarCache, LoginMakesAnIconBesideEveryPictureThatHasNone) {
  ASSERT_TRUE(UserDataPaths::initUserFolder("icons", 11));
  const auto picture = [](int kind, const std::string& name, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    const std::string path = UserDataPaths::getAvatarKindDir(kind) + name;
    EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
    return path;
  };
  picture(1, "5.png", 40, 40);
  picture(2, "7_100.jpg", 600, 300);  // larger than an icon can hold
  picture(3, "8.png", 16, 16);
  testsupport::writeFile(UserDataPaths::getAvatarKindDir(3) + "8.ico", "made before");
  testsupport::writeFile(UserDataPaths::getAvatarKindDir(4) + "broken.png", "no picture");
  testsupport::writeFile(UserDataPaths::getAvatarKindDir(4) + "9.ico", "an icon alone");

  EXPECT_EQ(AvatarIconCache::makeAvatarIcons(), 2);
  struct {
    int kind;
    const char* icon;
    QSize size;  // empty: no icon of ours there
  } cases[] = {
      {1, "5.ico", QSize(40, 40)},
      {2, "7_100.ico", QSize(256, 128)},
      {4, "broken.ico", QSize()},
  };
  for (const auto& c : cases) {
    const QString path = QString::fromStdString(UserDataPaths::getAvatarKindDir(c.kind) + c.icon);
    QImageReader reader(path);
    if (c.size.isEmpty()) {
      EXPECT_FALSE(QFileInfo::exists(path)) << c.icon;
      continue;
    }
    EXPECT_EQ(reader.format(), "ico") << c.icon;
    EXPECT_EQ(reader.read().size(), c.size) << c.icon;
  }
  EXPECT_EQ(testsupport::readFile(UserDataPaths::getAvatarKindDir(3) + "8.ico"), "made before");
  EXPECT_EQ(testsupport::readFile(UserDataPaths::getAvatarKindDir(4) + "9.ico"), "an icon alone");
  // The cache finds the icon of an avatar key; a second login has nothing left to make.
  EXPECT_FALSE(AvatarIconCache::getInstance().getIcon("p2p/5.png?t=9").isNull());
  EXPECT_EQ(AvatarIconCache::makeAvatarIcons(), 0);
}

// The desktop of the test: openbox and trayer on the X display, ended with the test.
class TrayDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = desktoptest::missing({"openbox", "trayer"}); !why.empty()) GTEST_SKIP() << why;
    for (auto* p : {&wm_, &tray_}) p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_.start("openbox", {"--sm-disable"});
    tray_.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                           "--SetDockType", "true", "--expand", "true", "--transparent", "false"});
    QTimer tick;  // the tray announces itself through an X selection; look again on every tick
    tick.start(50);
    if (!desktoptest::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30000))
      GTEST_SKIP() << "the XEmbed tray did not start";
  }
  void TearDown() override {
    for (auto* p : {&tray_, &wm_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
    }
  }
  QProcess wm_, tray_;
};

RemindUnit unit(uint32_t id, int count, uint32_t time, int kind = kSessionP2p, int atMe = 0) {
  return RemindUnit::fromSession(TSessionType(kind, id), count, atMe, time, "消息 <b>" + std::to_string(id) + "</b>", 5, 1);
}

QLabel* rowLabel(QListWidget* list, int row, const char* name) {
  QWidget* w = list->itemWidget(list->item(row));
  return w ? w->findChild<QLabel*>(name) : nullptr;
}

TEST_F(TrayDesktop, SevenRemindersGiveSevenRowsAndCountsAbove99Shorten) {
  CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
  RemindModule_Impl reminders;
  RemindModeTrayImpl presentation(&reminders);
  reminders.setModes(&presentation, nullptr);
  reminders.setShowMsg(true);
  reminders.init(false);
  QWidget owner;
  KxTrayIcon icon(&owner, &reminders, &presentation);
  icon.LoadIcons();
  ASSERT_FALSE(icon.picture(KxTrayIcon::Picture::kMain).isNull());
  ASSERT_TRUE(icon.add("张三", KxTrayIcon::Picture::kLeave, false));
  EXPECT_FALSE(icon.add("again", KxTrayIcon::Picture::kLeave, false));
  // The XEmbed tray gives the icon its place once it is embedded.
  ASSERT_TRUE(desktoptest::waitUntil([&] { return !icon.geometry().isEmpty(); }));

  // A click shows the main window and opens the newest reminder (none waits yet), never the popup.
  std::vector<std::string> opened;
  icon.setOpenSession([&](const std::string& key, bool open) { opened.push_back(key + (open ? "/open" : "")); });
  icon.onActivated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(presentation.popup());
  EXPECT_TRUE(owner.isVisible());
  EXPECT_EQ(opened, std::vector<std::string>{"/open"});

  AvatarIconCache::getInstance().setAvatar("3_p2p", "李四", "0");
  const int counts[] = {1, 2, 100, 99, 5, 3, 7};
  for (int i = 0; i < 7; ++i) reminders.push(unit(static_cast<uint32_t>(i + 1), counts[i], static_cast<uint32_t>(100 + i)));
  // The cursor away from the icon shows nothing; coming onto it shows the popup, as a hover does.
  icon.onCursor(icon.geometry().bottomRight() + QPoint(40, 40));
  EXPECT_FALSE(presentation.popup());
  icon.onCursor(icon.geometry().center());
  CTrayWnd* popup = presentation.popup();
  ASSERT_TRUE(popup);
  QCursor::setPos(popup->geometry().center());  // the popup stays while the cursor is on it
  auto* list = popup->FindControl<QListWidget>("listWarn");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 7);
  EXPECT_EQ(popup->height(), CTrayWnd::kRowHeight * 5 + CTrayWnd::kFrameHeight);
  EXPECT_EQ(popup->width(), CTrayWnd::kWidth);
  // Newest first: rows for the ids 7 down to 1.
  EXPECT_EQ(rowLabel(list, 4, "number")->text(), "99+");
  EXPECT_EQ(rowLabel(list, 3, "number")->text(), "99");
  EXPECT_EQ(rowLabel(list, 6, "number")->text(), "1");
  EXPECT_EQ(rowLabel(list, 4, "name")->text(), "李四");
  // Texts from others are plain text, never markup.
  EXPECT_EQ(rowLabel(list, 4, "msg")->textFormat(), Qt::PlainText);
  EXPECT_TRUE(rowLabel(list, 4, "msg")->text().startsWith("消息 <b>3</b>"));
  // Beside the icon: the popup's box touches the icon's column.
  const QRect iconBox = icon.geometry();
  EXPECT_LE(std::abs(popup->geometry().center().x() - iconBox.center().x()), CTrayWnd::kWidth / 2 + 1);

  // A reminder pushed from another thread reaches the open popup.
  std::thread([&] { reminders.push(unit(8, 1, 200, kSessionP2p, 2)); }).join();
  ASSERT_TRUE(desktoptest::waitUntil([&] { return list->count() == 8; }));
  EXPECT_EQ(rowLabel(list, 0, "at")->text(), "[有人@我]");

  // A click on a row opens that reminder.
  emit list->itemClicked(list->item(0));
  EXPECT_FALSE(reminders.getRemindUnits("8_p2p"));
  ASSERT_TRUE(desktoptest::waitUntil([&] { return list->count() == 7; }));

  // Flashing alternates the avatar with the normal picture; a newest key
  // without an avatar picture stops it.
  const QIcon avatar = icon.picture(KxTrayIcon::Picture::kRemind);
  icon.startFlash();
  icon.flashTick(avatar);
  EXPECT_TRUE(icon.flashPhase());
  EXPECT_EQ(icon.currentIcon().cacheKey(), avatar.cacheKey());
  icon.flashTick(avatar);
  EXPECT_FALSE(icon.flashPhase());
  EXPECT_EQ(icon.currentIcon().cacheKey(), icon.picture(KxTrayIcon::Picture::kLeave).cacheKey());
  EXPECT_TRUE(icon.isFlashing());
  icon.flashTick(QIcon());
  EXPECT_FALSE(icon.isFlashing());
  EXPECT_EQ(icon.currentIcon().cacheKey(), icon.picture(KxTrayIcon::Picture::kLeave).cacheKey());

  // Everything read: the popup closes at its next refresh.
  reminders.openAllRemind(true);
  ASSERT_TRUE(desktoptest::waitUntil([&] { return presentation.popup() == nullptr; }));
}

// The notification area restarts (the panel crashed, the user switched
// panels): the icon docks into the new one by itself.
TEST_F(TrayDesktop, TheIconDocksAgainWhenTheTrayRestarts) {
  QWidget owner;
  RemindModule_Impl reminders;
  RemindModeTrayImpl presentation(&reminders);
  KxTrayIcon icon(&owner, &reminders, &presentation);
  icon.LoadIcons();
  ASSERT_TRUE(icon.add("张三", KxTrayIcon::Picture::kMain, false));
  ASSERT_TRUE(desktoptest::waitUntil([&] { return !icon.geometry().isEmpty(); }));

  QTimer tick;  // the tray's selection is looked at again on every tick
  tick.start(50);
  tray_.kill();
  ASSERT_TRUE(tray_.waitForFinished(5000));
  ASSERT_TRUE(desktoptest::waitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
  tray_.start("trayer", {"--edge", "top", "--align", "left", "--widthtype", "request", "--height", "24",
                         "--SetDockType", "true", "--expand", "true", "--transparent", "false"});
  ASSERT_TRUE(desktoptest::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  // Docked in the new tray: its place is on the new panel at the top.
  ASSERT_TRUE(desktoptest::waitUntil([&] { return !icon.geometry().isEmpty() && icon.geometry().top() < 24; }))
      << icon.geometry().x() << "," << icon.geometry().y();
  EXPECT_TRUE(icon.added());
}

}  // namespace
