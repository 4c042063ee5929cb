// The drag-region arithmetic of frameless windows: no engine, no display.
#include "browser/drag_region.h"

#include <gtest/gtest.h>

namespace {

using browser::DraggableRegion;

// Areas apply in list order: a draggable one is added, any other is cut out. A hole of 20 by 20 at
// 10,10 removes (12,12), and the later 5 by 5 area at 15,15 brings (16,16) back.
TEST(DragRegion, ReportsBecomeOneRegion) {
  struct Probe {
    QPoint p;
    bool in;
  };
  struct Case {
    const char* what;
    std::vector<DraggableRegion> regions;
    // Multiplies page units into window pixels: 100 by 30 at 1.5 becomes 150 by 45, so (149,44) is
    // the last point inside and row 46 is out.
    double scale;
    bool windowCorner;  // the window adds its own 10 by 10 corner first
    std::vector<Probe> probes;
  } cases[] = {
      {"bar with a button hole",
       {{0, 0, 800, 40, true}, {700, 5, 30, 30, false}},
       1.0,
       false,
       {{{10, 10}, true}, {{710, 10}, false}, {{735, 10}, true}, {{10, 50}, false}}},
      {"a later draggable area fills an earlier hole",
       {{0, 0, 100, 40, true}, {10, 10, 20, 20, false}, {15, 15, 5, 5, true}},
       1.0,
       false,
       {{{12, 12}, false}, {{16, 16}, true}}},
      {"150 % zoom", {{0, 0, 100, 30, true}}, 1.5, false, {{{149, 44}, true}, {{151, 10}, false}, {{10, 46}, false}}},
      {"the window's own area, cut by the page", {{0, 0, 5, 5, false}}, 1.0, true, {{{2, 2}, false}, {{8, 8}, true}}},
      {"no regions: nothing drags", {}, 1.0, false, {{{0, 0}, false}}},
  };
  for (const auto& c : cases) {
    browser::DragRegion region;
    // Leftovers would show in the case without regions, whose probe at (0,0) lies inside this
    // area.
    region.rebuild({{0, 0, 400, 400, true}}, 1.0);  // an earlier report, replaced completely
    // The callback runs before the page's areas are applied. The 5 by 5 hole therefore cuts the
    // corner at (2,2) while (8,8) remains.
    region.rebuild(c.regions, c.scale, [&](QRegion& r) {
      if (c.windowCorner) r = r.united(QRect(0, 0, 10, 10));
    });
    for (const auto& p : c.probes) EXPECT_EQ(region.contains(p.p), p.in) << c.what << " " << p.p.x() << "," << p.p.y();
  }
}

// Anything but a JSON array gives an empty list. Inside an array, the element 7 is skipped, 5.6 is
// truncated to 5, and a missing "draggable" counts as true.
TEST(DragRegion, PageReportParsing) {
  EXPECT_TRUE(browser::parseDraggableRegions("not json").empty());
  EXPECT_TRUE(browser::parseDraggableRegions(R"({"x":1})").empty());
  const auto r = browser::parseDraggableRegions(
      R"([{"x":1,"y":2,"width":3,"height":4,"draggable":false}, 7, {"x":5.6,"y":0,"width":10,"height":10}])");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (DraggableRegion{1, 2, 3, 4, false}));
  EXPECT_EQ(r[1], (DraggableRegion{5, 0, 10, 10, true}));
}

}  // namespace

// Reports a page script can send: none ends the window's thread, none holds a
// size past any screen.
TEST(DragRegion, HostileReportsAreRead) {
  // Numbers are clamped to one million either way, which covers values outside the int range such
  // as 4294967296. Missing or non-numeric coordinates become 0, so the string "7" is not
  // converted. "draggable" follows JavaScript truthiness: empty string, null and 0 are false,
  // while "no", [] and {} are true.
  struct Case {
    const char* json;
    DraggableRegion expected;
  } cases[] = {
      {R"([{"x":1e300,"y":-1e300,"width":4294967296,"height":-2147483649}])",
       {1'000'000, -1'000'000, 1'000'000, -1'000'000, true}},
      {R"([{"x":1,"draggable":"no"}])", {1, 0, 0, 0, true}},
      {R"([{"x":1,"draggable":""}])", {1, 0, 0, 0, false}},
      {R"([{"x":1,"draggable":[]}])", {1, 0, 0, 0, true}},
      {R"([{"x":1,"draggable":{}}])", {1, 0, 0, 0, true}},
      {R"([{"x":1,"draggable":null}])", {1, 0, 0, 0, false}},
      {R"([{"x":1,"draggable":0}])", {1, 0, 0, 0, false}},
      {R"([{"x":"7","draggable":2}])", {0, 0, 0, 0, true}},
  };
  for (const auto& c : cases) {
    std::vector<DraggableRegion> r;
    ASSERT_NO_THROW(r = browser::parseDraggableRegions(c.json)) << c.json;
    ASSERT_EQ(r.size(), 1u) << c.json;
    EXPECT_EQ(r[0], c.expected) << c.json;
  }
  browser::DragRegion region;
  // Clamping comes before scaling: 1e9 becomes 1,000,000 and then 5,000,000 at this zoom, which
  // fits an int. Unclamped, 5e9 would not.
  region.rebuild(browser::parseDraggableRegions(R"([{"x":-1e9,"y":-1e9,"width":1e9,"height":1e9}])"), 5.0);
  EXPECT_FALSE(region.isEmpty());
}
