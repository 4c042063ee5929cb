/*
 * Loads the skins of the program folder one by one into a probe window and checks that the
 * controls looked up by name are there. The probe takes the place of the real windows: while a
 * skin loads it hands out plain widgets for the client's own classes, and once loading is through
 * it notes which control name asked for which class. A table holds the expectations for each
 * window class, and the folder listing is compared with it, so a new skin needs a new row. The
 * skin folder is a static setting of CDuiWnd, so each test sets it before creating a window.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "ui/dui_window.h"

namespace {

// Loads a skin and notes which skin classes asked for a control of the client's own.
class SkinProbe : public CDuiWnd {
 public:
  explicit SkinProbe(const char* cls) : CDuiWnd(cls) {}
  // Control name to skin class, filled by InitWindow during Create; it holds only controls of the
  // client's own classes.
  std::map<std::string, std::string> customByName;

 protected:
  // A plain QWidget stands for the real control, so no browser or canvas is started. The class
  // asked for is kept as a property, because the widget itself can't tell it.
  QWidget* CreateControl(const QString& className, QWidget* parent) override {
    // The classes of the client's own; the loader makes the others.
    static const QStringList ours = {"CefBrowser", "WebBrowserEx",    "ColorButton", "VerticalLayoutEx", "LabelEx",
                                     "Canvas",     "CanvasContainer", "ColorOption", "CanvasEdit"};
    if (!ours.contains(className)) return nullptr;
    auto* w = new QWidget(parent);
    // The widget is only remembered here; its object name is read later, in InitWindow.
    pending_.push_back(w);
    w->setProperty("skinClass", className);
    return w;
  }
  // By now the loader has named the controls, so each remembered widget can be entered under its
  // name.
  void InitWindow() override {
    for (QWidget* w : pending_) customByName[w->objectName().toStdString()] = w->property("skinClass").toString().toStdString();
  }

 private:
  // Not owned: each widget belongs to the parent it was created with.
  std::vector<QWidget*> pending_;
};

// One row for each skin. The window class also names the file, so "LoginWnd" stands for
// LoginWnd.ui. A browser control has to come first in the list of controls, because the test looks
// only at the front entry to decide on the browser class check.
struct SkinCase {
  const char* windowClass;
  std::vector<const char*> controls;  // every name the code looks up in it
  std::map<std::string, std::string> custom = {};  // control name and the client's own class it must have
};

TEST(Skins, EverySkinLoadsAndHoldsTheControlsTheCodeLooksUp) {
  CDuiWnd::setSkinFolder(testsupport::programDir() + "skn/");
  const SkinCase cases[] = {
      {"LoginWnd", {"cefweb"}},
      {"MainWnd", {"cefweb"}},
      {"ChatWnd", {"cefweb", "titlelab", "minbtn", "maxbtn", "restorebtn", "closebtn"}},
      {"DownloadWnd",
       {"labTitle", "labTitle2", "labTitle3", "btnBrowse", "btnOpen", "btnDown", "btnCancel", "labIcon", "labName",
        "labTotal", "edtPath"}},
      {"DownloadingWnd",
       {"labTitle", "optCheckClose", "btnOpenFile", "btnOpenFolder", "btnCancel", "labIcon", "labName", "labReceive",
        "labTotal", "labState", "progerss"}},
      {"TrayWnd", {"labTitle", "btnAllIgnore", "btnAllCheck", "listWarn"}},
      {"DirectUpdate", {"StaticBk", "StaNumber", "ProgBar", "BtnMin", "BtnClose", "BtnFinish"}},
      {"DataUpgWnd", {"labTitle", "updatepgs"}},
      {"SysConfigWnd", {"cefweb"}},
      {"AboutWnd", {"cefweb"}},
      {"ChatLogWnd", {"cefweb", "titlelab", "minbtn", "maxbtn", "restorebtn", "closebtn"}},
      {"SearchWnd", {"cefweb", "titlelab", "minbtn", "maxbtn", "restorebtn", "closebtn"}},
      {"MsgManagerWnd", {"cefweb", "titlelab", "minbtn", "maxbtn", "restorebtn", "closebtn"}},
      {"AttachWnd", {"cefweb", "titlelab", "minbtn", "maxbtn", "restorebtn", "closebtn"}},
      {"WebWnd", {"cefweb", "titlelab", "minbtn", "maxbtn", "restorebtn", "closebtn"}},
      {"IEWebWnd", {"ieweb", "titlelab"}},
      {"AlertWnd", {"labTitle", "bodytxt", "closebtn", "okbtn"}},
      {"ConfirmWnd", {"labTitle", "bodytxt", "closebtn", "okbtn", "cancelbtn"}},
      {"NoteWnd", {"redBody", "optNail", "btnColor", "btnSave", "btnShare", "btnClose"}},
      {"NoteColorWnd",
       {"btnColor0", "btnColor1", "btnColor2", "btnColor3", "btnColor4", "btnColor5", "btnColor6", "btnColor7",
        "btnColor8", "btnColor9"},
       {{"btnColor0", "ColorButton"}, {"btnColor9", "ColorButton"}}},
      {"NoteShareWnd", {"btnShareEmail", "btnShareMsg"}},
      {"FloatWnd", {"root", "icon", "name", "content", "numb", "avatar", "close"}, {{"root", "VerticalLayoutEx"}}},
      {"ScrCaptureWnd",
       {"toolbar", "colortoolbar", "labDisplayColor", "btnDisplayFont", "desktopcanvascontainer", "desktopcanvas",
        "editcanvas", "optCaptureRectangle", "optCaptureEllipse", "optCaptureArrow", "optCaptureText", "btnUndo",
        "btnSave", "btnClose", "btnFinish", "btnClor1", "btnClor14"},
       {{"desktopcanvascontainer", "CanvasContainer"}, {"desktopcanvas", "Canvas"}, {"editcanvas", "CanvasEdit"},
        {"btnClor1", "ColorOption"}, {"btnClor14", "ColorOption"}}},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    covered.insert(std::string(c.windowClass) + ".ui");
    auto* probe = new SkinProbe(c.windowClass);
    // Without a loaded skin the lookups below would mean nothing, so a failure here ends the test.
    ASSERT_TRUE(probe->Create()) << c.windowClass;
    for (const char* name : c.controls) EXPECT_NE(probe->FindControl(name), nullptr) << c.windowClass << " " << name;
    // A name that was never recorded reads as an empty string here, so a control made by the
    // loader itself fails the comparison instead of throwing.
    for (const auto& [name, cls] : c.custom) EXPECT_EQ(probe->customByName[name], cls) << c.windowClass << " " << name;
    if (std::string(c.controls.front()) == "cefweb") {
      EXPECT_EQ(probe->customByName["cefweb"], "CefBrowser") << c.windowClass;
    }
    if (std::string(c.controls.front()) == "ieweb") {
      EXPECT_EQ(probe->customByName["ieweb"], "WebBrowserEx") << c.windowClass;
    }
    delete probe;
  }
  // A skin nobody checks is a skin whose names nobody checks.
  const QStringList files = QDir(QString::fromStdString(CDuiWnd::skinFolder())).entryList({"*.ui"}, QDir::Files);
  // Together with Create above this checks both directions: a row without a file fails there, a
  // file without a row fails here.
  for (const QString& f : files) EXPECT_TRUE(covered.count(f.toStdString())) << f.toStdString();
}

// The folder is new and empty, so Create finds no skin file. It has to answer false, and a lookup
// afterwards has to give null rather than fail.
TEST(Skins, MissingSkinIsReportedAndLeavesTheWindowEmpty) {
  CDuiWnd::setSkinFolder(testsupport::makeTempDir("skn"));
  auto* w = new CDuiWnd("NoSuchWnd");
  EXPECT_FALSE(w->Create());
  EXPECT_EQ(w->FindControl("cefweb"), nullptr);
  delete w;
}

}  // namespace
