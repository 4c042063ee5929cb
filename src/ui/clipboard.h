#pragma once
// The clipboard between the desktop and the client's pages. Pasting: files,
// a picture or text on the clipboard become the message content a page gets
// in its "onPaste" event. Copying: a message's file or picture goes on the
// clipboard for file managers and other programs.
//
// Formats: files as text/uri-list plus x-special/gnome-copied-files (what file
// managers read), pictures as image data, text as UTF-8.
//
// Thread: the UI thread.
#include <memory>
#include <string>
#include <vector>

#include "util/json.h"

class QWidget;

// One piece of clipboard content.
class IClipboardData {
 public:
  virtual ~IClipboardData() = default;
  // Takes the content from the clipboard; false when there is none of this kind.
  virtual bool read(QWidget* window) = 0;
  // The content as page message content: {"content": ..., "type": ...}.
  [[nodiscard]] virtual TJson toJson() const = 0;
};

// Local files (full paths). One picture file is pasted as a picture: a copy in
// the user's temporary folder named by the local time, an existing copy of
// that name kept as it is.
class ClipboardFile : public IClipboardData {
 public:
  bool read(QWidget* window) override;
  [[nodiscard]] TJson toJson() const override;
  std::vector<std::u16string> paths;
};

// A picture, saved as a PNG file in the user's temporary folder.
class ClipboardImage : public IClipboardData {
 public:
  bool read(QWidget* window) override;
  [[nodiscard]] TJson toJson() const override;
  std::string path;  // UTF-8
};

class ClipboardText : public IClipboardData {
 public:
  bool read(QWidget* window) override;
  [[nodiscard]] TJson toJson() const override;
  std::string text;  // UTF-8
};

class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // Files first, then text, then a picture: a clipboard with files and text
  // pastes files, one with text and a picture pastes text. Null when the
  // chosen kind could not be read (an empty clipboard reads as no text).
  [[nodiscard]] std::shared_ptr<IClipboardData> read(QWidget* window) const;
  // Whether read() would give files or a picture: only then does a page
  // window take the paste from the browser.
  [[nodiscard]] bool hasFileOrImage(QWidget* window) const;
};

class ClipboardWriter {
 public:
  explicit ClipboardWriter(QWidget* window) : window_(window) {}
  virtual ~ClipboardWriter() = default;
  // Puts the files on the clipboard for file managers (copy, not cut).
  void setFiles(const std::vector<std::u16string>& paths);
  // Puts the picture of the file on the clipboard; nothing when it does not load.
  void setImage(const std::u16string& path);

 private:
  QWidget* window_;
};

// Picture extensions, compared without case: png, jpg, jpeg, bmp, gif, webp.
[[nodiscard]] bool isPictureExtension(const std::u16string& extension);
