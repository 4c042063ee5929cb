#pragma once
// The areas of a frameless window's page that move the window: the page marks
// them, the bridge reports their rectangles in page coordinates, and the window
// rebuilds one region from every report.
//
// Thread: the UI thread.
#include <QPoint>
#include <QRegion>
#include <functional>
#include <string>
#include <vector>

namespace browser {

struct DraggableRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool draggable = true;
  bool operator==(const DraggableRegion&) const = default;
};

// The page's report: [{"x","y","width","height","draggable"}, ...]; entries
// that are not objects are skipped; text that is not an array gives none.
[[nodiscard]] std::vector<DraggableRegion> parseDraggableRegions(const std::string& json);

class DragRegion {
 public:
  // Empties the region, lets `adjust` add the window's own areas, then adds
  // each draggable rectangle and cuts each other one out, in order, each
  // scaled by `scale` (page zoom).
  void rebuild(const std::vector<DraggableRegion>& regions, double scale,
               const std::function<void(QRegion&)>& adjust = {});
  [[nodiscard]] bool contains(const QPoint& point) const { return region_.contains(point); }
  [[nodiscard]] bool isEmpty() const { return region_.isEmpty(); }
  [[nodiscard]] const QRegion& region() const { return region_; }

 private:
  QRegion region_;
};

}  // namespace browser
