/*
 * Shows each open note as its own window and keeps the slow note calls off the UI thread.
 * NoteWindows takes requests from other threads, posts them to the UI thread and tracks the
 * windows by id. A CNoteWnd paints from its own copy, note_, while the NoteEditor holding the real
 * state is touched by worker jobs alone. User actions go through call(), which queues a job on the
 * one ordered worker and brings the result back through the window's mailbox, where note_ is
 * brought up to date. The colour and share popups hand the choice to their note window.
 */
#include "notewnd/note_wnd.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QWindow>

#include "lang/language_table.h"
#include "log/log.h"
#include "smallwnd/small_windows.h"
#include "net/kit/ordered_worker.h"
#include "ui/qt_text.h"
#include "util/charset.h"

namespace {

constexpr QRgb kTextColours[10] = {0xFFFC6583, 0xFF46B606, 0xFFD1BB00, 0xFF4A9DE0, 0xFF999999,
                                   0xFF4680FF, 0xFFF89202, 0xFF008992, 0xFFFF5E3A, 0xFF7D4CFF};


// Keeps the lookup in kTextColours inside the table: -3 becomes 0 and 12 becomes 9.
int clampColour(int index) { return std::clamp(index, 0, 9); }

// The rectangle of `w` as a note keeps it.
db::NoteRect noteRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// Where a popup stands: its right part under the button the anchor ends at.
void placePopup(QWidget* popup, const QRect& anchor, int extra) {
  // right() + 1 is the edge just past the anchor, and the popup's left side goes half its width
  // plus `extra` before it. With right() at 499, a width of 200 and an extra of 76, x is 500 - 176
  // = 324.
  popup->move(anchor.right() + 1 - (popup->width() / 2 + extra), anchor.top() + 2);
}

// The owner's rectangle with its top at the bottom of `button`.
QRect anchorUnder(QWidget* window, QWidget* button) {
  // geometry() is in screen coordinates and the mapped point is relative to the window, so their
  // sum is a screen position. A window at y 300 whose button ends 28 below its top gives a top of
  // 328. setTop leaves the bottom edge where it was, so only the height changes.
  QRect r = window->geometry();
  r.setTop(r.top() + button->mapTo(window, QPoint(0, button->height())).y());
  return r;
}

}  // namespace

QRgb notewnd::textColour(int index) { return kTextColours[clampColour(index)]; }
// Swaps the alpha byte and keeps the colour: index 0 turns 0xFFFC6583 into 0x19FC6583.
QRgb notewnd::backColour(int index) { return (textColour(index) & 0x00FFFFFFu) | 0x19000000u; }

// ---- the window side of the module -------------------------------------------------

NoteWindows::NoteWindows(std::function<void(const std::string& path)> openPage)
    : openPage_(std::move(openPage)), worker_(std::make_unique<kit::OrderedWorker>()) {
  readWorkArea();
}

NoteWindows::~NoteWindows() {
  // The jobs still queued run first; their answers find no window and are dropped.
  worker_.reset();
  // A window forgets itself on the way out: the map is emptied first.
  const auto open = std::move(open_);
  // A moved-from map is valid but not promised to be empty. The deletes below call forget(), which
  // erases from open_, so the loop must run over the local map and not over open_ itself.
  open_.clear();
  for (const auto& [id, w] : open)
    if (w) delete w.data();
}

// Reads the screen on the UI thread and caches the result under areaLock_, so workArea() can
// answer other threads without touching Qt's screen objects. Without a primary screen a fixed 1920
// by 1040 area stands in.
void NoteWindows::readWorkArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect r = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1040);
  std::lock_guard hold(areaLock_);
  area_ = noteRect(r);
}

db::NoteRect NoteWindows::workArea() const {
  std::lock_guard hold(areaLock_);
  return area_;
}

// The note is captured by value because the task runs after the caller has returned. The work area
// is read again at each open, so a changed screen layout is picked up.
void NoteWindows::open(NoteWndId wnd, const CNoteEntity& note) {
  ui_.postTask([this, wnd, note] {
    readWorkArea();
    auto* w = new CNoteWnd(this, wnd, note);
    open_[wnd] = w;
    // Both tests are needed: InitWindow has no return value and reports missing controls by
    // leaving body() null.
    if (!w->Create() || !w->body()) {
      QLOG_ERROR("note window %_ could not be built.", wnd);
      w->Close();
      return;
    }
    w->show();
    w->raise();
    w->activateWindow();
  });
}

void NoteWindows::raise(NoteWndId wnd) {
  ui_.postTask([this, wnd] {
    if (CNoteWnd* w = window(wnd)) {
      w->showNormal();
      w->raise();
      w->activateWindow();
    }
  });
}

void NoteWindows::close(NoteWndId wnd) {
  ui_.postTask([this, wnd] {
    if (CNoteWnd* w = window(wnd)) {
      w->Close();
    } else {
      // Normally the window's destructor tells the module that the note is gone. With no window
      // there is no destructor to do it, so it is done here.
      module::getNoteModule()->removeNoteWnd(wnd);
    }
  });
}

// Null covers two cases: an id that was never entered, and an entry whose window has been
// destroyed, since the QPointer clears itself.
CNoteWnd* NoteWindows::window(NoteWndId wnd) const {
  auto it = open_.find(wnd);
  return it == open_.end() ? nullptr : it->second.data();
}

std::vector<CNoteWnd*> NoteWindows::windows() const {
  std::vector<CNoteWnd*> out;
  for (const auto& [id, w] : open_)
    if (w) out.push_back(w.data());
  return out;
}

void NoteWindows::postJob(std::function<void()> job) { worker_->post(std::move(job)); }

void NoteWindows::openPage(const std::string& path) const {
  if (openPage_) openPage_(path);
}

// Erasing an id that is not in the map does nothing, which ~NoteWindows relies on after emptying
// it.
void NoteWindows::forget(NoteWndId wnd) { open_.erase(wnd); }

// ---- one note window ------------------------------------------------------------------

CNoteWnd::CNoteWnd(NoteWindows* owner, NoteWndId wnd, const CNoteEntity& note)
    : CDuiWnd("NoteWnd", 1), owner_(owner), wnd_(wnd), note_(note), editor_(std::make_shared<NoteEditor>(wnd, note)) {
  // A tool window: no taskbar entry of its own.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
}

// Uses owner_, so a note window must not outlive its NoteWindows. That is why ~NoteWindows deletes
// the remaining windows while its own members still exist.
CNoteWnd::~CNoteWnd() {
  owner_->forget(wnd_);
  module::getNoteModule()->removeNoteWnd(wnd_);
}

// pending_ goes up before the job is queued and down when the answer arrives, so busy() also
// covers the time spent waiting in the queue. The job holds its own share of the editor, which
// keeps it alive if the window closes first. `work` runs on the worker and must not touch the
// window; `this` is used only inside the answer, back on the UI thread.
template <class R>
void CNoteWnd::call(std::function<R(NoteEditor&)> work, std::function<void(R)> back) {
  ++pending_;
  owner_->postJob([this, editor = editor_, box = mailbox(), work = std::move(work), back = std::move(back)]() mutable {
    R result = work(*editor);
    // A window that closed meanwhile drops the answer.
    (void)box->post([this, result = std::move(result), back = std::move(back)]() mutable {
      --pending_;
      back(std::move(result));
    });
  });
}

void CNoteWnd::InitWindow() {
  const std::pair<const char*, QString> tips[] = {
      {"optNail", uiText("noteNail", "蓝色时，下次登录Quorvel该便签自动打开")},
      {"btnColor", uiText("noteColor", "更改便签颜色")},
      {"btnSave", uiText("noteSave", "保存便签")},
      {"btnShare", uiText("noteShare", "分享便签")},
      {"btnClose", uiText("noteClose", "关闭便签")},
  };
  for (const auto& [name, tip] : tips)
    if (QWidget* c = FindControl(name)) c->setToolTip(tip);
  // Only the position of the stored rectangle is used here; its right and bottom edges are not
  // applied.
  move(note_.rect.left, note_.rect.top);

  body_ = FindControl<QPlainTextEdit>("redBody");
  nail_ = FindControl<QAbstractButton>("optNail");
  if (!body_ || !nail_) {
    body_ = nullptr;  // the module's opener closes a window without them
    return;
  }
  applyColours();
  // npos asks for the cursor at the end of the text.
  setBodyText(note_.contentCrlf(), std::u16string::npos);
  if (note_.showFlag != 0) {
    const QSignalBlocker quiet(nail_);  // the stored flag, not the user's choice
    nail_->setChecked(true);
  }
  for (const char* name : {"btnColor", "btnSave", "btnShare", "btnClose"}) {
    if (auto* b = FindControl<QAbstractButton>(name))
      QObject::connect(b, &QAbstractButton::clicked, this, [this, n = QString::fromUtf8(name)] { OnClick(n); });
  }
  // The handlers are connected after the stored flag and text are in place, so filling the window
  // neither sends a pin change nor starts a refresh.
  QObject::connect(nail_, &QAbstractButton::toggled, this, [this](bool on) { onPinChanged(on); });
  QObject::connect(body_, &QPlainTextEdit::textChanged, this, [this] { onTextChanged(); });
  body_->setFocus();
}

// Needs body_, so it must not run before InitWindow has found the controls. For colour 0 the sheet
// gets the background #19fc6583, alpha first as Qt style sheets expect, and the text colour
// #fc6583.
void CNoteWnd::applyColours() {
  const QColor text = QColor::fromRgba(notewnd::textColour(note_.colour));
  const QColor back = QColor::fromRgba(notewnd::backColour(note_.colour));
  body_->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; }")
                           .arg(back.name(QColor::HexArgb), text.name(QColor::HexRgb)));
}

void CNoteWnd::setBodyText(const std::u16string& crlf, size_t cursor) {
  QString shown = q16(crlf);
  int at = shown.size();
  if (cursor != std::u16string::npos) {
    // The edit control holds one LF where the note holds CR LF.
    const QString before = q16(crlf.substr(0, std::min(cursor, crlf.size())));
    // The cursor is counted in CR LF text and each full pair before it shrinks by one. In
    // "ab\r\ncd" cursor 5 has "ab\r\nc" before it, so 5 - 1 = 4, which is between c and d in the
    // text shown.
    at = before.size() - before.count(QStringLiteral("\r\n"));
  }
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const QSignalBlocker quiet(body_);  // filling the text is no edit of the user's
  body_->setPlainText(shown);
  QTextCursor c = body_->textCursor();
  // For npos `at` is still the CR LF length, for example 6 for "ab\r\ncd", and the clamp pulls it
  // back to the end of the 5 characters shown.
  c.setPosition(std::clamp(at, 0, static_cast<int>(shown.size())));
  body_->setTextCursor(c);
  body_->ensureCursorVisible();
}

// The CR LF form lets the result be compared directly with note_.contentCrlf(). Without a body the
// text is empty.
std::u16string CNoteWnd::getEditText() const { return body_ ? toCrlf(body_->toPlainText().toStdU16String()) : u""; }

void CNoteWnd::alert(const std::u16string& text) { smallwnd::showAlert(this, util::wideToUtf8(text)); }

void CNoteWnd::OnClick(const QString& name) {
  if (name.compare(QLatin1String("btnColor"), Qt::CaseInsensitive) == 0) {
    auto* popup = new CNoteColorWnd(this, anchorUnder(this, FindControl("btnColor")));
    if (popup->Create()) popup->show(); else popup->Close();
  } else if (name.compare(QLatin1String("btnShare"), Qt::CaseInsensitive) == 0) {
    auto* popup = new CNoteShareWnd(this, anchorUnder(this, FindControl("btnShare")));
    if (popup->Create()) popup->show(); else popup->Close();
  } else if (name.compare(QLatin1String("btnSave"), Qt::CaseInsensitive) == 0) {
    const std::u16string text = getEditText();
    if (text.empty()) {
      alert(LanguageTable::instance().getText("noteEmpty", "请输入便签内容"));
      body_->setFocus();
      return;
    }
    saveToServer(text, {});
  } else if (name.compare(QLatin1String("btnClose"), Qt::CaseInsensitive) == 0) {
    const std::u16string text = getEditText();
    // Compared with the window's last known saved text, so typing something and taking it back
    // closes without a question.
    if (text == note_.contentCrlf()) {
      Close();
      return;
    }
    if (!smallwnd::showConfirm(this, LanguageTable::instance().getTextUtf8("noteUnSave", "便签未保存，是否保存？"))) {
      Close();
      return;
    }
    saveToServer(text, [this](bool ok) {
      if (ok) Close();  // a failed save keeps the window and its text
    });
  }
}

void CNoteWnd::saveToServer(const std::u16string& text, std::function<void(bool)> done) {
  // Empty text counts as done without queuing a job. Callers that must not go on with an empty
  // note, such as btnSave and share(), test for it themselves first.
  if (text.empty()) {
    if (done) done(true);
    return;
  }
  // Carries a copy of the editor's note taken in the same job as the save, so the UI thread never
  // has to read the editor.
  struct Saved {
    NoteEditor::SaveResult result;
    CNoteEntity note;
  };
  // Read here because the job runs on the worker, where widgets must not be touched.
  const db::NoteRect where = noteRect(geometry());
  call<Saved>([text, where](NoteEditor& e) { return Saved{e.save(text, where), e.note()}; },
              [this, done = std::move(done)](Saved s) {
                if (s.result.ok) {
                  note_ = s.note;
                  refreshed_ = false;  // the next keystroke looks at the server's copy again
                } else if (!s.result.alert.empty()) {
                  alert(s.result.alert);
                }
                // Runs last because it may close this window; note_ and the alert are dealt with
                // by then.
                if (done) done(s.result.ok);
              });
}

void CNoteWnd::onPinChanged(bool pinned) {
  note_.showFlag = pinned ? 2 : 0;
  // A saved note tells the server at once; an unsaved one sends the flag with its first save.
  call<bool>([pinned](NoteEditor& e) { e.setPinned(pinned); return true; }, [](bool) {});
}

void CNoteWnd::chooseColour(int index) {
  note_.colour = clampColour(index);
  // Repaints before the editor hears of the choice, so the colour shows at once even while the
  // worker is busy with earlier jobs.
  applyColours();
  call<bool>([index](NoteEditor& e) { e.setColour(index); return true; }, [](bool) {});
}

void CNoteWnd::onTextChanged() {
  // One refresh is asked for per stretch of editing: the first change after opening or after a
  // good save starts it, and later ones return here. A note with id 0 is not refreshed at all.
  if (note_.id == 0 || refreshed_ || refreshing_) return;
  refreshing_ = true;
  struct Refresh {
    std::u16string before, theirs;
    std::optional<std::u16string> merged;
    int colour = 0, showFlag = 0;
  };
  const std::u16string sent = getEditText();
  call<Refresh>(
      [sent](NoteEditor& e) {
        Refresh r;
        // Must be read before textChanged, which may replace the saved content. `before` is the
        // common base of the merge and `theirs` the text after the refresh.
        r.before = e.savedContent();
        r.merged = e.textChanged(sent);
        r.theirs = e.savedContent();
        r.colour = e.note().colour;
        r.showFlag = e.note().showFlag;
        return r;
      },
      [this, sent](Refresh r) {
        refreshing_ = false;
        refreshed_ = true;
        note_.colour = r.colour;
        note_.showFlag = r.showFlag;
        applyColours();
        // Only whether `merged` holds a value matters here. Its text was built from `sent`, which
        // may be older than what the window holds now, so the merge is done again below.
        if (r.merged) {
          note_.content = r.theirs;
          // The user may have typed on while the server answered: lay what the
          // window holds now onto the server text, so no keystroke moves or is lost.
          const std::u16string now = getEditText();
          const notes::Merged m = notes::mergeEdit(r.before, now, r.theirs);
          setBodyText(m.text, m.cursor);
        }
        if (r.showFlag != 0) {
          const QSignalBlocker quiet(nail_);  // the server's flag, nothing to send back
          nail_->setChecked(true);
        }
      });
}

void CNoteWnd::share(bool internalMessage) {
  const std::u16string text = getEditText();
  // Tested before saving because saveToServer reports success for empty text, and the share page
  // would then open with nothing saved.
  if (text.empty()) {
    alert(LanguageTable::instance().getText("noteEmpty", "请输入便签内容"));
    body_->setFocus();
    return;
  }
  saveToServer(text, [this, internalMessage](bool ok) {
    if (!ok) return;
    // Queued only once the save has succeeded, so sharePath works on the editor as the save left
    // it. On failure saveToServer has already shown any alert.
    call<std::u16string>([internalMessage](NoteEditor& e) { return e.sharePath(internalMessage); },
                         [this](std::u16string path) { owner_->openPage(util::wideToUtf8(path)); });
  });
}

void CNoteWnd::focusInEvent(QFocusEvent* event) {
  CDuiWnd::focusInEvent(event);
  if (body_) body_->setFocus();
}

// The window has no frame: a drag on its own background moves it, started on
// the first motion so a click stays a click.
void CNoteWnd::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  CDuiWnd::mousePressEvent(event);
}

void CNoteWnd::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_ && (event->buttons() & Qt::LeftButton) && windowHandle()) {
    // Cleared before the system takes over the drag, so one press starts at most one move even if
    // the release never reaches this window.
    pressed_ = false;
    windowHandle()->startSystemMove();
  }
  CDuiWnd::mouseMoveEvent(event);
}

void CNoteWnd::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = false;
  CDuiWnd::mouseReleaseEvent(event);
}

// ---- the popups -------------------------------------------------------------------------

CNoteColorWnd::CNoteColorWnd(CNoteWnd* owner, const QRect& anchor)
    : CDuiWnd("NoteColorWnd", 1), owner_(owner), anchor_(anchor) {
  // A popup closes as soon as the user clicks anywhere else.
  setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
}

void CNoteColorWnd::InitWindow() {
  setWindowTitle(QStringLiteral("colorwnd"));
  placePopup(this, anchor_, 76);
  for (int i = 0; i < 10; ++i) {
    // The number in the button's name is the index into the colour table.
    auto* b = FindControl<QAbstractButton>(("btnColor" + std::to_string(i)).c_str());
    if (!b) continue;
    QObject::connect(b, &QAbstractButton::clicked, this, [this, i] {
      if (owner_) owner_->chooseColour(i);
    });
  }
}

CNoteShareWnd::CNoteShareWnd(CNoteWnd* owner, const QRect& anchor)
    : CDuiWnd("NoteShareWnd", 1), owner_(owner), anchor_(anchor) {
  setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
}

void CNoteShareWnd::InitWindow() {
  setWindowTitle(QStringLiteral("sharewnd"));
  const std::pair<const char*, bool> buttons[] = {{"btnShareEmail", false}, {"btnShareMsg", true}};
  for (const auto& [name, internal] : buttons) {
    auto* b = FindControl<QAbstractButton>(name);
    if (!b) continue;
    b->setText(internal ? uiText("msg", "Ravlet") : uiText("email", "邮件"));
    // The init-capture gives the handler its own copy of the flag, which outlives the loop.
    QObject::connect(b, &QAbstractButton::clicked, this, [this, internal = internal] {
      // The save and the page opening belong to the note window, so closing this popup right after
      // does not stop them. owner_ is null if that window has already gone.
      if (owner_) owner_->share(internal);
      Close();
    });
  }
  placePopup(this, anchor_, 36);
}
