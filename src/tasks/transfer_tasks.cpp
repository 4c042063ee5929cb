/*
 * Carries message files and avatars between server and disk on a pool worker. CFileTransferTask
 * lets the message's IWebFile do the transfer, turns whatever it throws into the record's error
 * text, takes itself off the module's list and then tells the delegate. Its cancel() arrives from
 * another thread while run() may be busy, and the two communicate through cancelled_, stop and the
 * client. CAvatarTask works through its list one picture at a time, tells the owners about each
 * one handled and calls back once at the end.
 */
#include "tasks/transfer_tasks.h"

#include "fs/file_utils.h"
#include "fs/paths.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "settings/url.h"
#include "tasks/file_transfer_module.h"
#include "text/utf.h"
#include "util/json.h"
#include "util/page_reply.h"

// ---- TransferRecord ----------------------------------------------------------

void TransferRecord::setError(const std::string& text) { error = text::utf8ToUtf16(text); }

std::string TransferRecord::resultJson() const {
  if (!message) return {};
  // An upload with client id 71 gives msgId 71, the id the sender knows it by; a download gives
  // the id of the message itself.
  return message->toContentJson(isUpload ? clientId : message->id());
}

std::string TransferRecord::failText() const {
  const std::string reason = text::utf16ToUtf8(error);
  if (!isUpload)
    return util::jsonStatusMsg(LanguageTable::instance().getTextUtf8("downloadFail", "文件下载失败，") + reason);
  TJson out;
  // Sent as text because a 64-bit id above 2^53 would lose digits as a JavaScript number.
  out.value["clientId"] = std::to_string(clientId);
  out.value["status"] = "fail";
  out.value["msg"] = reason;
  return out.toString();
}

// ---- CFileTransferTask ---------------------------------------------------------

CFileTransferTask::CFileTransferTask(const TransferRecord& record, IFileTransferDelegate* delegate,
                                     module::IFileTransferModule* module)
    : record_(record), delegate_(delegate), module_(module) {
  // CThreadPool::cancel finds the task by this key. A client id of 0 leaves the transfer
  // impossible to cancel, as the pool refuses that key.
  key_ = record.clientId;
}

void CFileTransferTask::run() {
  const int type = record_.messageType();
  if (type == kMsgTypeFile) client_.setProgressDelegate(this);
  const std::string sessionKey = record_.message ? record_.message->sessionKey() : std::string();
  IWebFile* file = record_.message ? record_.message->webFile() : nullptr;
  try {
    // Thrown as a C string so that a missing message or file takes the same route as a failed
    // transfer: error text, removal from the list, report.
    if (!file) throw "no file to transfer";
    if (record_.isUpload) {
      (void)file->upload(sessionKey, &client_);
    } else {
      file->download(sessionKey, &client_);
    }
    record_.done = true;
  } catch (const std::string& text) {
    record_.setError(text);
  } catch (const char* text) {
    record_.setError(text ? text : "");
  } catch (const std::exception& e) {
    record_.setError(e.what());
  } catch (...) {
    record_.setError("transfer failed");
  }
  // Comes before the report, so a delegate that asks isTransferring or hasTransfers from its
  // callback no longer finds this transfer. After a cancel the entry is already gone and the erase
  // does nothing.
  if (type == kMsgTypeFile && module_) module_->removeTransfer(record_.clientId);
  if (cancelled_ || !delegate_) return;
  try {
    delegate_->onTransferResult(record_);
  } catch (...) {
    QLOG_ERROR("transfer result callback exception.");
  }
}

void CFileTransferTask::progress(int percent) {
  // Only a rising percentage is passed on: after 10, another 10 or a 9 is dropped and 11 goes
  // through.
  if (percent <= lastPercent_ || cancelled_ || !delegate_) return;
  lastPercent_ = percent;
  try {
    delegate_->onTransferProgress(std::to_string(record_.clientId), percent);
  } catch (...) {
    QLOG_ERROR("transfer progress callback exception.");
  }
}

bool CFileTransferTask::cancel(uint64_t key) {
  if (key != record_.clientId) return false;
  // Set before the transfer is stopped, so that when run() sees the resulting failure it finds the
  // flag and stays silent. The pool holds the worker's lock during this call, so nothing here may
  // call back into the pool.
  cancelled_ = true;
  stop = true;  // the progress delegate of a file message is this task
  client_.stopStream();
  return true;
}

// ---- CAvatarTask ---------------------------------------------------------------

namespace {

const char* avatarScript(int kind) {
  switch (kind) {
    case 2:
      return "/inc/attach_old.php?ATTACHMENT_ID=im_group&ATTACHMENT_NAME=";
    case 3:
      return "/inc/attach_old.php?ATTACHMENT_ID=im_discuss_group&ATTACHMENT_NAME=";
    default:
      return "/inc/attach_old.php?ATTACHMENT_ID=avatar&ATTACHMENT_NAME=";
  }
}

void removeFile(const std::string& path) { util::delFile(text::utf8ToUtf16(path)); }

}  // namespace

void CAvatarTask::run() {
  bool any = false;
  for (AvatarInfo& info : list_) {
    // A failed entry is skipped and the rest still run. With three entries and one failure, the
    // owners hear of two avatars and the callback runs once; if all fail, it does not run.
    if (!exec(info)) continue;
    if (owners_) {
      if (info.session.kind == kSessionP2p) {
        owners_->updateUserAvatar(info);
      } else {
        owners_->updateGroupAvatar(info);
      }
    }
    info.updated = true;
    any = true;
  }
  if (!any || !callback_) return;
  try {
    callback_();
  } catch (...) {
    QLOG_ERROR("avatar callback exception.");
  }
}

bool CAvatarTask::exec(AvatarInfo& info) {
  // Too short a name means nothing to fetch, yet it counts as handled: the owners are told and no
  // file is touched.
  if (info.fileName.size() < 2) return true;
  const std::string icon = util::removeExtension(info.localPath) + ".ico";
  if (info.avatarTime == 0) {
    removeFile(info.localPath);
    removeFile(icon);
    return true;
  }
  // The server's name is percent-encoded in the URL and reduced to one harmless
  // component before it names a local file.
  const std::string url =
      Http::currentOaSession().serverAddress + avatarScript(info.session.kind) + util::urlEncode(info.fileName);
  const std::string tempDir = UserDataPaths::getTempDir();
  Http::HttpClient client;
  if (tempDir.empty()) {
    QLOG_ERROR("download %_ error:%_", qlog::redact(url), "no temporary folder");
    return false;
  }
  // Downloaded to a temporary file first, so a broken transfer leaves the picture already at
  // localPath as it was.
  const std::string temp = util::joinSafe(tempDir, info.fileName);
  Http::HttpRequest request("get", url);
  request.transferFile = true;
  request.filePath = text::utf8ToUtf16(temp);
  if (!client.execute(&request, nullptr)) {
    QLOG_ERROR("download %_ error:%_", qlog::redact(url), client.getError());
    removeFile(temp);
    return false;
  }
  if (!util::copyFile(temp, info.localPath)) QLOG_ERROR("copy avatar to %_ failed.", info.localPath);
  removeFile(temp);
  if (owners_) (void)owners_->convertToIco(info.localPath, icon);
  return true;
}
