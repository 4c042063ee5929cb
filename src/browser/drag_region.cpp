#include "browser/drag_region.h"

#include <cmath>

#include "util/json.h"

namespace browser {

std::vector<DraggableRegion> parseDraggableRegions(const std::string& json) {
  std::vector<DraggableRegion> out;
  TJson parsed;
  if (!parsed.parse(json) || !parsed.value.isArray()) return out;
  for (const auto& v : parsed.value) {
    if (!v.isObject()) continue;
    auto number = [&](const char* key) { return v[key].isNumeric() ? static_cast<int>(v[key].asDouble()) : 0; };
    out.push_back({number("x"), number("y"), number("width"), number("height"),
                   !v.isMember("draggable") || v["draggable"].asBool()});
  }
  return out;
}

void DragRegion::rebuild(const std::vector<DraggableRegion>& regions, double scale,
                         const std::function<void(QRegion&)>& adjust) {
  region_ = QRegion();
  if (adjust) adjust(region_);
  for (const auto& r : regions) {
    const QRect rect(static_cast<int>(std::lround(r.x * scale)), static_cast<int>(std::lround(r.y * scale)),
                     static_cast<int>(std::lround(r.width * scale)), static_cast<int>(std::lround(r.height * scale)));
    region_ = r.draggable ? region_.united(rect) : region_.subtracted(rect);
  }
}

}  // namespace browser
