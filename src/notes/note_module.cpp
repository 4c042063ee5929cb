/*
 * Keeps the client's copy of the notes in step with the server and tracks which note windows are
 * open. At login the module loads the notes and opens those with a show flag; each window then
 * works through its own `NoteEditor`, which talks to the server and hands an accepted save to the
 * module. The module updates its window entry, the list and the database, and then tells the
 * callback. Windows are known by handle rather than note id, since unsaved notes all have id 0.
 * The reply parsers and the text merge hold no state.
 */
#include "notes/note_module.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <utility>

#include "http/syn_http.h"
#include "util/charset.h"
#include "util/json.h"
#include "util/time_text.h"

namespace {

constexpr int kColours = 10;
constexpr char16_t kApiPath[] = u"/quorvel/interface/interface.php?ACTION=";
constexpr char16_t kFlagPath[] = u"/general/ipanel/note/action.php?app=quorvel&action=set_flag_by_id_str&note_id_str=";

std::u16string decimal(uint64_t n) { return util::utf8ToWide(std::to_string(n)); }

// An all-zero rectangle counts as empty, which is how a note without a known place is recognised.
bool rectEmpty(const db::NoteRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Replies of the flag and delete requests change nothing here: the local state went first.
void sendFlags(const std::u16string& ids, int flag) {
  // `ids` is one id or several joined by commas, such as "7,9", so a single request can set the
  // flag on many notes.
  SynHttpText http(kFlagPath + ids + u"&show_flag=" + decimal(flag));
  (void)http.LinkHttp();
}

TJson parsed(const std::string& reply, bool& ok) {
  TJson json;
  // Anything but an object is refused here, because the callers look up members by key and JsonCpp
  // treats that as an error on arrays and plain values.
  ok = json.parse(reply) && json.value.isObject();
  return json;
}

}  // namespace

// ---- the note and the list -------------------------------------------------

CNoteEntity CNoteEntity::fromJson(const Json::Value& server) {
  // The rectangle stays empty: it comes from the local database, not from the server.
  const TJson json(server);
  CNoteEntity note;
  note.id = json.getInt("NOTE_ID");
  note.showFlag = static_cast<int>(json.getInt("SHOW_FLAG"));
  note.content = json.getWString(u"CONTENT");
  // A colour the ten tables lack would index past them (getInt answers a
  // negative number as its unsigned twin).
  note.colour = std::clamp(static_cast<int32_t>(json.getInt("COLOR")), 0, kColours - 1);
  note.createTime = json.getInt("CREATE_TIME");
  note.editTime = json.getInt("EDIT_TIME");
  return note;
}

Json::Value CNoteEntity::toJson() const {
  Json::Value v(Json::objectValue);
  v["id"] = id;
  v["color"] = colour;
  v["content"] = util::wideToUtf8(content);
  v["createTime"] = createTime;
  v["editTime"] = editTime;
  return v;
}

std::u16string toCrlf(std::u16string_view text) {
  std::u16string out;
  // The extra eighth is only a guess at the line feeds to be added; the string still grows if
  // there are more.
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      out += u"\r\n";
      // Skips the LF of a CR LF pair so that it counts as one break. "a\r\n\nb" holds two breaks
      // and becomes "a\r\n\r\nb".
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string CNoteEntity::contentCrlf() const { return toCrlf(content); }

NoteList::NoteList(const NoteList& other) : notes_(other.items()) {}

NoteList& NoteList::operator=(const NoteList& other) {
  if (this != &other) {
    // The copy is taken before this list's own lock, so the two mutexes are never held together
    // and two threads assigning a pair of lists to each other cannot deadlock.
    auto copy = other.items();
    std::lock_guard lock(mutex_);
    notes_ = std::move(copy);
  }
  return *this;
}

void NoteList::remove(uint32_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(notes_, [id](const CNoteEntity& n) { return n.id == id; });
}

// A known note is replaced where it stands, which keeps the order; a new one goes to the end.
void NoteList::upsert(const CNoteEntity& note) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(notes_.begin(), notes_.end(), [&](const CNoteEntity& n) { return n.id == note.id; });
  if (it == notes_.end()) {
    notes_.push_back(note);
  } else {
    *it = note;
  }
}

bool NoteList::find(uint32_t id, CNoteEntity& out) const {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(notes_.begin(), notes_.end(), [id](const CNoteEntity& n) { return n.id == id; });
  if (it == notes_.end()) return false;
  out = *it;
  return true;
}

std::vector<CNoteEntity> NoteList::items() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

Json::Value NoteList::toJson() const {
  Json::Value array(Json::arrayValue);
  for (const CNoteEntity& n : items()) array.append(n.toJson());
  return array;
}

bool NoteList::exportText(const std::string& path) const {
  // Opening already empties an existing file, so a later failure does not bring its old text back.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  static const std::string kRule(28, '-');
  // Runs over a snapshot, so the list is not locked during the slow file writes.
  for (const CNoteEntity& n : items()) {
    out << util::formatTime(n.editTime) << "\r\n"
        << util::wideToGb(n.contentCrlf()) << "\r\n"
        << "\r\n"
        << kRule << "\r\n"
        << "\r\n";
  }
  // Buffered text may fail only when it reaches the disk, so the stream is flushed before its
  // state becomes the result.
  out.flush();
  return static_cast<bool>(out);
}

// ---- server replies ------------------------------------------------------------

namespace notes {

Merged mergeEdit(const std::u16string& saved, const std::u16string& current, const std::u16string& theirs) {
  // The edit is the part between the unchanged head and tail.
  size_t head = 0;
  while (head < saved.size() && head < current.size() && saved[head] == current[head]) ++head;
  size_t tail = 0;
  // The limits keep the tail from overlapping the head. For "aa" edited to "aaa" the head is 2 and
  // the tail must stay 0; counting it as 2 would make the length of `typed` below wrap around.
  while (tail < saved.size() - head && tail < current.size() - head &&
         saved[saved.size() - 1 - tail] == current[current.size() - 1 - tail])
    ++tail;
  const std::u16string typed = current.substr(head, current.size() - head - tail);
  // No common tail means the edit reached the end, so it goes after all of `theirs`: "ab" to "abZ"
  // onto "abcd" gives "abcdZ", cursor 5. Otherwise the offset is kept: "abc" to "abXc" onto "abcd"
  // gives "abXcd", cursor 3. The `min` is needed because `substr` throws for a start past the end.
  const size_t at = tail == 0 ? theirs.size() : std::min(head, theirs.size());
  return {theirs.substr(0, at) + typed + theirs.substr(at), at + typed.size()};
}

std::vector<CNoteEntity> parseLoadReply(const std::string& reply) {
  bool ok = false;
  const TJson json = parsed(reply, ok);
  std::vector<CNoteEntity> out;
  if (!ok || !json.getBool("status")) return out;
  // `json` is const, so a missing "data" reads as null instead of being inserted.
  const Json::Value& data = json.value["data"];
  if (data.isArray()) {
    for (const Json::Value& item : data) out.push_back(CNoteEntity::fromJson(item));
  } else if (!data.isNull()) {
    out.push_back(CNoteEntity::fromJson(data));
  }
  return out;
}

// Three outcomes: `json` false for an unreadable reply, `json` true with `ok` false and the
// server's message for a refusal, and both true with the id and edit time.
SaveReply parseSaveReply(const std::string& reply) {
  SaveReply out;
  bool ok = false;
  const TJson json = parsed(reply, ok);
  out.json = ok;
  if (!ok) return out;
  out.ok = json.getBool("status");
  if (!out.ok) {
    out.msg = json.getWString(u"msg");
    return out;
  }
  const TJson data = json.getChild("data");
  out.id = data.getInt("NOTE_ID");
  out.editTime = data.getInt("EDIT_TIME");
  return out;
}

std::optional<CNoteEntity> parseOneReply(const std::string& reply) {
  bool ok = false;
  const TJson json = parsed(reply, ok);
  if (!ok || !json.getBool("code")) return std::nullopt;
  Json::Value data = json.value["data"];
  // The conditional yields a copy of the first element, so `data` can be overwritten although the
  // element lives inside it.
  if (data.isArray()) data = data.empty() ? Json::Value() : data[0];
  return CNoteEntity::fromJson(data);
}

}  // namespace notes

// ---- the module ----------------------------------------------------------------

namespace {

// `wndMutex_` guards `wnds_`, `nextWnd_` and `callback_`; `list_` has its own lock and `windows_`
// is atomic. Windows are opened, raised and closed, and the callback is called, with `wndMutex_`
// released, so they may call back into the module. `workArea` is the exception: it is called with
// the mutex held and must not re-enter a method that takes it.
class NoteModule_Impl final : public module::INoteModule {
 public:
  bool init(INoteUpdate* callback) override {
    {
      std::lock_guard lock(wndMutex_);
      callback_ = callback;
    }
    list_ = NoteList();  // a new login starts from the server's copy alone
    std::u16string resetIds;
    for (CNoteEntity note : loadNotes()) {
      db::NoteRect stored;
      // Without a usable stored rectangle the note keeps an empty one, and `openNoteWnd` picks a
      // place.
      if (db::TDbNote().sqlGetNote(note.id, stored) && !rectEmpty(stored)) note.rect = stored;
      if (note.showFlag != 0) {
        // Flag 1 means open once, so it is cleared here and, after the loop, on the server in one
        // request for all such notes. Flag 2 stays and opens the note at every login.
        if (note.showFlag == 1) {
          if (!resetIds.empty()) resetIds += u',';
          resetIds += decimal(note.id);
          note.showFlag = 0;
        }
        // Takes its own copy of the note, so a place chosen for the window does not reach the list
        // entry stored below.
        openNoteWnd(note);
      }
      list_.upsert(note);
    }
    if (!resetIds.empty()) sendFlags(resetIds, 0);
    return true;
  }

  void closeAll() override {
    std::vector<NoteWndId> open;
    {
      std::lock_guard lock(wndMutex_);
      // Cleared before the windows close, so a save that arrives while they are closing finds no
      // callback to tell.
      callback_ = nullptr;
      for (const Wnd& w : wnds_) open.push_back(w.id);
    }
    // The handles were copied first because `closeWnd` may call `removeNoteWnd` directly, which
    // takes the same non-recursive mutex and erases from `wnds_`.
    for (NoteWndId id : open) closeWnd(id);
  }

  NoteList getNotes() const override { return list_; }

  bool openNote(uint32_t id) override {
    // Id 0 is not looked up: it would match any window whose note was never saved, instead of
    // opening a new one.
    if (id != 0) {
      std::optional<NoteWndId> open;
      {
        std::lock_guard lock(wndMutex_);
        for (const Wnd& w : wnds_)
          if (w.note.id == id) open = w.id;
      }
      if (open) {
        if (INoteWindows* windows = windows_.load()) windows->raise(*open);
        return true;
      }
      CNoteEntity note;
      if (list_.find(id, note)) {
        openNoteWnd(note);
        return true;
      }
    }
    createNewNote();
    return true;
  }

  bool saveNote(NoteWndId wnd, const CNoteEntity& note) override {
    INoteUpdate* callback = nullptr;
    {
      std::lock_guard lock(wndMutex_);
      auto it = std::find_if(wnds_.begin(), wnds_.end(), [wnd](const Wnd& w) { return w.id == wnd; });
      // The window has already gone, so its save is not recorded. Without this, a late save could
      // put a deleted note back into the list.
      if (it == wnds_.end()) return true;
      it->note = note;
      callback = callback_;
    }
    list_.upsert(note);
    (void)db::TDbNote().sqlInsertNote(note.id, note.rect);
    if (callback) callback->updateNote(note);
    return true;
  }

  void removeNoteWnd(NoteWndId wnd) override {
    std::lock_guard lock(wndMutex_);
    std::erase_if(wnds_, [wnd](const Wnd& w) { return w.id == wnd; });
  }

  void deleteNote(uint32_t id) override {
    // Removed locally before the request, so the note is gone from the client whatever the server
    // answers.
    list_.remove(id);
    std::vector<NoteWndId> open;
    {
      std::lock_guard lock(wndMutex_);
      for (const Wnd& w : wnds_)
        if (w.note.id == id) open.push_back(w.id);
    }
    for (NoteWndId wnd : open) closeWnd(wnd);
    SynHttpText http(std::u16string(kApiPath) + u"delete_note");
    http.AddParam(u"ACTION", u"delete_note");
    http.AddParam(u"NOTE_ID", decimal(id));
    (void)http.LinkHttp();
  }

  void setWindows(INoteWindows* windows) override { windows_ = windows; }

 private:
  struct Wnd {
    NoteWndId id;
    CNoteEntity note;
  };

  static std::vector<CNoteEntity> loadNotes() {
    SynHttpText http(std::u16string(kApiPath) + u"get_note_multi");
    std::string reply;
    // A failed request looks the same as having no notes, and `init` still succeeds.
    if (!http.GetHttpText(reply)) return {};
    return notes::parseLoadReply(reply);
  }

  // The new note is known only by its window at first; it enters the list and gets an id with its
  // first accepted save.
  void createNewNote() {
    CNoteEntity note;
    static std::mt19937 random(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    note.colour = static_cast<int>(random() % kColours);
    openNoteWnd(note);
  }

  void openNoteWnd(CNoteEntity note) {
    NoteWndId id = 0;
    {
      std::lock_guard lock(wndMutex_);
      // Choosing the place and adding the entry happen under one lock, because the next place is
      // computed from the last entry; two notes opened together would otherwise land on the same
      // spot.
      if (rectEmpty(note.rect)) note.rect = nextNoteRect();
      id = nextWnd_++;
      wnds_.push_back({id, note});
    }
    // Called only after the entry exists, since `saveNote` ignores a handle it cannot find.
    if (INoteWindows* windows = windows_.load()) windows->open(id, note);
  }

  // Under wndMutex_. New notes cascade left by 267 pixels and start a new
  // row 100 pixels lower at x = 800 once they reach the left third.
  db::NoteRect nextNoteRect() const {
    db::NoteRect r{200, 100, 0, 0};
    const db::NoteRect last = wnds_.empty() ? db::NoteRect{} : wnds_.back().note.rect;
    if (!rectEmpty(last)) {
      INoteWindows* windows = windows_.load();
      const db::NoteRect area = windows ? windows->workArea() : db::NoteRect{0, 0, 1920, 1040};
      // On a 1920 by 1040 area the limit is x = 640. From (200, 100) the next notes stand at (800,
      // 200), (533, 200), (800, 300) and so on. A row whose bottom passes 1040 is followed by one
      // at y = 100 again.
      if (last.left < area.right / 3) {
        r.left = 800;
        r.top = last.bottom > area.bottom ? 100 : last.top + 100;
      } else {
        r.left = last.left - 267;
        r.top = last.top;
      }
    }
    r.right = r.left + 262;
    r.bottom = r.top + 295;
    return r;
  }

  // With a window side present, the entry stays in `wnds_` until the window reports back through
  // `removeNoteWnd`.
  void closeWnd(NoteWndId wnd) {
    if (INoteWindows* windows = windows_.load()) {
      windows->close(wnd);
    } else {
      removeNoteWnd(wnd);  // nothing on screen to wait for
    }
  }

  mutable std::mutex wndMutex_;
  std::vector<Wnd> wnds_;
  NoteWndId nextWnd_ = 1;
  INoteUpdate* callback_ = nullptr;
  NoteList list_;
  std::atomic<INoteWindows*> windows_{nullptr};
};

}  // namespace

module::INoteModule* module::getNoteModule() {
  // Built on the first call, which C++ makes safe between threads, and kept until the process
  // ends.
  static NoteModule_Impl instance;
  return &instance;
}

// ---- one note window's server side -----------------------------------------------

NoteEditor::NoteEditor(NoteWndId wnd, CNoteEntity note) : wnd_(wnd), note_(std::move(note)), saved_(note_.content) {}

NoteEditor::SaveResult NoteEditor::save(const std::u16string& text, const db::NoteRect& rect) {
  const std::u16string body = toCrlf(text);
  // An empty text counts as success but sends nothing, so the server keeps the note's earlier
  // content.
  if (body.empty()) return {true, {}};
  SynHttpText http(std::u16string(kApiPath) + u"update_note");
  http.AddParam(u"ACTION", u"update_note");
  // A note without an id is sent without one, and the reply supplies it.
  if (note_.id != 0) http.AddParam(u"NOTE_ID", decimal(note_.id));
  http.AddParam(u"CONTENT", body);
  http.AddParam(u"COLOR", decimal(static_cast<uint64_t>(note_.colour)));
  http.AddParam(u"SHOW_FLAG", decimal(static_cast<uint64_t>(note_.showFlag)));
  std::string reply;
  // This and the other failure returns leave `note_` and `saved_` untouched, so the same save can
  // be tried again.
  if (!http.GetHttpText(reply)) return {false, http.GetLastError()};
  const notes::SaveReply answer = notes::parseSaveReply(reply);
  // The empty alert means the failure is not shown to the user.
  if (!answer.json) return {false, {}};
  if (!answer.ok) return {false, answer.msg};
  // Taken over so that the next save names this note. The first save's edit time also serves as
  // the creation time.
  note_.id = answer.id;
  if (note_.createTime == 0) note_.createTime = answer.editTime;
  note_.editTime = answer.editTime;
  note_.content = body;
  note_.rect = rect;
  saved_ = body;
  // Rearms the server check in `textChanged` for the first change after this save.
  refreshed_ = false;
  // Comes last because the module stores and passes on the note as it is at this moment.
  module::getNoteModule()->saveNote(wnd_, note_);
  return {true, {}};
}

void NoteEditor::setPinned(bool pinned) {
  // A note not yet saved has no id to send a flag for; the value goes out as SHOW_FLAG with its
  // first save.
  note_.showFlag = pinned ? 2 : 0;
  if (note_.id != 0) sendFlags(decimal(note_.id), note_.showFlag);
}

// Changes only the local note; the colour reaches the server with the next save.
void NoteEditor::setColour(int colour) { note_.colour = std::clamp(colour, 0, kColours - 1); }

std::optional<std::u16string> NoteEditor::textChanged(const std::u16string& current) {
  if (ignoreNext_) {
    ignoreNext_ = false;
    return std::nullopt;
  }
  // The server is asked at most once between saves, not at every keystroke.
  if (note_.id == 0 || refreshed_) return std::nullopt;
  // Set before the request, so a failed one is not repeated until a save has gone through.
  refreshed_ = true;
  SynHttpText http(u"/general/ipanel/note/action.php?action=get_one&note_id=" + decimal(note_.id));
  std::string reply;
  if (!http.GetHttpText(reply)) return std::nullopt;
  const std::optional<CNoteEntity> server = notes::parseOneReply(reply);
  if (!server) return std::nullopt;
  // Taken over even when the text is the same, so that the next save sends these values and not
  // older ones.
  note_.colour = server->colour;
  note_.showFlag = server->showFlag;
  if (server->content == saved_) return std::nullopt;
  const std::u16string& theirs = server->content;
  // Merged while `saved_` still holds the text the user's edit started from. Only then does it
  // move on to the server's text, the base for the next comparison.
  std::u16string merged = notes::mergeEdit(saved_, current, theirs).text;
  saved_ = theirs;
  note_.content = theirs;
  return merged;
}

std::u16string NoteEditor::sharePath(bool internalMessage) const {
  return (internalMessage ? u"/general/status_bar/sms_back.php?NOTE_ID=" : u"/general/email/new/?NOTE_ID=") +
         decimal(note_.id);
}
