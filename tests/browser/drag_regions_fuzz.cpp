// A page's report of its draggable areas, as the bridge hands it over, through
// the reader and the window's region built from it at a few zoom levels.
#include <cstddef>
#include <cstdint>
#include <string>

#include "browser/drag_region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto regions = browser::parseDraggableRegions(std::string(reinterpret_cast<const char*>(data), size));
  // The window keeps at most a few hundred areas of a real page; a longer
  // report only repeats the same arithmetic.
  if (regions.size() > 256) return 0;
  for (const double scale : {1.0, 1.25, 5.0}) {
    browser::DragRegion region;
    region.rebuild(regions, scale, [](QRegion& r) { r = r.united(QRect(0, 0, 10, 10)); });
    (void)region.contains(QPoint(5, 5));
  }
  return 0;
}
