#pragma once
// What the file-transfer and avatar jobs carry: the transfer record of one
// message's file, the avatar list, and the interfaces through which they reach
// the message model, the windows and the owners of avatars.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session_types/session_types.h"

namespace Http {
class HttpClient;
}

// The file-carrying side of a message body (file, image, voice, folder).
// Both calls run on a pool worker and report failure by throwing a
// std::string (UTF-8) or a C string.
class IWebFile {
 public:
  virtual ~IWebFile() = default;
  virtual std::u16string upload(const std::string& sessionKey, Http::HttpClient* client) = 0;
  virtual void download(const std::string& sessionKey, Http::HttpClient* client) = 0;
};

// What a transfer reads of the message whose file moves; the message model's
// message record provides it.
class ITransferMessage {
 public:
  virtual ~ITransferMessage() = default;
  // The body's message type (2 file, 3 image, ...); 1 for a message without body.
  [[nodiscard]] virtual int type() const = 0;
  // The body as a file carrier; null when it carries no file.
  [[nodiscard]] virtual IWebFile* webFile() const = 0;
  [[nodiscard]] virtual uint64_t id() const = 0;
  // "<id>_<kind name>"
  [[nodiscard]] virtual std::string sessionKey() const = 0;
  // {"sessionId", "scene", "msgId", "content"}; msgId is `id`, or the message's own id when 0.
  [[nodiscard]] virtual std::string toContentJson(uint64_t id) const = 0;
};

inline constexpr int kMsgTypeFile = 2;

struct TransferRecord {
  std::shared_ptr<ITransferMessage> message;
  uint64_t clientId = 0;
  std::string callback;  // the page function that receives a download's result; may be empty
  bool isUpload = false;
  bool done = false;
  std::u16string error;

  [[nodiscard]] std::shared_ptr<ITransferMessage> getMessage() const { return message; }
  [[nodiscard]] int messageType() const { return message ? message->type() : 1; }
  [[nodiscard]] uint64_t messageId() const { return message ? message->id() : 0; }
  void setError(const std::string& text);
  // The message's content JSON with the client id (upload) or its own id (download) as "msgId".
  [[nodiscard]] std::string resultJson() const;
  // Upload: {"clientId", "status": "fail", "msg"}; download: the page failure reply.
  [[nodiscard]] std::string failText() const;
};

// A window that asked for transfers hears of them here, on a pool worker.
class IFileTransferDelegate {
 public:
  virtual ~IFileTransferDelegate() = default;
  virtual void onTransferProgress(const std::string& clientId, int percent) = 0;
  virtual void onTransferResult(const TransferRecord& record) = 0;
};

struct AvatarInfo {
  std::string fileName;   // the server's name for the picture
  int avatarTime = 0;     // 0: the user or group has no avatar any more
  std::string localPath;  // where the picture is kept
  TSessionType session;   // kind 1 for a user, 2 or 3 for a group
  bool updated = false;
};
using AvatarList = std::vector<AvatarInfo>;

// The organisation and group-list modules, which learn of fetched avatars
// (on a pool worker), and the icon maker of the UI.
class IAvatarOwners {
 public:
  virtual ~IAvatarOwners() = default;
  virtual bool updateUserAvatar(const AvatarInfo& info) = 0;
  virtual bool updateGroupAvatar(const AvatarInfo& info) = 0;
  // Makes the icon file from the picture; false when it cannot.
  virtual bool convertToIco(const std::string& picture, const std::string& icon) = 0;
};
