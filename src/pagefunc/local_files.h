#pragma once
// The local files a page window may act on: files the user picked for it
// (dialog, drop, paste) and files the client itself made or received (the
// receive and download folders, the user's pictures, recordings, avatars and
// temporary files). Anything else a page names is refused, so a page cannot
// upload, open or copy arbitrary files; the data root's settings, database,
// logs, dumps and browser data are refused even when picked.
//
// Thread: the owner window's.
#include <set>
#include <string>
#include <vector>

class LocalFiles {
 public:
  // The user picked these paths for this window.
  void allow(const std::string& path) { picked_.insert(path); }
  // Whether the user picked exactly this path for the window (a dialog's target).
  [[nodiscard]] bool picked(const std::string& path) const { return picked_.count(path) != 0; }
  // The path when the window may act on it (an existing file or folder), else "".
  // A file URL is turned into its path first.
  [[nodiscard]] std::string check(const std::string& pathOrUrl) const;
  // Whether a file may be handed to the desktop to open: not a program and
  // not a desktop entry.
  [[nodiscard]] static bool safeToOpen(const std::string& path);
  // The folders of files the client received or made for the user.
  [[nodiscard]] static std::vector<std::string> clientFolders();
  // An existing file or folder in one of them (links resolved), never a private one.
  [[nodiscard]] static bool isClientFile(const std::string& path);

 private:
  std::set<std::string> picked_;
};
