#pragma once
// What the page functions ask of modules that live above the page bridge or
// beside it (organisation, groups, reminders, the web module). The program
// fills this once at start-up, on the UI thread, before the first window; each
// hook left empty answers nothing, so pages still work while a module is
// missing.
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session_types/session_types.h"
#include "util/json.h"

class MessageEntity;
class QWidget;
struct TransferRecord;

namespace pagefunc {

// What a page asks of a file dialog.
struct FileDialogRequest {
  enum Kind { OpenFiles, OpenFolder, Save } kind = OpenFiles;
  std::string title;
  std::string startFolder;
  std::string fileName;
  std::string extension;  // without the dot; save only
  std::string filter;     // display text and pattern, "|" between
};

struct Neighbours {
  // --- recent sessions ---
  // {"listMap", "normalList", "stickList"} of the recent-session list.
  std::function<std::string()> sessionListJson;
  // The own user read the session up to the message: the mark is kept and the server told.
  std::function<void(const TSessionType& session, uint64_t msgId)> messageRead;
  std::function<void(const std::string& key, bool on)> setShield;
  std::function<void(const std::string& key, bool on)> setStick;
  std::function<void(const std::string& key)> removeSession;
  // --- the long link ---
  std::function<void(uint32_t uid)> sendShake;
  // Queued for sending, one at a time, with acknowledgement.
  std::function<void(uint64_t clientId, const MessageEntity& message)> sendMessage;
  std::function<void(const std::vector<std::string>& keys, const std::string& text, int type)> sendTransMsg;
  std::function<void(const std::string& key, uint64_t msgId, bool isFile)> sendRecall;
  // --- history the local store cannot answer yet ---
  // Asks the message server for up to `count` messages of the session below
  // the id (0: the newest); `done` runs on a network thread once they are stored.
  std::function<void(const std::string& key, uint64_t msgId, uint32_t count, std::function<void()> done)>
      requestHistory;
  // --- file transfers ---
  // A transfer a page window started has ended (pool thread): uploads go on
  // to the outgoing queue, downloads are stored. Runs also after the window closed.
  std::function<void(const TransferRecord& record)> transferDone;
  // --- groups ---
  std::function<std::string(const TSessionType& session)> forbidJson;
  // The own user may not speak in the group of the key.
  std::function<bool(const std::string& key)> isForbiddenGroup;
  // {"status": 1, "data": [{"id", "time"}, ...]} of the groups of kind 2 or 3.
  std::function<std::string(int kind)> groupsJson;
  // The group or department shown as a group (page JSON).
  std::function<Json::Value(const TSessionType& session)> groupInfoJson;
  // Whether the user may still see the session (its group or peer exists).
  std::function<bool(const TSessionType& session)> hasSession;
  // --- sticky notes ---
  std::function<Json::Value()> notesJson;
  std::function<void(uint32_t id)> openNote;
  std::function<void(uint32_t id)> deleteNote;
  // Every note as text, written to the path; false when it cannot be written.
  std::function<bool(const std::string& path)> exportNotes;
  // The user's or group's page JSON.
  std::function<Json::Value(const TSessionType& session)> targetJson;

  // Adds every user, visible department and group under its session key,
  // each as its value's styled text on a line indented `depth` levels.
  std::function<void(std::vector<util::StyledMember>& userMap, size_t depth)> fillUserMap;
  // The same entries for those sessions alone.
  std::function<void(const std::vector<TSessionType>& sessions, Json::Value& userMap)> fillUserMapOf;
  // The organisation tree's page JSON text.
  std::function<std::string()> orgJson;
  // Whether reminders show the message text.
  std::function<void(bool show)> setShowMsg;
  // OA notices of the server: stored, and their sessions and reminders updated.
  std::function<void(const TJson& notices)> pushSmsList;
  // The keep-online reply's browser id, for the web module.
  std::function<void(const std::string& id)> setBrowserUseId;
  // --- dialogs, clipboard and drag of the window framework ---
  // The chosen paths; empty when cancelled. `save` asks for one target path.
  std::function<std::vector<std::string>(QWidget* owner, const FileDialogRequest& request)> fileDialog;
  // A picture as image data, or files as a file list, on the clipboard.
  std::function<void(const std::string& path, bool image)> copyToClipboard;
  // A modal drag of the file out of the window, copy only.
  std::function<void(QWidget* source, const std::string& path)> dragFileOut;
  // An OA page or address: the web module decides where it opens.
  std::function<void(const std::string& url)> openWebUrl;
};

[[nodiscard]] Neighbours& neighbours();

}  // namespace pagefunc
