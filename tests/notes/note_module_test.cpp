/*
 * Drives the note module, the note editor and the note list against the simulated OA server, with
 * a recorder in place of real windows. A typical test configures the server's notes, calls the
 * module or an editor, and then compares the requests the simulator logged with the windows that
 * were opened, raised or closed. The module is one shared instance, so the fixture installs its
 * recorder before each test and takes it out afterwards. The last two tests need no server: they
 * check how a note is read and written as JSON and how a list is exported.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/note_table.h"
#include "http/http_client.h"
#include "notes/note_module.h"
#include "support/oa_session.h"
#include "support/test_env.h"
#include "util/charset.h"
#include "util/json.h"

namespace {

using testsupport::OaSim;

// A parse failure is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
// value; the test then goes on with whatever value the parser left.
Json::Value parseJson(const std::string& text) {
  TJson json;
  EXPECT_TRUE(json.parse(text)) << text;
  return json.value;
}

// The window side as a test sees it: what was opened, raised and closed.
class FakeWindows : public INoteWindows {
 public:
  struct Opened {
    NoteWndId wnd;
    CNoteEntity note;
  };
  void open(NoteWndId wnd, const CNoteEntity& note) override { opened.push_back({wnd, note}); }
  void raise(NoteWndId wnd) override { raised.push_back(wnd); }
  // This calls back into the module while closeAll() or deleteNote() is still running, so those
  // must cope with a window being removed under them.
  void close(NoteWndId wnd) override {
    closed.push_back(wnd);
    module::getNoteModule()->removeNoteWnd(wnd);  // as the window does from its final message
  }
  // A fixed area makes the corners expected by the cascade test independent of the real screen.
  db::NoteRect workArea() const override { return {0, 0, 1920, 1040}; }

  std::vector<Opened> opened;
  std::vector<NoteWndId> raised;
  std::vector<NoteWndId> closed;
};

// Keeps a copy of each note announced as saved, so tests can count the announcements; a refused or
// failed save must add none.
class Updates : public INoteUpdate {
 public:
  void updateNote(const CNoteEntity& note) override { saved.push_back(note); }
  std::vector<CNoteEntity> saved;
};

class Notes : public testsupport::OaSimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::TSqlite::getInstance().open(testsupport::makeTempDir("notes") + "data.db"));
    session.use("S");
    module::getNoteModule()->setWindows(&windows);
  }
  void TearDown() override {
    // Closing goes through the installed windows, so it has to come before they are taken out.
    // They are taken out because the recorder dies with the fixture while the module lives on.
    module::getNoteModule()->closeAll();
    module::getNoteModule()->setWindows(nullptr);
  }

  static void serverNotes(const std::string& json) {
    Json::Value update(Json::objectValue);
    update["notes"] = parseJson(json);
    OaSim::get().configure(update);
  }
  static std::vector<Json::Value> sent() { return OaSim::get().clientRequests(); }
  // Their paths with their queries.
  static std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const Json::Value& r : sent()) out.push_back(r["path"].asString());
    return out;
  }
  // Needs at least one logged request, since it takes the last one. The fields are returned by
  // value because the list they come from is a temporary.
  static Json::Value lastFields() { return sent().back()["fields"]; }

  FakeWindows windows;
  Updates updates;
};

constexpr const char* kLoad = "/quorvel/interface/interface.php?ACTION=get_note_multi";
// Ends at the id list: tests append the ids, joined by commas, and then "&show_flag=0".
constexpr const char* kFlag = "/general/ipanel/note/action.php?app=quorvel&action=set_flag_by_id_str&note_id_str=";

// A show flag of 1 opens the note at this login and is then reset to 0, while 2 opens it and
// stays. In the first case notes 5 and 7 open, one request resets 5, and the list ends as 5:0,
// 6:0, 7:2. Several open-once notes share a single request, as "3,4" shows, and without such notes
// only the load is sent.
TEST_F(Notes, LoginOpensFlaggedNotesAndResetsOpenOnceFlags) {
  struct Case {
    const char* name;
    const char* notes;       // the server's notes
    const char* notesData;   // the load reply's data as it stands, or null
    std::vector<uint32_t> opened;
    std::vector<std::string> requests;
    std::vector<std::pair<uint32_t, int>> list;  // id, show flag
  };
  const Case cases[] = {
      {"open once and pinned",
       R"([{"NOTE_ID":"5","SHOW_FLAG":"1","CONTENT":"five"},{"NOTE_ID":"6","SHOW_FLAG":"0"},
           {"NOTE_ID":"7","SHOW_FLAG":"2","CONTENT":"seven"}])",
       nullptr, {5, 7}, {kLoad, std::string(kFlag) + "5&show_flag=0"}, {{5, 0}, {6, 0}, {7, 2}}},
      {"two open once", R"([{"NOTE_ID":3,"SHOW_FLAG":1},{"NOTE_ID":4,"SHOW_FLAG":"1"}])", nullptr, {3, 4},
       {kLoad, std::string(kFlag) + "3,4&show_flag=0"}, {{3, 0}, {4, 0}}},
      {"nothing flagged", R"([{"NOTE_ID":"8","SHOW_FLAG":"0"}])", nullptr, {}, {kLoad}, {{8, 0}}},
      {"a single object", "[]", R"({"NOTE_ID":"9","SHOW_FLAG":"2"})", {9}, {kLoad}, {{9, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the request log, so that the comparison of paths below sees this case's requests
    // alone.
    OaSim::get().reset();
    serverNotes(c.notes);
    // This replaces the data of the load reply: the last case has no server notes, yet note 9
    // opens from a bare object where the other cases have an array.
    if (c.notesData) {
      Json::Value update(Json::objectValue);
      update["notes_data"] = parseJson(c.notesData);
      OaSim::get().configure(update);
    }
    windows.opened.clear();
    ASSERT_TRUE(module::getNoteModule()->init(&updates));
    std::vector<uint32_t> opened;
    for (const auto& o : windows.opened) opened.push_back(o.note.id);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(paths(), c.requests);
    std::vector<std::pair<uint32_t, int>> list;
    for (const CNoteEntity& n : module::getNoteModule()->getNotes().items()) list.emplace_back(n.id, n.showFlag);
    EXPECT_EQ(list, c.list);
    // Leaves no window open for the next case, whose list of opened windows is compared exactly.
    module::getNoteModule()->closeAll();
  }
}

TEST_F(Notes, FailedLoadGivesNoNotes) {
  // The address leads to a path without the note interface, so the load fails. init() still
  // returns true, and the module starts with an empty list.
  session.use(Http::OaSession{OaSim::get().url("/nowhere"), "S"});
  ASSERT_TRUE(module::getNoteModule()->init(&updates));
  EXPECT_EQ(util::jsonToString(module::getNoteModule()->getNotes().toJson()), "[]");
  EXPECT_TRUE(windows.opened.empty());
}

TEST_F(Notes, NewNotesCascadeAcrossTheWorkArea) {
  const std::pair<int, int> corners[] = {{200, 100}, {800, 200}, {533, 200}, {800, 300}, {533, 300}};
  // Id 0 asks for a new note. The five stay open together, and their corners are compared in the
  // order of opening.
  for (size_t i = 0; i < std::size(corners); ++i) ASSERT_TRUE(module::getNoteModule()->openNote(0));
  ASSERT_EQ(windows.opened.size(), std::size(corners));
  for (size_t i = 0; i < std::size(corners); ++i) {
    const db::NoteRect& r = windows.opened[i].note.rect;
    EXPECT_EQ(std::make_pair(r.left, r.top), corners[i]) << i;
    EXPECT_EQ(r.right - r.left, 262);
    EXPECT_EQ(r.bottom - r.top, 295);
    EXPECT_EQ(windows.opened[i].note.id, 0u);
    // Only the range is checked, because the test does not rely on which of the ten colours a new
    // note gets.
    EXPECT_GE(windows.opened[i].note.colour, 0);
    EXPECT_LE(windows.opened[i].note.colour, 9);
  }
  EXPECT_TRUE(paths().empty());
}

TEST_F(Notes, OpenRaisesAnOpenNoteAndUnknownIdsOpenANewOne) {
  serverNotes(R"([{"NOTE_ID":"5","SHOW_FLAG":"2","CONTENT":"five"},{"NOTE_ID":"6","SHOW_FLAG":"0","CONTENT":"six"}])");
  ASSERT_TRUE(module::getNoteModule()->init(&updates));
  ASSERT_EQ(windows.opened.size(), 1u);
  // Note 5 is already open from init(), so it is raised and the count of opened windows stays at
  // one. Note 6 is in the list but not shown, and opens with its text. Id 42 is not in the list,
  // so it gives a blank note with id 0.
  module::getNoteModule()->openNote(5);
  EXPECT_EQ(windows.raised, std::vector<NoteWndId>{windows.opened[0].wnd});
  module::getNoteModule()->openNote(6);
  module::getNoteModule()->openNote(42);
  ASSERT_EQ(windows.opened.size(), 3u);
  EXPECT_EQ(windows.opened[1].note.content, u"six");
  EXPECT_EQ(windows.opened[2].note.id, 0u);
}

TEST_F(Notes, PinBeforeFirstSaveTravelsWithTheSave) {
  ASSERT_TRUE(module::getNoteModule()->init(&updates));
  // Drops the load request that init() sent, so the log holds only what the editor causes.
  OaSim::get().reset();
  module::getNoteModule()->openNote(0);
  ASSERT_EQ(windows.opened.size(), 1u);
  NoteEditor editor(windows.opened[0].wnd, windows.opened[0].note);
  editor.setPinned(true);
  // Without an id there is nothing the server could set a flag on, so the pin waits in the note.
  EXPECT_TRUE(paths().empty());

  const db::NoteRect where{10, 20, 272, 315};
  const NoteEditor::SaveResult result = editor.save(u"a\nb", where);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(paths(), std::vector<std::string>{"/quorvel/interface/interface.php?ACTION=update_note"});
  const Json::Value fields = lastFields();
  EXPECT_EQ(fields["CONTENT"].asString(), "a\r\nb");
  EXPECT_EQ(fields["SHOW_FLAG"].asString(), "2");
  // A first save names no note. The server assigns the id, which the editor then takes into its
  // own note.
  EXPECT_FALSE(fields.isMember("NOTE_ID"));
  EXPECT_EQ(fields["COLOR"].asString(), std::to_string(windows.opened[0].note.colour));

  const uint32_t id = editor.note().id;
  ASSERT_NE(id, 0u);
  EXPECT_EQ(editor.note().createTime, 1800000000u);
  CNoteEntity listed;
  ASSERT_TRUE(module::getNoteModule()->getNotes().find(id, listed));
  EXPECT_EQ(listed.content, u"a\r\nb");
  ASSERT_EQ(updates.saved.size(), 1u);
  EXPECT_EQ(updates.saved[0].id, id);
  // The window's rectangle is found in the local database under the id the server assigned.
  db::NoteRect stored;
  ASSERT_TRUE(db::TDbNote().sqlGetNote(id, stored));
  EXPECT_EQ(std::make_tuple(stored.left, stored.top, stored.right, stored.bottom), std::make_tuple(10, 20, 272, 315));

  // Saved, the note's pin goes to the server at once, and the next save names it.
  editor.setPinned(false);
  EXPECT_EQ(paths().back(), std::string(kFlag) + std::to_string(id) + "&show_flag=0");
  ASSERT_TRUE(editor.save(u"a\r\nbc", where).ok);
  EXPECT_EQ(lastFields()["NOTE_ID"].asString(), std::to_string(id));
  EXPECT_EQ(lastFields()["SHOW_FLAG"].asString(), "0");
}

// Covers a refusal by the server and a connection that cannot be made. After both the id is still
// 0 and no listener has been told, so the user can try again.
TEST_F(Notes, RefusedAndFailedSavesKeepTheNoteUnsaved) {
  module::getNoteModule()->openNote(0);
  NoteEditor editor(windows.opened[0].wnd, windows.opened[0].note);
  Json::Value refuse(Json::objectValue);
  refuse["note_refuse"] = "便签已满";
  OaSim::get().configure(refuse);
  NoteEditor::SaveResult result = editor.save(u"x", {});
  EXPECT_FALSE(result.ok);
  // The server's own message is passed on unchanged. For the connection failure below only a
  // non-empty text is required.
  EXPECT_EQ(result.alert, u"便签已满");

  session.use(Http::OaSession{"http://127.0.0.1:1", "S"});
  result = editor.save(u"x", {});
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.alert.empty());

  EXPECT_TRUE(editor.save(u"", {}).ok);  // nothing to save, nothing sent
  EXPECT_EQ(editor.note().id, 0u);
  EXPECT_TRUE(updates.saved.empty());
}

// The first keystroke fetches the note and applies the typed change to the server's text. With
// "one" shown, "onex" typed and "one\r\ntwo" on the server, the x goes to the end and gives
// "one\r\ntwox". An X typed in front of "abc" lands in front of "abcdef".
TEST_F(Notes, FirstKeystrokeRefreshesFromTheServerAndKeepsTheKeystroke) {
  struct Case {
    const char* name;
    std::u16string shown;   // what the window loaded
    std::u16string server;  // the server's text by the first keystroke
    std::u16string typed;   // the edit text after the first keystroke
    // No value means the window can keep the text it has.
    std::optional<std::u16string> after;
  };
  const Case cases[] = {
      {"typed at the end", u"one", u"one\r\ntwo", u"onex", u"one\r\ntwox"},
      {"typed at the start", u"abc", u"abcdef", u"Xabc", u"Xabcdef"},
      {"server unchanged", u"abc", u"abc", u"abcd", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OaSim::get().reset();
    serverNotes(R"([{"NOTE_ID":"3","SHOW_FLAG":"2","COLOR":"7","CONTENT":""}])");
    CNoteEntity note;
    note.id = 3;
    note.content = c.shown;
    NoteEditor editor(1, note);
    // Filling the edit raises a change as well. Unless it is skipped, it would count as the first
    // keystroke and fetch the note.
    editor.ignoreNextChange();
    EXPECT_EQ(editor.textChanged(c.shown), std::nullopt);  // filling the text at start
    EXPECT_TRUE(paths().empty());

    Json::Value update(Json::objectValue);
    update["notes"][0] = parseJson(R"({"NOTE_ID":"3","SHOW_FLAG":"2","COLOR":"7"})");
    update["notes"][0]["CONTENT"] = util::wideToUtf8(c.server);
    OaSim::get().configure(update);
    EXPECT_EQ(editor.textChanged(c.typed), c.after);
    // The colour is taken over from the fetched note too, not just the text.
    EXPECT_EQ(editor.note().colour, 7);
    EXPECT_EQ(editor.note().showFlag, 2);
    EXPECT_EQ(paths(), std::vector<std::string>{"/general/ipanel/note/action.php?action=get_one&note_id=3"});
    (void)editor.textChanged(c.typed + u"y");
    EXPECT_EQ(paths().size(), 1u);  // once until the next save
    ASSERT_TRUE(editor.save(c.typed + u"y", {}).ok);
    (void)editor.textChanged(c.typed + u"yz");
    // The three are the first fetch, the save, and the fetch that the save made possible again.
    EXPECT_EQ(paths().size(), 3u);
  }
}

TEST_F(Notes, DeleteClosesTheWindowAndTellsTheServer) {
  serverNotes(R"([{"NOTE_ID":"5","SHOW_FLAG":"2"},{"NOTE_ID":"6","SHOW_FLAG":"0"}])");
  ASSERT_TRUE(module::getNoteModule()->init(&updates));
  OaSim::get().reset();
  module::getNoteModule()->deleteNote(5);
  EXPECT_EQ(windows.closed, std::vector<NoteWndId>{windows.opened[0].wnd});
  EXPECT_EQ(paths(), std::vector<std::string>{"/quorvel/interface/interface.php?ACTION=delete_note"});
  EXPECT_EQ(lastFields()["NOTE_ID"].asString(), "5");
  CNoteEntity gone;
  EXPECT_FALSE(module::getNoteModule()->getNotes().find(5, gone));
  EXPECT_TRUE(module::getNoteModule()->getNotes().find(6, gone));
}

// Both notes have id 0, so only the window id tells them apart. Removing the second must leave the
// first registered, and closeAll() then closes that one alone.
TEST_F(Notes, TwoUnsavedNotesCloseIndependently) {
  module::getNoteModule()->openNote(0);
  module::getNoteModule()->openNote(0);
  ASSERT_EQ(windows.opened.size(), 2u);
  module::getNoteModule()->removeNoteWnd(windows.opened[1].wnd);
  module::getNoteModule()->closeAll();
  EXPECT_EQ(windows.closed, std::vector<NoteWndId>{windows.opened[0].wnd});
}

TEST(NoteEntity, ReadsServerObjects) {
  struct Case {
    const char* json;
    uint32_t id;
    int flag;
    int colour;
    std::u16string content;
  };
  // Ids are accepted as strings or numbers, and an unreadable one becomes 0. Colours are held to 0
  // to 9, so "15" gives 9 and -2 gives 0. A missing flag counts as 0, and a numeric content of 7
  // becomes the text "7".
  const Case cases[] = {
      {R"({"NOTE_ID":"12","SHOW_FLAG":"2","COLOR":"3","CONTENT":"便签"})", 12, 2, 3, u"便签"},
      {R"({"NOTE_ID":12,"COLOR":"15"})", 12, 0, 9, u""},
      {R"({"NOTE_ID":"x","COLOR":-2})", 0, 0, 0, u""},
      {R"({"COLOR":null,"CONTENT":7})", 0, 0, 0, u"7"},
  };
  for (const Case& c : cases) {
    const CNoteEntity n = CNoteEntity::fromJson(parseJson(c.json));
    EXPECT_EQ(n.id, c.id) << c.json;
    EXPECT_EQ(n.showFlag, c.flag) << c.json;
    EXPECT_EQ(n.colour, c.colour) << c.json;
    EXPECT_EQ(n.content, c.content) << c.json;
  }
  CNoteEntity note;
  note.id = 4;
  note.content = u"a\rb\nc\r\nd";
  // A lone CR, a lone LF and a CR LF pair each become one CR LF, so an existing pair is not
  // doubled. The JSON form below keeps the breaks as they were.
  EXPECT_EQ(note.contentCrlf(), u"a\r\nb\r\nc\r\nd");
  EXPECT_EQ(util::jsonToString(note.toJson()), R"({"color":4,"content":"a\rb\nc\r\nd","createTime":0,"editTime":0,"id":4})");
}

TEST(NoteList, ExportMatchesTheGoldenFile) {
  // In POSIX notation CST-8 lies eight hours ahead of UTC. Fixing the zone makes the exported
  // times match the golden file on machines in other zones.
  setenv("TZ", "CST-8", 1);
  tzset();
  NoteList list;
  CNoteEntity first;
  first.id = 1;
  first.editTime = 1800000000;
  first.content = u"第一行\n第二行";
  CNoteEntity second;
  second.id = 2;
  second.editTime = 1700000000;
  second.content = u"one\rtwo\r\nthree";
  list.upsert(first);
  list.upsert(second);
  const std::string path = testsupport::makeTempDir("export") + "便签.txt";
  ASSERT_TRUE(list.exportText(path));
  EXPECT_EQ(testsupport::readFile(path), testsupport::readFile(testsupport::sourceDir() + "tests/notes/fixtures/export.txt"));
  // The export does not create missing folders; it reports failure.
  EXPECT_FALSE(list.exportText(testsupport::makeTempDir("export") + "missing/folder/notes.txt"));
}

}  // namespace
