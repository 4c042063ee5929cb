#pragma once
// A capture canvas mark from its tool and two corners, the way tests and the
// screenshot tool lay marks on the editor.
#include <string>
#include <utility>

#include "capture/screen_capture.h"

namespace testsupport {

inline CanvasMark canvasMark(int tool, int startX, int startY, int endX, int endY, std::u16string text = {}) {
  CanvasMark m;
  m.tool = tool;
  m.startX = startX;
  m.startY = startY;
  m.endX = endX;
  m.endY = endY;
  m.text = std::move(text);
  return m;
}

}  // namespace testsupport
