#pragma once
// The sticky-note windows: one small coloured window per open note with its
// pin, colour, save, share and close controls, and the two popups of a note
// (the ten colours, the two ways to share).
//
// A note window never waits for the server: its saves, pins and refreshes run
// one after another on the notes' worker thread, in the order the user asked
// for them, and their results come back to the window through its mailbox.
//
// Thread: the UI thread, except the INoteWindows side of NoteWindows, which
// any thread may call.
#include <QPointer>
#include <QRect>
#include <QRgb>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "notes/note_module.h"
#include "ui/dui_window.h"
#include "ui/task_mailbox.h"

class QAbstractButton;
class QPlainTextEdit;
namespace kit {
class OrderedWorker;
}

namespace notewnd {
// The ten note colours: the text colour, and the background (the same with alpha 0x19).
[[nodiscard]] QRgb textColour(int index);
[[nodiscard]] QRgb backColour(int index);
}  // namespace notewnd

class CNoteWnd;

// The window side of the note module: opens, raises and closes note windows
// on the UI thread, and runs their server calls on one worker.
class NoteWindows final : public INoteWindows {
 public:
  // UI thread. `openPage` opens an OA page path (the share pages).
  explicit NoteWindows(std::function<void(const std::string& path)> openPage);
  ~NoteWindows() override;

  void open(NoteWndId wnd, const CNoteEntity& note) override;
  void raise(NoteWndId wnd) override;
  void close(NoteWndId wnd) override;
  [[nodiscard]] db::NoteRect workArea() const override;

  // UI thread: an open window, null when none.
  [[nodiscard]] CNoteWnd* window(NoteWndId wnd) const;
  [[nodiscard]] std::vector<CNoteWnd*> windows() const;
  // Any thread: runs `job` on the notes' worker after the jobs posted before it.
  void postJob(std::function<void()> job);
  void openPage(const std::string& path) const;
  // UI thread: the window's final message.
  void forget(NoteWndId wnd);

 private:
  void readWorkArea();
  std::function<void(const std::string&)> openPage_;
  ui::UiTaskWindow ui_;
  std::map<NoteWndId, QPointer<CNoteWnd>> open_;
  mutable std::mutex areaLock_;
  db::NoteRect area_;
  std::unique_ptr<kit::OrderedWorker> worker_;
};

class CNoteWnd final : public CDuiWnd {
 public:
  CNoteWnd(NoteWindows* owner, NoteWndId wnd, const CNoteEntity& note);
  ~CNoteWnd() override;

  [[nodiscard]] NoteWndId wnd() const { return wnd_; }
  // The window's view of its note: colour, show flag, id, the saved text.
  [[nodiscard]] const CNoteEntity& note() const { return note_; }
  [[nodiscard]] QPlainTextEdit* body() const { return body_; }
  // The edit text with every line break as CR LF.
  [[nodiscard]] std::u16string getEditText() const;
  // The colour popup's choice: shown now, sent with the next save.
  void chooseColour(int index);
  // The share popup's choice: saves, then opens the page of the saved note.
  void share(bool internalMessage);
  // Whether a server call of this window is still on its way.
  [[nodiscard]] bool busy() const { return pending_ > 0; }

 protected:
  void InitWindow() override;
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void OnClick(const QString& name);
  void onPinChanged(bool pinned);
  void onTextChanged();
  // Saves `text`; `done` runs on the UI thread with the outcome (after any alert).
  void saveToServer(const std::u16string& text, std::function<void(bool)> done);
  void applyColours();
  void setBodyText(const std::u16string& crlf, size_t cursor);
  void alert(const std::u16string& text);
  // Runs `work` on the worker with the editor, then `back` here.
  template <class R>
  void call(std::function<R(NoteEditor&)> work, std::function<void(R)> back);

  NoteWindows* owner_;
  NoteWndId wnd_;
  CNoteEntity note_;
  std::shared_ptr<NoteEditor> editor_;  // used on the worker only
  QPlainTextEdit* body_ = nullptr;
  QAbstractButton* nail_ = nullptr;
  bool refreshing_ = false;  // a refresh is on its way: later keystrokes don't ask again
  bool refreshed_ = false;
  int pending_ = 0;
  bool pressed_ = false;
};

// The colour popup under the colour button: ten colour buttons "btnColor0" to "btnColor9".
class CNoteColorWnd final : public CDuiWnd {
 public:
  // `anchor`: the owner's window rectangle with its top moved to the button's bottom.
  CNoteColorWnd(CNoteWnd* owner, const QRect& anchor);

 protected:
  void InitWindow() override;

 private:
  QPointer<CNoteWnd> owner_;
  QRect anchor_;
};

// The share popup: "btnShareEmail" and "btnShareMsg".
class CNoteShareWnd final : public CDuiWnd {
 public:
  CNoteShareWnd(CNoteWnd* owner, const QRect& anchor);

 protected:
  void InitWindow() override;

 private:
  QPointer<CNoteWnd> owner_;
  QRect anchor_;
};
