#pragma once
// Blocking calls to the OA server for callers on their own threads (the group
// list, the sticky notes, the organisation download). Each call blocks the
// calling thread until it ends; an instance serves one thread at a time.
#include <map>
#include <cstdint>
#include <string>

#include "http/http_client.h"

// Posts form fields to a server path and hands back the reply text.
class SynHttpText {
 public:
  explicit SynHttpText(std::u16string path);

  // A name already present keeps its first value.
  void AddParam(const std::u16string& name, const std::u16string& value);
  // The POST; true with the body in `reply` when the status is 200.
  [[nodiscard]] bool GetHttpText(std::string& reply);
  // The POST without the body: true unless the transfer failed or the status was 400 or more.
  [[nodiscard]] bool LinkHttp();
  [[nodiscard]] std::u16string GetLastError() const;

 private:
  bool post(Http::HttpResponse* response);

  std::map<std::u16string, std::u16string> fields_;
  std::u16string path_;
  std::string url_;
  Http::HttpClient client_;
};

// Downloads a server path into a local file.
class SynHttpFile {
 public:
  // A reply longer than maxBytes fails and leaves no file (0: no bound).
  SynHttpFile(std::u16string serverPath, std::u16string localFile, uint64_t maxBytes);
  [[nodiscard]] bool DownloadHttpFile();

 private:
  std::u16string serverPath_;
  std::u16string localFile_;
  uint64_t maxBytes_;
};
