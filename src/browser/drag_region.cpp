#include "browser/drag_region.h"

#include <algorithm>
#include <cmath>

#include "util/json.h"

namespace browser {

namespace {

// Beyond any screen; a larger value (or one past int) is taken as this one.
constexpr double kFarthest = 1'000'000;

int coordinate(const Json::Value& v) {
  if (!v.isNumeric()) return 0;
  const double d = v.asDouble();
  return std::isfinite(d) ? static_cast<int>(std::clamp(d, -kFarthest, kFarthest)) : 0;
}

// As the page's own truth test reads the mark: only false, 0, "" and null leave an area still.
bool isDraggable(const Json::Value& area) {
  if (!area.isMember("draggable")) return true;
  const Json::Value& mark = area["draggable"];
  if (mark.isBool() || mark.isNumeric()) return mark.asBool();
  if (mark.isString()) return !mark.asString().empty();
  return !mark.isNull();
}

}  // namespace

std::vector<DraggableRegion> parseDraggableRegions(const std::string& json) {
  std::vector<DraggableRegion> out;
  TJson parsed;
  if (!parsed.parse(json) || !parsed.value.isArray()) return out;
  for (const auto& v : parsed.value) {
    if (!v.isObject()) continue;
    out.push_back({coordinate(v["x"]), coordinate(v["y"]), coordinate(v["width"]), coordinate(v["height"]),
                   isDraggable(v)});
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
