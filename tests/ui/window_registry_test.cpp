/*
 * Puts windows into a registry under string keys and checks which one a key, a search for a shown
 * window and a walk over all of them give, then that closing all hides them. The windows are made
 * and deleted by the tests.
 */
#include "ui/window_registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/dui_window.h"

namespace {

TEST(WindowRegistry, KeepsTheFirstWindowOfAKeyAndFindsOpenWindows) {
  WindowRegistry registry;
  auto* a = new CDuiWnd("A");
  auto* b = new CDuiWnd("B");
  auto* c = new CDuiWnd("C");
  registry.add("k1", a);
  registry.add("k1", b);  // present: a keeps the key
  registry.add("k2", c);
  EXPECT_EQ(registry.find("k1"), a);
  registry.remove(b);  // not registered: nothing
  EXPECT_EQ(registry.find("k1"), a);

  EXPECT_EQ(registry.findLiveWindow(nullptr), nullptr);  // none shown yet
  c->show();
  // a is registered but hidden, so the search passes over it to c.
  EXPECT_EQ(registry.findLiveWindow(a), c);
  a->show();
  // With both shown, the window passed in wins; without one, the first shown is taken.
  EXPECT_EQ(registry.findLiveWindow(c), c);
  EXPECT_EQ(registry.findLiveWindow(nullptr), a);

  std::vector<CDuiWnd*> seen;
  registry.forEach([&](CDuiWnd* w) { seen.push_back(w); });
  EXPECT_EQ(seen, (std::vector<CDuiWnd*>{a, c}));

  registry.remove(a);
  registry.remove(c);
  EXPECT_TRUE(registry.empty());
  registry.closeAll();  // empty: nothing
  delete a;
  delete b;
  delete c;
}

TEST(WindowRegistry, CloseAllClosesEveryWindow) {
  WindowRegistry registry;
  auto* a = new CDuiWnd("A");
  auto* b = new CDuiWnd("B");
  // Without this, closing would delete the windows and leave the pointers used below dangling.
  a->setAttribute(Qt::WA_DeleteOnClose, false);
  b->setAttribute(Qt::WA_DeleteOnClose, false);
  a->show();
  b->show();
  registry.add("a", a);
  registry.add("b", b);
  registry.closeAll();
  EXPECT_FALSE(a->isVisible());
  EXPECT_FALSE(b->isVisible());
  delete a;
  delete b;
}

}  // namespace
