/*
 * Checks how progress nodes turn steps into whole percentages and pass them to a delegate. Weights
 * are added first, calcTotal then fixes their sum, and addBranch or addLeaf hands the weights out
 * in the order they were added. An update or finish of a child travels up to the root, which calls
 * the delegate only when its own rounded-down percentage has risen. The recorded lists therefore
 * show the values and also that none was repeated.
 */
#include <gtest/gtest.h>

#include <vector>

#include "db/progress.h"

namespace {
using namespace db;

class Recorder : public IProgressDelegate {
 public:
  void progress(int32_t percent) override { reports.push_back(percent); }
  std::vector<int32_t> reports;
};

TEST(Progress, EqualWeightsReportThirds) {
  Recorder delegate;
  CProgressRoot root(&delegate);
  for (int i = 0; i < 3; ++i) root.addWeight(100);
  root.calcTotal();
  auto a = root.addBranch();
  auto b = root.addLeaf();
  auto c = root.addLeaf();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(root.addLeaf(), nullptr);  // no weight left
  EXPECT_EQ(root.addBranch(), nullptr);
  a->finish();
  b->finish();
  c->finish();
  EXPECT_EQ(delegate.reports, (std::vector<int32_t>{33, 66, 100}));
}

TEST(Progress, LeafStepsRiseInProportionToItsWeight) {
  Recorder delegate;
  CProgressRoot root(&delegate);
  root.addWeight(1);
  root.addWeight(3);
  root.calcTotal();
  auto first = root.addLeaf();
  auto second = root.addLeaf();
  second->setTotal(4);
  std::vector<uint32_t> leafPercents;
  for (int i = 0; i < 4; ++i) {
    second->advance();
    second->update();
    leafPercents.push_back(second->percent());
  }
  EXPECT_EQ(leafPercents, (std::vector<uint32_t>{25, 50, 75, 100}));
  // The leaf holds 3 of 4 parts, so its 25 percent is 18.75 of the root, reported as 18.
  EXPECT_EQ(delegate.reports, (std::vector<int32_t>{18, 37, 56, 75}));
  second->update();  // no progress: nothing reported
  second->advance();  // above its total
  second->update();
  EXPECT_EQ(second->percent(), 100u);
  first->finish();
  EXPECT_EQ(delegate.reports.back(), 100);
  EXPECT_EQ(delegate.reports.size(), 5u);
}

TEST(Progress, ZeroTotalsGiveHundred) {
  Recorder delegate;
  CProgressRoot root(&delegate);
  // No weight was added, so the total is 0; that counts as complete instead of dividing by zero.
  root.calcTotal();
  root.update();
  EXPECT_EQ(delegate.reports, (std::vector<int32_t>{100}));

  CProgressRoot quiet(nullptr);  // no delegate: nothing to call
  quiet.addWeight(1);
  quiet.calcTotal();
  auto leaf = quiet.addLeaf();
  leaf->setTotal(0);
  leaf->update();
  EXPECT_EQ(leaf->percent(), 100u);
  EXPECT_EQ(quiet.percent(), 100u);
}

TEST(Progress, LargeWeightsSumInSixtyFourBits) {
  Recorder delegate;
  CProgressRoot root(&delegate);
  // The sum is 16000000000, past the 4294967295 that 32 bits hold; a wrapped sum would not give
  // quarters.
  for (int i = 0; i < 4; ++i) root.addWeight(4000000000u);
  root.calcTotal();
  std::vector<std::shared_ptr<CProgressBranch>> branches;
  for (int i = 0; i < 4; ++i) branches.push_back(root.addBranch());
  branches[0]->finish();
  branches[1]->finish();
  EXPECT_EQ(delegate.reports, (std::vector<int32_t>{25, 50}));
}

TEST(Progress, FinishOfAnInnerNodeUpdatesItsParentWhichReportsOnlyARise) {
  Recorder delegate;
  CProgressRoot root(&delegate);
  root.addWeight(1);
  root.addWeight(1);
  root.calcTotal();
  auto branch = root.addBranch();
  branch->addWeight(1);
  branch->calcTotal();
  auto leaf = branch->addLeaf();
  leaf->finish();
  EXPECT_EQ(delegate.reports, (std::vector<int32_t>{50}));
  branch->finish();  // already at 100: the root is asked again, but has not risen
  EXPECT_EQ(delegate.reports, (std::vector<int32_t>{50}));
  // finish takes the root to 100 though its second weight was never given to a child.
  root.finish();
  EXPECT_EQ(delegate.reports, (std::vector<int32_t>{50, 100}));
}

}  // namespace
