#pragma once
// Downloads that pages start: a modal dialog asks where to save (the download
// folder and the suggested name; a name already taken gets "[n]" before its
// extension), then a progress window follows the download by its id until it
// is done (recorded in the attachment history, opened when asked) or cancelled
// (no partial file stays).
//
// Thread: the UI thread; the dispatcher's map is locked anyway.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/sys_config.h"
#include "ui/dui_window.h"

class QEventLoop;
class QWebEngineDownloadRequest;
class QWebEngineProfile;

class CDownloadingWnd;

// The new-download dialog. Not deleted when closed: its creator releases it.
class CDownloadWnd : public CDuiWnd {
 public:
  static constexpr int kOpen = 1130;
  static constexpr int kDownload = 1131;
  static constexpr int kCancel = 2;

  CDownloadWnd(std::u16string fileName, std::u16string sizeText, std::u16string path);
  // Runs the dialog; the button that closed it: kOpen, kDownload or kCancel.
  int ShowModal();
  [[nodiscard]] const std::u16string& getPath() const { return path_; }
  [[nodiscard]] bool pathChosenInSaveDialog() const { return chosen_; }
  void readPathFromEdit();
  void OnClick(const char* name);

 protected:
  void InitWindow() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::u16string name_;
  std::u16string size_;
  std::u16string path_;
  bool chosen_ = false;
  int result_ = kCancel;
  QEventLoop* modalLoop_ = nullptr;
};

// The progress window of one download; it deletes itself when closed.
class CDownloadingWnd : public CDuiWnd, public ISysConfigCallback {
 public:
  CDownloadingWnd(std::u16string fileName, std::string url, bool openWhenDone, std::u16string path,
                  std::u16string sizeText, uint32_t id);
  ~CDownloadingWnd() override;

  // True asks for the download to be cancelled.
  bool updateProgress(int percent, int64_t receivedBytes);
  void onDownloadComplete();
  void recordAttachment();
  void OnClick(const char* name);
  void onConfigChanged() override;

  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] bool cancelled() const { return cancelled_; }

 protected:
  void InitWindow() override;

 private:
  std::u16string name_;
  std::string url_;
  std::u16string path_;
  std::u16string size_;
  bool openWhenDone_;
  bool cancelled_ = false;
  bool finished_ = false;
  bool initialised_ = false;
  uint32_t id_;
};

class DownloadDispatcher {
 public:
  static DownloadDispatcher& instance();

  // Hands every download of the profile to the dispatcher.
  void watch(QWebEngineProfile* profile);

  // Asks the user; true when the download goes on to `targetPath`.
  bool onBeforeDownload(QWebEngineDownloadRequest* item, QWidget* parent, const std::u16string& suggestedName,
                        std::u16string& targetPath);
  // True asks for a cancel.
  bool onDownloadProgress(QWebEngineDownloadRequest* item);
  void onDownloadComplete(uint32_t id);

  [[nodiscard]] bool contains(uint32_t id);
  void add(uint32_t id, CDownloadingWnd* window);
  void remove(uint32_t id);

 private:
  std::mutex lock_;
  std::map<uint32_t, CDownloadingWnd*> windows_;
};

// Opens a downloaded file with the desktop; executables and desktop entries
// are refused. False when refused or not started.
bool openDownloadedFile(const std::u16string& path);
// Shows the file in the file manager (FileManager1.ShowItems), else opens its folder.
void showInFolder(const std::u16string& path);
