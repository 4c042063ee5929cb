#pragma once
// What pages do with local files: open them, show them in the file manager,
// save a copy, copy them to the clipboard, drag them out (the message view);
// pick files or a folder to send and cancel transfers (upload); start and
// cancel downloads (download). Only files of the window's LocalFiles are
// acted on.
#include <string>

namespace bridge {
class JsFunction;
}
class JsFunctionGeneralImpl;

class JsMsgViewComponent {
 public:
  explicit JsMsgViewComponent(bridge::JsFunction* owner);
  std::string previewFile(const std::string& args);
  std::string previewImage(const std::string& args);
  std::string openFolder(const std::string& args);
  std::string jsSaveAs(const std::string& args);
  std::string copyToClipboard(const std::string& args);
  std::string dropFileOut(const std::string& args);

 private:
  std::string open(const std::string& pathOrUrl);
  JsFunctionGeneralImpl* owner_;
};

class JsFileUploadComponent {
 public:
  explicit JsFileUploadComponent(bridge::JsFunction* owner);
  std::string cancelSelectFile(const std::string& args);
  std::string selectFile(const std::string& args);
  std::string selectFolder(const std::string& args);

 private:
  JsFunctionGeneralImpl* owner_;
};

class JsFileDownloadComponent {
 public:
  explicit JsFileDownloadComponent(bridge::JsFunction* owner);
  std::string cancelDownloadFile(const std::string& args);
  void jsDownloadFile(const std::string& callName, const std::string& args);

 private:
  JsFunctionGeneralImpl* owner_;
};

// Shows the file selected in the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems), else opens its folder.
void showInFolder(const std::string& path);
