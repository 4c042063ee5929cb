/*
 * Passes progress up a tree: on update a node works out its percent from its value and total and
 * tells its parent only when that rose, until the root calls the delegate.
 */
#include "db/progress.h"

namespace db {

bool CProgressNode::raise() {
  const uint64_t value = getValue();
  // 64-bit sums: many children with large weights do not wrap.
  const uint32_t now = total_ == 0 || value >= total_ ? 100 : static_cast<uint32_t>(value * 100 / total_);
  if (now <= percent_) return false;
  percent_ = now;
  return true;
}

void CProgressNode::update() {
  if (raise() && parent_) parent_->update();
}

void CProgressNode::finish() {
  percent_ = 100;
  if (parent_) parent_->update();
}

void CProgressBranch::calcTotal() {
  total_ = 0;
  for (const uint32_t w : weights_) total_ += uint64_t{w} * 100;
}

std::shared_ptr<CProgressBranch> CProgressBranch::addBranch() {
  if (children_.size() >= weights_.size()) return nullptr;
  // The child keeps a plain pointer to this branch, so the branch must outlive the child's use.
  auto child = std::make_shared<CProgressBranch>(this);
  children_.push_back(child);
  return child;
}

std::shared_ptr<CProgressLeaf> CProgressBranch::addLeaf() {
  if (children_.size() >= weights_.size()) return nullptr;
  auto child = std::make_shared<CProgressLeaf>(this);
  children_.push_back(child);
  return child;
}

uint64_t CProgressBranch::getValue() const {
  uint64_t sum = 0;
  // Weights 1 and 3 give a total of 400; children at 100 and 50 percent give 100 + 150 = 250,
  // which raise turns into 62.
  for (size_t i = 0; i < children_.size(); ++i) sum += uint64_t{children_[i]->percent()} * weights_[i];
  return sum;
}

void CProgressRoot::update() {
  if (raise() && delegate_) delegate_->progress(static_cast<int32_t>(percent_));
}

void CProgressRoot::finish() {
  percent_ = 100;
  if (delegate_) delegate_->progress(100);
}

}  // namespace db
