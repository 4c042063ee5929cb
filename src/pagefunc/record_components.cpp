/*
 * Connects a page's voice calls to the shared record module and, for voice not yet on disk, to the
 * file transfer module. Recording works on one fixed file in the temp folder: starting clears it,
 * stopping copies it under a time-based name and hands that path to the page, cancelling deletes
 * it. Playback marks the message as played, then either plays a local file that passes
 * `isClientVoiceFile` or queues a download that carries the page's call name. The constructors
 * register the tables below, which bind the names a page calls to the methods.
 */
#include "pagefunc/record_components.h"

#include <filesystem>

#include "browser/page_window.h"
#include "fs/file_url.h"
#include "fs/file_utils.h"
#include "fs/paths.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "core/main_context.h"
#include "msg/message_table.h"
#include "msg/transfer_message.h"
#include "pagefunc/general_functions.h"
#include "pagefunc/local_files.h"
#include "pagefunc/page_transfers.h"
#include "record/kx_record_module.h"
#include "session_types/session_types.h"
#include "tasks/file_transfer_module.h"
#include "util/json.h"
#include "util/page_reply.h"
#include "util/time_text.h"

namespace {

const char* const kOk = "{\"status\":1}";

const bridge::SyncEntry<JsRecordSendComponent> kSend[] = {
    {"startRecord", &JsRecordSendComponent::startRecord},
    {"stopRecord", &JsRecordSendComponent::stopRecord},
    {"cancelRecord", &JsRecordSendComponent::cancelRecord},
};
const bridge::SyncEntry<JsRecordPlayComponent> kPlaySync[] = {
    {"stopPlay", &JsRecordPlayComponent::stopPlay},
};
const bridge::AsyncEntry<JsRecordPlayComponent> kPlayAsync[] = {
    {"playRecord", &JsRecordPlayComponent::playRecord},
};

// The single working file shared by start, stop and cancel. Since the name never varies, a
// finished recording has to be copied elsewhere before the next start deletes it.
std::string recordingFile() { return UserDataPaths::getTempDir() + "Record.wav"; }

// The error code overload keeps a missing file, the usual case before a first recording, from
// throwing.
void removeFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// The path comes from the page, so location is checked as well as existence. An empty path, a
// folder or a missing file gives false, and the error code keeps a failed lookup from throwing.
bool isClientVoiceFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && LocalFiles::isClientFile(path) && std::filesystem::is_regular_file(path, error);
}

JsRecordSendComponent::JsRecordSendComponent(bridge::JsFunction* owner) {
  bridge::registerTable(owner->context(), this, kSend);
}

// Answers status 1 or 0 after what the module reports, so the page can tell when recording did not
// begin.
std::string JsRecordSendComponent::startRecord(const std::string&) {
  const std::string path = recordingFile();
  removeFile(path);
  const bool ok = module::getKXRecordModule()->StartRecord(path.c_str());
  Json::Value v(Json::objectValue);
  v["status"] = ok ? 1 : 0;
  return util::jsonToStyledString(v);
}

std::string JsRecordSendComponent::stopRecord(const std::string&) {
  module::getKXRecordModule()->StopRecord();
  // A name of its own lets the message keep its file while later recordings reuse the working one.
  const std::string target = UserDataPaths::getTempDir() + util::getLocalTimeString() + ".wav";
  (void)util::copyFile(recordingFile(), target);
  Json::Value data(Json::objectValue);
  data["url"] = target;
  // Marks the voice as already local: when the page passes this data back as `content`,
  // `playRecord` takes the direct path instead of a download.
  data["isDownload"] = true;
  return util::jsonStatusData(data);
}

std::string JsRecordSendComponent::cancelRecord(const std::string&) {
  module::getKXRecordModule()->StopRecord();
  removeFile(recordingFile());
  return kOk;
}

JsRecordPlayComponent::JsRecordPlayComponent(bridge::JsFunction* owner)
    : owner_(static_cast<JsFunctionGeneralImpl*>(owner)) {
  bridge::registerTable(owner->context(), this, kPlaySync);
  bridge::registerTable(owner->context(), this, kPlayAsync);
}

std::string JsRecordPlayComponent::stopPlay(const std::string&) {
  module::getKXRecordModule()->StopPlay();
  return kOk;
}

void JsRecordPlayComponent::playRecord(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  const TSessionType session = TSessionType::fromKindAndId(json.getString("scene"), json.getString("sessionId"));
  // Runs before the file is looked at, so a message counts as played even if its file turns out to
  // be gone or still has to be fetched.
  TDbMessage().sqlUpdateMessagePlaymark(json.getUInt64("msgId"), session.kind);
  const TJson content = json.getChild("content");
  if (content.getBool("isDownload")) {
    std::string path = content.getString("url");
    if (path.rfind("file:", 0) == 0) path = util::pathFromFileUrl(path);
    if (!isClientVoiceFile(path)) {
      QLOG_ERROR("playRecord refused a file the client did not make or receive.");
      owner_->window()->JsInvoke(callName, util::jsonStatusMsg(LanguageTable::instance().getTextUtf8("fileRemoved", "文件已被删除或移动")));
      return;
    }
    module::getKXRecordModule()->PlayWave(path.c_str());
    owner_->window()->JsInvoke(callName, kOk);
    return;
  }
  // Not local yet: the download plays it once it is here; the page hears of
  // it under its call name.
  MessageEntity message;
  message.talkerId = module::getMainContext()->getUid();
  message.msgId = json.getUInt64("msgId");
  message.session = session;
  message.setJsonBody(content, MT_VOICE);
  TransferRecord record;
  record.message = std::make_shared<TransferMessage>(message);
  // The message id doubles as the transfer's client id.
  record.clientId = message.msgId;
  record.callback = callName;
  module::getFileTransferModule()->transfer(record, PageTransfers::of(owner_->window()));
}
