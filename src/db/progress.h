#pragma once
// The progress of a long job as one percentage: inner nodes (branches) weight
// their children, leaves count steps, and the root hands every rise of the
// overall percentage to a delegate.
//
// Threads: a tree is used by the one thread that runs its job; the delegate is
// called on that thread.
//
// Build: the owner of a branch adds one weight per child it will create, calls
// calcTotal, then creates the children in that order. A leaf's user sets its
// total to the number of steps, calls advance and update per step, and finish
// at the end (or when the phase is abandoned). A node's percent never falls.
#include <cstdint>
#include <memory>
#include <vector>

namespace db {

class IProgress {
 public:
  virtual ~IProgress() = default;
  virtual void finish() = 0;
  [[nodiscard]] virtual uint64_t getValue() const = 0;
  virtual void update() = 0;
};

class IProgressDelegate {
 public:
  virtual ~IProgressDelegate() = default;
  virtual void progress(int32_t percent) = 0;
};

// What branches and leaves share: the percentage and the way it rises.
class CProgressNode : public IProgress {
 public:
  // Percent from getValue / total (100 when total is 0), capped at 100; only a
  // rise is stored and passed up.
  void update() override;
  // 100, and the parent updates, also when this node was at 100 already.
  void finish() override;
  [[nodiscard]] uint32_t percent() const { return percent_; }

 protected:
  CProgressNode(IProgress* parent, uint64_t total) : total_(total), parent_(parent) {}
  // Stores the new percent when it rose; answers whether it did.
  bool raise();

  uint32_t percent_ = 0;
  uint64_t total_;
  IProgress* parent_;  // not owned; null for the root
};

class CProgressLeaf : public CProgressNode {
 public:
  explicit CProgressLeaf(IProgress* parent) : CProgressNode(parent, 100) {}
  void setTotal(uint64_t steps) { total_ = steps; }
  void advance() { ++value_; }
  [[nodiscard]] uint64_t getValue() const override { return value_; }

 private:
  uint64_t value_ = 0;
};

class CProgressBranch : public CProgressNode {
 public:
  explicit CProgressBranch(IProgress* parent) : CProgressNode(parent, 0) {}

  // Before the first child: one weight per child, in creation order.
  void addWeight(uint32_t weight) { weights_.push_back(weight); }
  // total = 100 x the sum of all weights.
  void calcTotal();
  // A new child, or empty once as many children exist as weights were added.
  std::shared_ptr<CProgressBranch> addBranch();
  std::shared_ptr<CProgressLeaf> addLeaf();

  // The children's percents times their weights, summed; children not yet
  // created count 0.
  [[nodiscard]] uint64_t getValue() const override;

 private:
  std::vector<std::shared_ptr<CProgressNode>> children_;
  std::vector<uint32_t> weights_;
};

class CProgressRoot : public CProgressBranch {
 public:
  explicit CProgressRoot(IProgressDelegate* delegate) : CProgressBranch(nullptr), delegate_(delegate) {}
  void update() override;
  void finish() override;

 private:
  IProgressDelegate* delegate_;  // not owned; may be null
};

}  // namespace db
