#pragma once
// The content of a chat message: one body of a small class family chosen by
// the message type. A body presents itself in every form the client needs:
// a one-line summary, the text stored in the message table, the text local
// search matches, the JSON the chat pages render, and whether it mentions the
// signed-in user. Bodies are made by the parsers (msg/message_parser.h) and
// shared by every copy of a message record.
//
// Bodies have no locks: a body is read on the thread that holds its record,
// and changed only by the transfer that owns it for the time of the transfer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proto/imtype.pb.h"
#include "tasks/transfer_record.h"
#include "util/json.h"


class IMessageBody {
 public:
  explicit IMessageBody(std::int32_t bodyType) : type(bodyType) {}
  virtual ~IMessageBody() = default;

  // 0 no mention of the signed-in user, 1 a mention of all, 2 of the user.
  [[nodiscard]] virtual int atMeType() const { return 0; }
  [[nodiscard]] virtual std::u16string summary() const { return {}; }
  // The content column of the message table (UTF-8).
  [[nodiscard]] virtual std::string dbContent() const { return {}; }
  [[nodiscard]] virtual std::u16string searchText() const { return {}; }
  // The page JSON; null for a body without one.
  [[nodiscard]] virtual TJson toJson() const { return {}; }
  // toJson as compact text appended to `out`; a body shown in long lists
  // writes it without building the value.
  virtual void appendJson(std::string& out) const { util::appendJson(out, toJson().value); }
  // The stored JSON (images only: the location as held, not resolved).
  [[nodiscard]] virtual TJson toJson2() const { return {}; }
  // True while the body holds an image that has not been downloaded.
  [[nodiscard]] virtual bool hasImage() const { return false; }

  [[nodiscard]] std::string typeName() const;
  [[nodiscard]] const std::u16string& getText() const { return ubbText; }
  void setText(std::u16string text) { ubbText = std::move(text); }

  std::int32_t type;
  std::u16string ubbText;  // the source text in UBB form, as sent to the server
};

using MessageBodyPtr = std::shared_ptr<IMessageBody>;

class CMessageBodyText : public IMessageBody {
 public:
  explicit CMessageBodyText(std::int32_t bodyType = MT_TEXT) : IMessageBody(bodyType) {}
  std::u16string summary() const override { return text; }
  std::string dbContent() const override;
  std::u16string searchText() const override { return text; }
  TJson toJson() const override;
  void appendJson(std::string& out) const final;

  std::u16string text;
};

// The file-carrying bodies move their attachment to and from the OA server
// through IWebFile, on a pool worker; failures throw the error text (UTF-8).
class CMessageBodyFile : public IMessageBody, public IWebFile {
 public:
  CMessageBodyFile() : IMessageBody(MT_FILE) {}
  std::u16string upload(const std::string& sessionKey, Http::HttpClient* client) override;
  void download(const std::string& sessionKey, Http::HttpClient* client) override;
  // Where a download goes: the path the user chose, else a free name in the
  // session's receive folder.
  virtual void setLocal(const std::string& sessionKey, const std::u16string& path);
  [[nodiscard]] std::string downloadPath() const;
  std::u16string summary() const override;
  std::string dbContent() const override;
  std::u16string searchText() const override { return showName(); }
  TJson toJson() const override;
  // The name shown for the file: a zipped folder shows the folder's name.
  [[nodiscard]] std::u16string showName() const;

  std::u16string url;  // local path of an outgoing or downloaded file, else as received
  std::u16string aid;
  std::u16string name;
  std::u16string ext;  // without the dot
  std::uint32_t size = 0;
  std::u16string localPath;  // target of a download; never in JSON
  bool isDownload = false;
  bool downloadFail = false;
};

// A folder travels as a zip archive of its own.
class CMessageBodyFolder : public CMessageBodyFile {
 public:
  std::u16string upload(const std::string& sessionKey, Http::HttpClient* client) override;
  void download(const std::string& sessionKey, Http::HttpClient* client) override;
  void setLocal(const std::string& sessionKey, const std::u16string& path) override;
  // Archive names of this client's folder uploads say their entry names are UTF-8.
  [[nodiscard]] bool isUtf8Zip() const;
};

class CMessageBodyImage : public IMessageBody, public IWebFile {
 public:
  CMessageBodyImage() : IMessageBody(MT_IMAGE) {}
  std::u16string upload(const std::string& sessionKey, Http::HttpClient* client) override;
  void download(const std::string& sessionKey, Http::HttpClient* client) override;
  [[nodiscard]] std::string downloadPath() const;
  // The local file to send: a written Base64 picture or the page's file URL; "" when there is none.
  // A Base64 picture's file is named by the second it is written in, with "[n]" before the
  // extension when that name is taken in the temporary folder or the session's image folder.
  [[nodiscard]] std::string sourcePath(const std::string& sessionKey) const;
  // Puts the picture into the session's image folder under its name.
  bool prepareUpload(const std::string& sessionKey);
  [[nodiscard]] std::string imagePath(const std::string& sessionKey) const;
  void storeUrl(const std::string& sessionKey);
  std::u16string summary() const override;
  std::string dbContent() const override;
  TJson toJson() const override;
  TJson toJson2() const override;
  bool hasImage() const override { return !isDownload; }
  // The URL the page shows: the local file when it is there, else the
  // placeholder picture shipped with the program.
  [[nodiscard]] std::string pageUrl() const;

  std::u16string aid;
  std::u16string url;
  std::u16string name;
  bool isDownload = false;
  bool isBase64 = false;
  std::u16string ext;

 private:
  [[nodiscard]] TJson jsonWithUrl(const std::string& shownUrl) const;
};

class CMessageBodyVoice : public IMessageBody, public IWebFile {
 public:
  CMessageBodyVoice() : IMessageBody(MT_VOICE) {}
  std::u16string summary() const override;
  std::string dbContent() const override;
  TJson toJson() const override;
  // Sends the recording as AMR, keeping a WAV copy beside it for playback.
  std::u16string upload(const std::string& sessionKey, Http::HttpClient* client) override;
  // Fetches the AMR when no WAV is there yet, converts it, and has the UI
  // thread play it.
  void download(const std::string& sessionKey, Http::HttpClient* client) override;
  [[nodiscard]] std::string downloadPath() const;

  std::u16string url;
  std::u16string name;
  std::uint32_t dur = 0;
  bool isDownload = false;
};

class CMessageBodyLocation : public IMessageBody {
 public:
  CMessageBodyLocation() : IMessageBody(MT_LOCATION) {}
  std::u16string summary() const override;
  std::string dbContent() const override;
  std::u16string searchText() const override { return title; }
  TJson toJson() const override;

  std::u16string title;
  std::u16string lng;
  std::u16string lat;
};

class CMessageBodyImageText : public IMessageBody, public IWebFile {
 public:
  explicit CMessageBodyImageText(std::int32_t bodyType = MT_IMAGE_TEXT) : IMessageBody(bodyType) {}
  // Every image part in order; text parts travel as they are.
  std::u16string upload(const std::string& sessionKey, Http::HttpClient* client) override;
  void download(const std::string& sessionKey, Http::HttpClient* client) override;
  std::u16string summary() const override { return partsSummary(); }
  std::string dbContent() const override;
  std::u16string searchText() const override;
  TJson toJson() const override;
  bool hasImage() const override;
  [[nodiscard]] std::u16string partsSummary() const;

  std::vector<MessageBodyPtr> parts;  // text (type 1) and image (type 3) bodies

 protected:
  [[nodiscard]] Json::Value partsJson(bool stored) const;
};

// Mentions are markers inside the text parts: "[@all]" and "[@" user id "]".
class CMessageBodyAT : public CMessageBodyImageText {
 public:
  CMessageBodyAT() : CMessageBodyImageText(MT_AT) {}
  int atMeType() const override;
  std::u16string summary() const override;
  std::u16string searchText() const override;
  TJson toJson() const override;
};

class CMessageBodyNotice : public IMessageBody {
 public:
  CMessageBodyNotice() : IMessageBody(MT_NOTICE) {}
  std::u16string summary() const override;
  std::string dbContent() const override;
  TJson toJson() const override;

  std::u16string text;
  std::u16string url;
};

class CMessageBodyHistory : public IMessageBody {
 public:
  CMessageBodyHistory() : IMessageBody(MT_HISTORY) {}
  std::u16string summary() const override;
  std::string dbContent() const override;
  TJson toJson() const override;
  // Appends a preview line; empty lines are skipped and the escaped
  // separator "&#124;" becomes "|".
  void addText(std::u16string line);

  std::u16string scene;
  std::vector<std::u16string> texts;
  std::vector<std::uint64_t> msgIds;
};

// Resolves mention markers in place: "[@all]" becomes the language's "all"
// word, "[@<id>]" the user's name when the organisation knows it.
void replaceMentions(std::u16string& text);
