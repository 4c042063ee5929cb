/*
 * Answers the file calls of a page: each handler parses its JSON arguments, resolves what the page
 * named through the window's LocalFiles, acts, and replies with a status JSON. Paths the user
 * picks in a dialog are entered with allow before the page learns them, so that later calls can
 * name them. Dialogs, clipboard and drag come from hooks in pagefunc::neighbours() and are tested
 * before use, since they may be unset. Downloads run through the file transfer module and report
 * by callback name instead of a return value.
 */
#include "pagefunc/file_components.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>
#include <filesystem>

#include "browser/page_window.h"
#include "core/common.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "msg/message_body.h"
#include "msg/message_entity.h"
#include "msg/transfer_message.h"
#include "pagefunc/general_functions.h"
#include "pagefunc/local_files.h"
#include "pagefunc/neighbours.h"
#include "pagefunc/page_transfers.h"
#include "platform/process/process.h"
#include "tasks/file_transfer_module.h"
#include "text/utf.h"
#include "util/json.h"
#include "util/page_reply.h"

namespace {

const char* const kOk = "{\"status\":1}";

// The strings are the names a page calls, so renaming one breaks the pages; the C++ name may
// differ, as with saveAs and jsSaveAs.
const bridge::SyncEntry<JsMsgViewComponent> kView[] = {
    {"previewFile", &JsMsgViewComponent::previewFile},       {"previewImage", &JsMsgViewComponent::previewImage},
    {"openFolder", &JsMsgViewComponent::openFolder},         {"saveAs", &JsMsgViewComponent::jsSaveAs},
    {"copyToClipboard", &JsMsgViewComponent::copyToClipboard}, {"dropFileOut", &JsMsgViewComponent::dropFileOut},
};
const bridge::SyncEntry<JsFileUploadComponent> kUpload[] = {
    {"cancelSelectFile", &JsFileUploadComponent::cancelSelectFile},
    {"selectFile", &JsFileUploadComponent::selectFile},
    {"selectFolder", &JsFileUploadComponent::selectFolder},
};
const bridge::SyncEntry<JsFileDownloadComponent> kDownloadSync[] = {
    {"cancelDownloadFile", &JsFileDownloadComponent::cancelDownloadFile},
};
// Async entries also receive the name of the page callback that takes the result.
const bridge::AsyncEntry<JsFileDownloadComponent> kDownloadAsync[] = {
    {"downloadFile", &JsFileDownloadComponent::jsDownloadFile},
};

std::string fileRemoved() { return util::jsonStatusMsg(uiTextUtf8("fileRemoved", "文件已删除")); }

// An empty result means either that nothing was chosen or that no dialog hook is set; callers
// treat both alike.
std::vector<std::string> runDialog(JsFunctionGeneralImpl* owner, const pagefunc::FileDialogRequest& request) {
  auto& dialog = pagefunc::neighbours().fileDialog;
  return dialog ? dialog(owner->window(), request) : std::vector<std::string>{};
}

// Shared by upload and download. The clientId has to be the one the transfer was started with;
// jsDownloadFile stores it in its TransferRecord. The reply is kOk whether or not a transfer was
// found.
std::string cancelTransfer(const std::string& args) {
  TJson json;
  if (json.parse(args)) module::getFileTransferModule()->cancelTransfer(json.getUInt64("clientId"));
  return kOk;
}

}  // namespace

void showInFolder(const std::string& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URIs and then a startup id, so the path is turned into a URL
  // and both arguments are passed even for a single file.
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
  // The calling thread waits here for up to 3000 ms. An error or a timeout gives another message
  // type, and the parent folder is opened instead.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  (void)platform::openWithDesktop(util::getParentPath(path));
}

// The cast is not checked at run time: the owner must be a JsFunctionGeneralImpl, because the
// handlers use its localFiles() and window(). The same holds for the other two components.
JsMsgViewComponent::JsMsgViewComponent(bridge::JsFunction* owner)
    : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kView);
}

// Common end of both previews. The order matters: check turns the page's path or URL into a local
// path, and safeToOpen then judges that resolved path, not the page's text. An empty result from
// check is answered as a removed file.
std::string JsMsgViewComponent::open(const std::string& pathOrUrl) {
  const std::string path = owner_->localFiles().check(pathOrUrl);
  if (path.empty()) return fileRemoved();
  if (!LocalFiles::safeToOpen(path)) {
    QLOG_ERROR("a page may not open a program or desktop entry.");
    return util::jsonStatusMsg(uiTextUtf8("argumentError", "参数错误"));
  }
  (void)platform::openWithDesktop(path);
  return kOk;
}

std::string JsMsgViewComponent::previewFile(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  return open(json.getString("url"));
}

// Differs from previewFile in the key: the image to open is in "current", not "url".
std::string JsMsgViewComponent::previewImage(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  return open(json.getString("current"));
}

std::string JsMsgViewComponent::openFolder(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  const std::string path = owner_->localFiles().check(json.getString("path"));
  if (path.empty()) return fileRemoved();
  showInFolder(path);
  return kOk;
}

// Asks for the target first and looks for the source afterwards. There are three outcomes after a
// choice: the source is local and is copied, the copy fails and an error text is returned, or
// there is no local source and the reply carries the target for a download.
std::string JsMsgViewComponent::jsSaveAs(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return "{\"status\":0}";
  const std::string url = json.getString("url");
  const std::string name = json.getString("name");
  // The key is spelled "isFloder" in the page's JSON, so correcting it here alone would lose the
  // flag.
  const bool isFolder = json.getBool("isFloder");
  pagefunc::FileDialogRequest request;
  request.kind = pagefunc::FileDialogRequest::Save;
  request.title = uiTextUtf8("saveAs", "另存为");
  if (isFolder) {
    request.fileName = text::utf16ToUtf8(util::getFolderZipShowName(text::utf8ToUtf16(name)));
  } else {
    // The name is split for the dialog: "report.pdf" gives the file name "report", the extension
    // "pdf" and a filter ending in "|*.pdf". getExtension has to return no leading dot, since the
    // filter adds one.
    request.fileName = util::removeExtension(name);
    request.extension = util::getExtension(name);
    request.filter = uiTextUtf8("file", "文件") + "|*." + request.extension;
  }
  const std::vector<std::string> chosen = runDialog(owner_, request);
  if (chosen.empty()) return kOk;
  const std::string& target = chosen.front();
  // Recorded before the source is looked up, because the page may send this target back as "path"
  // to downloadFile, which accepts only picked paths.
  owner_->localFiles().allow(target);
  const std::string source = owner_->localFiles().check(url);
  if (source.empty()) {
    // Not downloaded yet: the page downloads it to the chosen path.
    return util::jsonStatusData(Json::Value(target));
  }
  const bool copied = isFolder ? util::copyFolderTo(text::utf8ToUtf16(source), text::utf8ToUtf16(target))
                               : util::copyFileTo(text::utf8ToUtf16(source), text::utf8ToUtf16(target));
  if (copied) return kOk;
  QLOG_ERROR("copyfile error:%_.", errno);
  return util::jsonStatusMsg(uiTextUtf8("saveAsFail", "文件另存为失败，请查看接收目录是否有权限"));
}

std::string JsMsgViewComponent::copyToClipboard(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  const TJson data = json.getChild("data");
  const std::string kind = data.getString("type");
  // The file is nested as data.content.url. When it does not resolve, nothing is copied and the
  // reply is still kOk.
  const std::string path = owner_->localFiles().check(data.getChild("content").getString("url"));
  if (path.empty()) return kOk;
  // The second argument tells the hook that the content is an image; "image" and "imageText" both
  // count.
  if (auto& copy = pagefunc::neighbours().copyToClipboard) copy(path, kind == "image" || kind == "imageText");
  return kOk;
}

std::string JsMsgViewComponent::dropFileOut(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  const std::string path = owner_->localFiles().check(json.getString("url"));
  if (path.empty()) return fileRemoved();
  if (auto& drag = pagefunc::neighbours().dragFileOut) drag(owner_->window(), path);
  return kOk;
}

JsFileUploadComponent::JsFileUploadComponent(bridge::JsFunction* owner)
    : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kUpload);
}

std::string JsFileUploadComponent::cancelSelectFile(const std::string& args) { return cancelTransfer(args); }

// Several files may be chosen. When none is, the loop does not run and the page gets an empty
// array as data.
std::string JsFileUploadComponent::selectFile(const std::string&) {
  pagefunc::FileDialogRequest request;
  request.kind = pagefunc::FileDialogRequest::OpenFiles;
  request.title = uiTextUtf8("open", "打开");
  request.filter = uiTextUtf8("allFile", "全部文件") + " (*)|*";
  Json::Value files(Json::arrayValue);
  for (const std::string& path : runDialog(owner_, request)) {
    owner_->localFiles().allow(path);
    files.append(util::getFileInfoJson(text::utf8ToUtf16(path)).value);
  }
  return util::jsonStatusData(files);
}

std::string JsFileUploadComponent::selectFolder(const std::string&) {
  pagefunc::FileDialogRequest request;
  request.kind = pagefunc::FileDialogRequest::OpenFolder;
  request.title = uiTextUtf8("openFolder", "打开文件夹");
  request.startFolder = util::getExeDir();
  const std::vector<std::string> chosen = runDialog(owner_, request);
  // Unlike selectFile, a cancelled choice is answered without data.
  if (chosen.empty()) return kOk;
  owner_->localFiles().allow(chosen.front());
  // One folder is still wrapped in an array, giving the page the same shape as selectFile.
  Json::Value folders(Json::arrayValue);
  folders.append(util::getFileInfoJson(text::utf8ToUtf16(chosen.front())).value);
  return util::jsonStatusData(folders);
}

JsFileDownloadComponent::JsFileDownloadComponent(bridge::JsFunction* owner)
    : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kDownloadSync);
  bridge::registerTable(owner->context(), this, kDownloadAsync);
}

std::string JsFileDownloadComponent::cancelDownloadFile(const std::string& args) { return cancelTransfer(args); }

void JsFileDownloadComponent::jsDownloadFile(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) {
    QLOG_ERROR("downloadfile parse error.");
    return;
  }
  const uint64_t clientId = json.getUInt64("clientId");
  MessageEntity message;
  message.msgId = json.getUInt64("msgId");
  message.session = TSessionType::fromKindAndId(json.getString("scene"), json.getString("sessionId"));
  message.talkerId = json.getInt("talkerId");
  message.setJsonBody(json.getChild("content"), util::msgTypeFromName(json.getString("type")));
  QLOG_DEBUG("downloadfile file:%_.", clientId);
  // Bodies of other types give null here and go straight to the transfer, without a local target
  // or the check for a running download.
  if (auto* file = dynamic_cast<CMessageBodyFile*>(message.body.get())) {
    // A page may name a target only when the user chose it in a dialog;
    // otherwise the file gets a free name in the receive folder.
    const std::string chosen = json.getString("path");
    // The target is set before the TransferMessage is built from this message below. An empty path
    // stands for no choice by the user.
    file->setLocal(message.getSessionKey(),
                   owner_->localFiles().picked(chosen) ? text::utf8ToUtf16(chosen) : std::u16string());
    // Repeats are recognised by msgId, not clientId, so a second window asking for the same
    // message with its own clientId is caught too.
    if (module::getFileTransferModule()->isTransferring(message.msgId)) {
      Json::Value v(Json::objectValue);
      // Sent as text because JavaScript numbers are exact only up to 2^53: 9007199254740993 would
      // arrive as 9007199254740992.
      v["clientId"] = std::to_string(clientId);
      v["status"] = "fail";
      v["msg"] = uiTextUtf8("downRepeatFile", "文件正在别的窗口中下载");
      owner_->window()->JsInvoke(callName, util::jsonToStyledString(v));
      return;
    }
  }
  TransferRecord record;
  record.message = std::make_shared<TransferMessage>(message);
  record.clientId = clientId;
  record.callback = callName;
  module::getFileTransferModule()->transfer(record, PageTransfers::of(owner_->window()));
}
