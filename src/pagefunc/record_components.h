#pragma once
// Voice messages: recording from the microphone into a file the page then
// sends, and playing a voice message (marked as played first).
#include <string>

namespace bridge {
class JsFunction;
}
class JsFunctionGeneralImpl;

class JsRecordSendComponent {
 public:
  explicit JsRecordSendComponent(bridge::JsFunction* owner);
  std::string startRecord(const std::string& args);
  std::string stopRecord(const std::string& args);
  std::string cancelRecord(const std::string& args);
};

class JsRecordPlayComponent {
 public:
  explicit JsRecordPlayComponent(bridge::JsFunction* owner);
  std::string stopPlay(const std::string& args);
  void playRecord(const std::string& callName, const std::string& args);

 private:
  JsFunctionGeneralImpl* owner_;
};

// Whether a voice file a page names may be played: a file the client itself
// made or received, below the data root.
[[nodiscard]] bool isClientVoiceFile(const std::string& path);
