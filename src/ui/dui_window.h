#pragma once
// The base of every skinned window. A window's skin is the Qt Designer file
// named after its window class in the skin folder (skn/LoginWnd.ui); its
// controls are found by object name, and skin classes of the client's own
// ("CefBrowser" and the others) are made by the window's CreateControl.
//
// Thread: the UI thread, except mailbox(), whose result any thread may use.
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

#include "ui/task_mailbox.h"

class CDuiWnd : public QWidget {
 public:
  // `windowClassName` names the skin file; with `noMaximize` not 0 the window
  // offers no maximize and never stays maximised (window managers such as
  // openbox maximise on a caption double click whatever the window offers).
  explicit CDuiWnd(const char* windowClassName, int noMaximize = 0);
  ~CDuiWnd() override;

  // The folder of the skin files, ending with "/"; start-up sets it to the
  // program folder's "skn/".
  static void setSkinFolder(const std::string& folder);
  [[nodiscard]] static std::string skinFolder();

  [[nodiscard]] const char* GetWindowClassName() const { return windowClassName_; }
  [[nodiscard]] QString GetSkinFile() const;

  // Loads the skin into this window and runs InitWindow. False (and logged)
  // when the skin file is missing or unreadable; the window then stays empty.
  bool Create(QWidget* parent = nullptr);
  // Closes the window; the object deletes itself once it is closed.
  void Close() { close(); }

  // A control of the skin by its object name; null when the skin has none.
  template <class T = QWidget>
  [[nodiscard]] T* FindControl(const char* name) const {
    return findChild<T*>(QString::fromUtf8(name));
  }

  // Shows a hidden or minimised window and raises it, keeping it maximised
  // when it was.
  void bringToTop();
  // Shakes the window about its place in a short series of moves on the UI
  // loop and leaves it exactly where it stood; nothing waits. A shake asked
  // for while one runs starts over about the same place. A maximised,
  // full-screen or hidden window stays still.
  void shakeWnd();
  [[nodiscard]] bool isShaking() const { return shakeOrigin_.has_value(); }

  // Where work for this window is posted from other threads; refuses posts
  // once the window is gone.
  [[nodiscard]] const ui::Mailbox& mailbox() const { return mailbox_; }

 protected:
  // After the skin is loaded.
  virtual void InitWindow() {}
  // A control for a skin class of the client's own (the base makes the custom
  // controls of ui/custom_controls.h); null lets the skin loader make a
  // standard one.
  virtual QWidget* CreateControl(const QString& className, QWidget* parent);
  void changeEvent(QEvent* event) override;

 private:
  friend class SkinLoader;
  const char* windowClassName_;
  void shakeStep();

  int noMaximize_;
  ui::Mailbox mailbox_;
  QTimer shakeTimer_;
  std::optional<QPoint> shakeOrigin_;
  size_t shakeStep_ = 0;
};
