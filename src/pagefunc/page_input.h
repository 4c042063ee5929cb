#pragma once
// Files and pictures that reach a chat-capable window from the desktop, by a
// drop or a paste: the window's functions learn that the user picked them
// before the page hears of them, so the page may then send them.
//
// Thread: the UI thread.
#include <string>
#include <vector>

class CCefDuiWnd;
class JsFunctionGeneralImpl;
class QMimeData;

namespace pagefunc {

// The dropped local files (UTF-8 paths), in the drop's order.
[[nodiscard]] std::vector<std::string> droppedPaths(const QMimeData& data);

// The clipboard's files, picture or text go to the page as "onPaste".
void pasteInto(CCefDuiWnd& window, JsFunctionGeneralImpl& functions);

}  // namespace pagefunc
