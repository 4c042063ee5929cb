#pragma once
// Sticky notes: the user's short texts that the OA server keeps, shown as
// small coloured desktop windows. The server owns every note; the client
// fetches them at login, sends each save, pin and deletion straight back and
// keeps only where each note window stood (table note).
//
// This core holds no window and no Qt: the window side registers an
// `INoteWindows` and drives one `NoteEditor` per open note. The server calls
// block the calling thread, so callers run them off the GUI thread; the lists
// are guarded, and every window operation goes through `INoteWindows`, which
// posts it to the GUI thread.
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/note_table.h"

// One note, as the server and the page know it.
struct CNoteEntity {
  uint32_t id = 0;        // the server's NOTE_ID; 0 until first saved
  int showFlag = 0;       // 0 stays closed at login, 1 open once, 2 pinned
  db::NoteRect rect;      // screen rectangle of the window; all zero when unknown
  uint32_t createTime = 0;
  uint32_t editTime = 0;
  std::u16string content;
  int colour = 4;         // index into the ten note colours

  // From a server note object; a colour outside the ten is clamped into them.
  static CNoteEntity fromJson(const Json::Value& server);
  // {"id", "color", "content", "createTime", "editTime"} for the pages.
  [[nodiscard]] Json::Value toJson() const;
  // The content with every line break (CR LF, lone CR, lone LF) as CR LF.
  [[nodiscard]] std::u16string contentCrlf() const;
};

// Every line break of `text` (CR LF, lone CR, lone LF) written as CR LF.
[[nodiscard]] std::u16string toCrlf(std::u16string_view text);

// The client's copy of the user's notes in server order; every operation is guarded.
class NoteList {
 public:
  NoteList() = default;
  NoteList(const NoteList& other);
  NoteList& operator=(const NoteList& other);

  void remove(uint32_t id);
  void upsert(const CNoteEntity& note);
  bool find(uint32_t id, CNoteEntity& out) const;
  [[nodiscard]] std::vector<CNoteEntity> items() const;
  // An array, empty (never null) without notes.
  [[nodiscard]] Json::Value toJson() const;
  // The text export (GB18030, CR LF lines, 28 hyphens between notes) to a
  // UTF-8 path; false when the file cannot be written.
  bool exportText(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<CNoteEntity> notes_;
};

// Told after every accepted save; the main window passes it on to its page as "updateNote".
class INoteUpdate {
 public:
  virtual ~INoteUpdate() = default;
  virtual void updateNote(const CNoteEntity& note) = 0;
};

// A handle of one open note window; several never-saved notes share id 0.
using NoteWndId = uint64_t;

// The window side. Every call may come from any thread; the implementation
// does its window work on the GUI thread.
class INoteWindows {
 public:
  virtual ~INoteWindows() = default;
  // Shows a window for `note` at its rectangle; it reports back through the
  // module's saveNote and removeNoteWnd with `wnd`.
  virtual void open(NoteWndId wnd, const CNoteEntity& note) = 0;
  virtual void raise(NoteWndId wnd) = 0;
  // Asks the window to close; it later calls removeNoteWnd.
  virtual void close(NoteWndId wnd) = 0;
  // The primary monitor's work area.
  [[nodiscard]] virtual db::NoteRect workArea() const = 0;
};

namespace module {

class INoteModule {
 public:
  virtual ~INoteModule() = default;
  // Stores the callback and loads the notes, opening those with a show flag.
  virtual bool init(INoteUpdate* callback) = 0;
  virtual void closeAll() = 0;
  [[nodiscard]] virtual NoteList getNotes() const = 0;
  // 0, or an id not in the list, opens a new empty note; an open one comes to the top.
  virtual bool openNote(uint32_t id) = 0;
  // A window's note after the server accepted its save.
  virtual bool saveNote(NoteWndId wnd, const CNoteEntity& note) = 0;
  virtual void removeNoteWnd(NoteWndId wnd) = 0;
  virtual void deleteNote(uint32_t id) = 0;
  // The window side; null leaves notes unshown (no display).
  virtual void setWindows(INoteWindows* windows) = 0;
};

INoteModule* getNoteModule();

}  // namespace module

// The server side of one note window: saving, pinning, the refresh on the
// first keystroke and the share pages. Blocking; one caller at a time.
class NoteEditor {
 public:
  NoteEditor(NoteWndId wnd, CNoteEntity note);

  [[nodiscard]] const CNoteEntity& note() const { return note_; }
  [[nodiscard]] const std::u16string& savedContent() const { return saved_; }
  [[nodiscard]] NoteWndId wnd() const { return wnd_; }

  struct SaveResult {
    bool ok = false;
    std::u16string alert;  // shown to the user when not empty
  };
  // `text` as the edit control holds it; `rect` where the window stands now.
  SaveResult save(const std::u16string& text, const db::NoteRect& rect);
  void setPinned(bool pinned);
  void setColour(int colour);
  // The window filled its text at start: the next change is not the user's.
  void ignoreNextChange() { ignoreNext_ = true; }
  // A change of the edit text; the text the window must show instead when
  // the server copy had changed since this window last saved or loaded it.
  std::optional<std::u16string> textChanged(const std::u16string& current);
  // The share page path for a saved note: internal message or e-mail.
  [[nodiscard]] std::u16string sharePath(bool internalMessage) const;

 private:
  NoteWndId wnd_;
  CNoteEntity note_;
  std::u16string saved_;
  bool refreshed_ = false;
  bool ignoreNext_ = false;
};

// Reading the server's replies (kept apart so that they can be fuzzed).
namespace notes {
// The user's edit of `current` since `saved` laid onto `theirs`, the server's
// newer text: typed at the end it stays at the end, typed inside it keeps its
// offset. `cursor` is where the edit ends in the result.
struct Merged {
  std::u16string text;
  size_t cursor = 0;
};
Merged mergeEdit(const std::u16string& saved, const std::u16string& current, const std::u16string& theirs);
// The notes of a load reply; none unless "status" is true.
std::vector<CNoteEntity> parseLoadReply(const std::string& reply);
// The accepted save's "data" (NOTE_ID, EDIT_TIME); nullopt with the message when refused.
struct SaveReply {
  bool json = false;
  bool ok = false;
  uint32_t id = 0;
  uint32_t editTime = 0;
  std::u16string msg;
};
SaveReply parseSaveReply(const std::string& reply);
// The note of a get_one reply (CONTENT, COLOR, SHOW_FLAG); nullopt unless "code" is true.
std::optional<CNoteEntity> parseOneReply(const std::string& reply);
}  // namespace notes
