/*
 * Answers the calls a chat page makes to the client. The entries of kSync return their JSON reply
 * at once; those of kAsync also receive a call name, and where they answer, they do it by invoking
 * that name on the page. Work for other parts of the program goes through the hooks of
 * pagefunc::neighbours(), which may be unset and are tested before use, while uploads and HTTP
 * requests go to the file transfer module. A send that fails here is told to the page by an
 * "onHandling" event, apart from the return value. Replies that come later hold an invoker and
 * copies of their arguments, not this object.
 */
#include "chat/chat_functions.h"

#include <QPointer>
#include <algorithm>
#include <vector>

#include "browser/page_window.h"
#include "capture/screen_capture.h"
#include "core/common.h"
#include "core/main_context.h"
#include "db/syspara_table.h"
#include "lang/language_table.h"
#include "log/log.h"
#include "msg/message_entity.h"
#include "msg/message_vector.h"
#include "msg/transfer_message.h"
#include "msg/message_table.h"
#include "pagefunc/neighbours.h"
#include "pagefunc/file_components.h"
#include "pagefunc/page_transfers.h"
#include "pagefunc/record_components.h"
#include "pagefunc/small_components.h"
#include "session_types/session_types.h"
#include "tasks/file_transfer_module.h"
#include "text/utf.h"
#include "util/charset.h"
#include "util/page_reply.h"

namespace {

// As the return value of a sync call this acknowledges the call and no more: it also comes back
// when the arguments did not parse, and when queueMessage has reported a failed send.
const char* const kOk = "{\"status\":1}";

// The name on the left is what the page calls. A method listed here takes the arguments alone and
// must have its reply ready when it returns.
const bridge::SyncEntry<JsFunctionChatImpl> kSync[] = {
    {"getChatList", &JsFunctionChatImpl::getChatList},
    {"sendMsg", &JsFunctionChatImpl::sendMsg},
    {"onMsgRead", &JsFunctionChatImpl::onMsgRead},
    {"splashScreen", &JsFunctionChatImpl::splashScreen},
    {"setNotDisturb", &JsFunctionChatImpl::setNotDisturb},
    {"transmit", &JsFunctionChatImpl::transmit},
    {"reloadHistory", &JsFunctionChatImpl::reloadHistory},
    {"getForbidStatus", &JsFunctionChatImpl::getForbidStatus},
};
// These methods take the call name as well, because their reply may be sent long after they have
// returned.
const bridge::AsyncEntry<JsFunctionChatImpl> kAsync[] = {
    {"revokeMsg", &JsFunctionChatImpl::revokeMsg},
    {"captureScreen", &JsFunctionChatImpl::captureScreen},
    {"getHistory", &JsFunctionChatImpl::getHistory},
    {"getAllUserClient", &JsFunctionChatImpl::getAllUserClient},
};

pagefunc::Neighbours& hooks() { return pagefunc::neighbours(); }

// How many messages a history sync asks of the server.
constexpr uint32_t kHistorySync = 100;

// "[lm]lng|lat|title[/lm]", the form in which peers read a place.
std::u16string locationTag(const CMessageBodyLocation& place) {
  // With lng 116.40, lat 39.91 and title Park this gives [lm]116.40|39.91|Park[/lm]; longitude
  // comes before latitude.
  return u"[lm]" + place.lng + u"|" + place.lat + u"|" + place.title + u"[/lm]";
}

// The local files an upload of the body reads (pictures given as data read none).
std::vector<std::string> localSources(const IMessageBody& body) {
  // The dynamic type of the body picks the branch below, so a new kind of body that reads local
  // files needs its own branch for sendMsg to check its paths.
  std::vector<std::string> out;
  const auto image = [&out](const CMessageBodyImage& picture) {
    if (!picture.isBase64) out.push_back(util::wideToUtf8(picture.url));
  };
  if (const auto* file = dynamic_cast<const CMessageBodyFile*>(&body)) {
    out.push_back(util::wideToUtf8(file->url));
  } else if (const auto* picture = dynamic_cast<const CMessageBodyImage*>(&body)) {
    image(*picture);
  } else if (const auto* voice = dynamic_cast<const CMessageBodyVoice*>(&body)) {
    out.push_back(util::wideToUtf8(voice->url));
  } else if (const auto* mixed = dynamic_cast<const CMessageBodyImageText*>(&body)) {
    // One mixed body can name several files. A text, a picture on disk and a picture given as
    // base64 add one path between them.
    for (const MessageBodyPtr& part : mixed->parts) {
      if (const auto* picture = dynamic_cast<const CMessageBodyImage*>(part.get())) image(*picture);
    }
  }
  return out;
}

// The kind of the session is read from "scene", but the id sits under a different name from call
// to call ("to", "id" or "sessionId"), so the caller names it.
TSessionType sessionOf(const TJson& json, const char* idKey) {
  return TSessionType::fromKindAndId(json.getString("scene"), json.getString(idKey));
}

}  // namespace

// Builds the request without sending it; revokeMsg hands it to callPhp. Recalling file message
// 1234 gives MSG_ID "1234" and atype "1".
HttpTaskParam recallRequest(const TSessionType& session, uint64_t msgId, bool isFile) {
  HttpTaskParam p("/quorvel/im/del_file.php", "post");
  p.fields["action"] = "del";
  p.fields["ID"] = session.idString();
  p.fields["TYPE"] = session.kindNameIm();
  p.fields["MSG_ID"] = std::to_string(msgId);
  p.fields["atype"] = isFile ? "1" : "0";
  return p;
}

// The base class is constructed first, so its context() can be used when the tables are
// registered. The entries are bound to this object.
JsFunctionChatImpl::JsFunctionChatImpl(CCefDuiWnd* owner) : JsFunctionDisplayImpl(owner) {
  bridge::registerTable(context(), this, kSync);
  bridge::registerTable(context(), this, kAsync);
  addComponent<JsRecordSendComponent>();
  addComponent<JsGroupChangeComponent>();
  addComponent<JsFileUploadComponent>();
  addComponent<JsGroupInfoComponent>();
}

std::string JsFunctionChatImpl::getChatList(const std::string&) {
  TJson list;
  if (auto& get = hooks().sessionListJson) (void)list.parse(get());
  // The outcome of the parse is judged here by its result: with no hook, or with text that is not
  // a JSON object, the page gets an empty list that still has the three members. An object from
  // the hook is passed on unchanged.
  if (!list.value.isObject()) {
    list.value = Json::Value(Json::objectValue);
    list.value["listMap"] = Json::Value(Json::objectValue);
    list.value["normalList"] = Json::Value(Json::arrayValue);
    list.value["stickList"] = Json::Value(Json::arrayValue);
  }
  return util::jsonStatusData(list.value);
}

void JsFunctionChatImpl::reportSendFail(uint64_t clientId, const std::string& text) {
  Json::Value v(Json::objectValue);
  // As text the id keeps all its digits; a JavaScript number is exact only up to 9007199254740991.
  v["clientId"] = std::to_string(clientId);
  v["status"] = "fail";
  v["msg"] = text;
  window()->JsInvoke("onHandling", util::jsonToStyledString(v));
}

// A message leaves by one of three ways: a place is queued as its tag, a body with files goes to
// the transfer module, and the rest is queued with the text of its content. A refusal on the file
// way calls reportSendFail and returns an empty string instead of kOk.
std::string JsFunctionChatImpl::sendMsg(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return kOk;
  module::MainContext* ctx = module::getMainContext();
  MessageEntity message;
  message.talkerId = ctx->getUid();
  message.session = sessionOf(json, "to");
  message.refMsgId = json.getUInt64("refMsgId");
  const int type = util::msgTypeFromName(json.getString("type"));
  const TJson content = json.getChild("content");
  message.setJsonBody(content, type);
  const uint64_t clientId = json.getUInt64("clientId");
  // Content that gives no body ends the call here; the steps below use getBody() without testing
  // it again.
  if (!message.getBody()) return kOk;
  if (type == MT_LOCATION) {
    // A place carries no file to upload: it travels in its tag, as a text does.
    message.getBody()->setText(locationTag(static_cast<const CMessageBodyLocation&>(*message.getBody())));
    queueMessage(clientId, message);
    return kOk;
  }
  // Types 2 to 6 and 10 are uploaded; any other number that gets this far is sent as text.
  const bool carriesFile = (type >= 2 && type <= 6) || type == 10;
  if (carriesFile) {
    // The size checks apply to type 2 alone and use the size the page states in the content. Zero
    // is refused first, with its own message, before the upload limit is asked.
    if (type == 2) {
      const uint64_t size = content.getUInt64("size");
      if (size == 0) {
        reportSendFail(clientId, LanguageTable::instance().getTextUtf8("sendEmptyFile", "无法发送空文件，请您重新选择。"));
        return {};
      }
      if (ctx->isFileTooBig(size)) {
        reportSendFail(clientId, LanguageTable::instance().getTextUtf8("sendBigFile", "文件无法发送，大小超过") +
                                     text::utf16ToUtf8(ctx->getUploadLimitText()));
        return {};
      }
    }
    // Only files the user picked for this window, or that the client made,
    // may leave the computer.
    for (const std::string& source : localSources(*message.getBody())) {
      // A non-empty answer from check() accepts the path. One refused path stops the whole
      // message: of a body with two pictures, neither is sent when the second is refused.
      if (!localFiles().check(source).empty()) continue;
      QLOG_ERROR("sendMsg refused a file the user did not pick for this window.");
      reportSendFail(clientId, LanguageTable::instance().getTextUtf8("fileRemoved", "文件已删除"));
      return {};
    }
    TransferRecord record;
    // The record holds a shared message of its own, since `message` is a local that is gone once
    // this call returns, while the upload may still be running. The kOk below therefore means that
    // the transfer was handed over, not that it finished.
    record.message = std::make_shared<TransferMessage>(message);
    record.clientId = clientId;
    record.isUpload = true;
    module::getFileTransferModule()->transfer(record, PageTransfers::of(window()));
    return kOk;
  }
  message.getBody()->setText(text::utf8ToUtf16(content.getString("text")));
  queueMessage(clientId, message);
  return kOk;
}

void JsFunctionChatImpl::queueMessage(uint64_t clientId, const MessageEntity& message) {
  if (auto& send = hooks().sendMessage) {
    send(clientId, message);
  } else {
    reportSendFail(clientId, LanguageTable::instance().getTextUtf8("sendMsgFail", "消息发送失败"));
  }
}

std::string JsFunctionChatImpl::onMsgRead(const std::string& args) {
  TJson json;
  if (json.parse(args)) {
    if (auto& read = hooks().messageRead) read(sessionOf(json, "id"), json.getUInt64("msgId"));
  }
  return kOk;
}

std::string JsFunctionChatImpl::splashScreen(const std::string& args) {
  TJson json;
  if (json.parse(args)) {
    // Here "to" is read as a plain number, without a scene. The own window shakes too, even when
    // no hook is set to tell the peer.
    if (auto& shake = hooks().sendShake) shake(json.getInt("to"));
    window()->shakeWnd();
  }
  return kOk;
}

std::string JsFunctionChatImpl::setNotDisturb(const std::string& args) {
  TJson json;
  if (json.parse(args)) {
    if (auto& shield = hooks().setShield) shield(sessionOf(json, "id").toKey(), json.getBool("notDisturb"));
  }
  return kOk;
}

// The sessions are all checked before the first text is sent, so a forward is never left half done
// by a forbidden group: with sessions A and B, of which B is forbidden, A gets nothing either.
std::string JsFunctionChatImpl::transmit(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return "{\"status\": 0}";
  const Json::Value& v = json.value;
  // The member must be present but may be null, which counts as an empty list because looping over
  // a null value runs no round. isObject() is tested first, as isMember() on a value such as an
  // array is an error in JsonCpp.
  const auto listOrNull = [&v](const char* key) {
    return v.isObject() && v.isMember(key) && (v[key].isArray() || v[key].isNull());
  };
  if (!listOrNull("sessionList") || !listOrNull("textList"))
    return util::jsonStatusMsg(LanguageTable::instance().getTextUtf8("transmitDataExcpet", "转发数据异常"));
  std::vector<std::string> keys;
  // An entry that is not a string becomes an empty key, since asString() throws for an array or an
  // object.
  for (const Json::Value& k : v["sessionList"]) keys.push_back(k.isString() ? k.asString() : std::string());
  for (const std::string& key : keys) {
    if (hooks().isForbiddenGroup && hooks().isForbiddenGroup(key))
      return util::jsonStatusMsg(
          LanguageTable::instance().getTextUtf8("notAllowTransmitToForbid", "不允许转发给禁言人员"));
  }
  // The hook is called once for each text, with the full list of keys: three texts to two sessions
  // make three calls.
  for (const Json::Value& item : v["textList"]) {
    const TJson element(item);
    if (auto& send = hooks().sendTransMsg)
      send(keys, element.getString("ubbText"), util::msgTypeFromName(element.getString("type")));
  }
  return "{\"status\": 1}";
}

std::string JsFunctionChatImpl::reloadHistory(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return {};
  const TSessionType session(json.getString("session"));
  if (session.toKey().empty()) return {};
  const uint64_t from = json.getUInt64("minMsgId");
  MessageVector messages;
  // The lower bound is moved down by one so that minMsgId itself counts as newer: 100 asks from
  // 99. Zero stays zero, because the unsigned subtraction would wrap to 18446744073709551615.
  messages.loadNewer(session, from == 0 ? 0 : from - 1);
  return messages.toReplyJsonAsc();
}

std::string JsFunctionChatImpl::getForbidStatus(const std::string& args) {
  TJson json;
  if (!json.parse(args)) return {};
  TJson ban;
  if (auto& get = hooks().forbidJson) (void)ban.parse(get(sessionOf(json, "sessionId")));
  // A missing hook or an answer that is not an object becomes {}, so the page finds an object as
  // its data in either case.
  if (!ban.value.isObject()) ban.value = Json::Value(Json::objectValue);
  return util::jsonStatusData(ban.value);
}

void JsFunctionChatImpl::revokeMsg(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  const TSessionType session = sessionOf(json, "to");
  const uint64_t msgId = json.getUInt64("msgId");
  // Type 2 alone counts as a file here; the other types that sendMsg uploads are recalled with
  // atype "0".
  const bool isFile = util::msgTypeFromName(json.getString("type")) == 2;
  module::getFileTransferModule()->callPhp(
      recallRequest(session, msgId, isFile),
      [send = window()->invoker(), callName, session, msgId, isFile](const HttpTaskCallbackParam& r) {
        std::string error;
        // The local message is deleted only once the server's reply has been read, and the page is
        // answered last, so kOk comes after the deletion and the recall hook. A std::string or a C
        // string thrown on the way skips the remaining steps and becomes the text of the failure
        // reply.
        try {
          const TJson reply = r.getJson();
          db::TDbSysPara().sqlInsertSysPara("last_recall_sysc_time", reply.getString("timestamp"));
          TDbMessage().sqlDelMessage(msgId, session.kind);
          if (auto& recall = pagefunc::neighbours().sendRecall) recall(session.toKey(), msgId, isFile);
          send(callName, kOk);
          return;
        } catch (const std::string& text) {
          error = text;
        } catch (const char* text) {
          error = text;
        }
        // The page tells a failed recall by its status as well as its text.
        Json::Value v(Json::objectValue);
        v["status"] = 0;
        v["msg"] = error;
        send(callName, util::jsonToStyledString(v));
      });
}

namespace {

// The chat page that asked for the running capture. One capture runs at a
// time, so one answer object serves every chat window; a window that closed
// meanwhile drops the answer, a minimised one is not disturbed.
class ChatCaptureAnswer final : public IScreenCaptureCallback {
 public:
  void onScreenCapture(const ScreenCaptureParam& result, bool written) override {
    // The QPointer turns null when the window is destroyed, so it is tested before the window is
    // asked anything and before the invoker is used.
    if (!window || window->isMinimized()) return;
    invoke(result.callbackName, util::jsonToString(result.toJson(written)));
  }
  JsInvoker invoke;
  QPointer<QWidget> window;
};

}  // namespace

void JsFunctionChatImpl::captureScreen(const std::string& callName, const std::string&) {
  // The capture module is given this object's address and answers after this call has returned, so
  // it must outlive the call. Its requester is filled in before startCapture, ready for whenever
  // the answer comes.
  static ChatCaptureAnswer answer;
  // A second request while one runs is dropped; the running one keeps its requester.
  if (ScreenCaptureContext::instance().busy()) return;
  answer.invoke = window()->invoker();
  answer.window = window();
  module::getScreenCaptureModule()->startCapture(ScreenCaptureParam::fromCallback(callName), window(), &answer);
}

void JsFunctionChatImpl::getHistory(const std::string& callName, const std::string& args) {
  TJson json;
  if (!json.parse(args)) return;
  const TSessionType session(json.getString("key"));
  const uint64_t msgId = json.getUInt64("msgId");
  MessageVector messages;
  auto& request = hooks().requestHistory;
  // The load stands first in the condition, so `messages` has been through it even when no hook is
  // set; the page then gets what the local store gave.
  if (messages.loadChatHistory(session, msgId, false) || !request) {
    window()->JsInvoke(callName, messages.toReplyJsonAsc());
    return;
  }
  // The local store does not cover that page yet: the server's history comes
  // first, and the page hears once it is stored.
  request(session.toKey(), msgId, kHistorySync, [send = window()->invoker(), callName, session, msgId] {
    // Loads into a new vector, as the first one is gone by now. The result of this load is not
    // tested: the page is answered either way, and no second sync is started.
    MessageVector synced;
    synced.loadChatHistory(session, msgId, true);
    send(callName, synced.toReplyJsonAsc());
  });
}

void JsFunctionChatImpl::getAllUserClient(const std::string& callName, const std::string&) {
  HttpTaskParam request("/quorvel/interface/interface.php", "post");
  request.fields["ACTION"] = "keep_online";
  request.fields["CLIENT"] = "8";
  module::getFileTransferModule()->callPhp(request, [send = window()->invoker(), callName](const HttpTaskCallbackParam& r) {
    try {
      // Parsing doubles as the check of the reply. The raw text is passed to the page only if
      // getJson() did not throw; otherwise the page gets status 0.
      const TJson reply = r.getJson();
      if (auto& set = pagefunc::neighbours().setBrowserUseId) set(reply.getString("browser_use_id"));
      send(callName, r.getText());
    } catch (...) {
      // At most the first 200 characters of the reply reach the log, and they pass through
      // redact() first.
      QLOG_ERROR("jsGetAllUserClient parse err:%_", qlog::redact(r.text.substr(0, 200)));
      send(callName, "{\"status\":0}");
    }
  });
}
