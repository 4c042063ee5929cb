/*
 * Carries a task's request out and its answer back in. Encoding serialises the request and
 * enciphers it unless the task is plain; decoding reverses this and records the outcome in
 * answer_. The callback runs only from deliver, which reads that outcome, so decoding has to come
 * first.
 */
#include "im/tasks.h"

#include <utility>

#include "crypto/crypto.h"
#include "im/im.h"
#include "log/log.h"

bool decipherBody(module::ICryptMoudle& crypto, const kit::AutoBuffer& body, std::string& plain) {
  // Cleared first, so an empty body gives an empty text even when the caller reuses its string.
  plain.clear();
  if (body.empty()) return true;
  if (crypto.Decrypt(std::string(body.view()), plain)) return true;
  QLOG_ERROR("Decrypt fail %_.", crypto.getLastError());
  return false;
}

bool CGITask::EncodeRequest(kit::AutoBuffer& body) {
  const std::string bytes = serializeRequest();
  if (plain || bytes.empty()) {
    // An all-default message serialises to nothing, which cannot be enciphered:
    // it travels empty and the server reads it as the all-default message.
    body.write(bytes.data(), bytes.size());
    return true;
  }
  std::string cipher;
  if (!crypto || !crypto->Encrypt(bytes, cipher)) {
    QLOG_ERROR("Encrypt fail %_.", crypto ? crypto->getLastError() : std::string("no crypto module"));
    return false;
  }
  body.write(cipher.data(), cipher.size());
  return true;
}

int CGITask::DecodeResponse(const kit::AutoBuffer& body) {
  // answer_ stays None here, so a later deliver calls nobody.
  if (sendOnly) return 0;
  std::string bytes;
  if (plain) {
    bytes.assign(body.view());
  } else if (!crypto || !decipherBody(*crypto, body, bytes)) {
    answer_ = Answer::Unreadable;
    // The failure travels in answer_, not in the return value, which is 0 on every path.
    return 0;
  }
  if (!parseAnswer(bytes)) {
    QLOG_ERROR("task %_ (%_): answer of %_ bytes does not parse", taskid, uri, body.length());
    answer_ = Answer::Unreadable;
    return 0;
  }
  answer_ = Answer::Read;
  return 0;
}

void CGITask::deliver() {
  // The outcome is reset before the callback runs, so a second deliver without a new answer does
  // nothing.
  switch (std::exchange(answer_, Answer::None)) {
    case Answer::Read: answered(); break;
    case Answer::Unreadable: answerFailed(); break;
    case Answer::None: break;
  }
}

void SynCGITask::onEnded() { PendingSyncMap::instance().complete(taskid); }
