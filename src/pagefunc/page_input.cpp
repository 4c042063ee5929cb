/*
 * Turns drops and pastes from the desktop into paths and page events. droppedPaths only extracts
 * paths and leaves allowing them to its caller, while pasteInto allows them itself before it calls
 * the page.
 */
#include "pagefunc/page_input.h"

#include <QMimeData>
#include <QUrl>

#include "browser/page_window.h"
#include "pagefunc/general_functions.h"
#include "text/utf.h"
#include "ui/clipboard.h"

namespace pagefunc {

std::vector<std::string> droppedPaths(const QMimeData& data) {
  std::vector<std::string> paths;
  for (const QUrl& url : data.urls()) {
    // Links that are not local files are skipped, so a dropped web address adds nothing.
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

void pasteInto(CCefDuiWnd& window, JsFunctionGeneralImpl& functions) {
  const std::shared_ptr<IClipboardData> data = ClipboardReader().read(&window);
  if (!data) return;
  // Only files and pictures extend the allowed set; other content goes to the page without it.
  if (const auto* files = dynamic_cast<const ClipboardFile*>(data.get())) {
    for (const std::u16string& path : files->paths) functions.localFiles().allow(text::utf16ToUtf8(path));
  } else if (const auto* image = dynamic_cast<const ClipboardImage*>(data.get())) {
    functions.localFiles().allow(image->path);
  }
  window.JsInvoke("onPaste", util::jsonToString(data->toJson().value));
}

}  // namespace pagefunc
