/*
 * Keeps integer measurements (one plain value, one special value and two maps keyed by 64-bit ids)
 * and hands out copies under one mutex. Writers store by key, while readers take a count and then
 * fetch entries by position. Each call locks separately, so positions may shift between two calls
 * and a reader has to check every result.
 */
#include "confvideo/report.h"

#include <iterator>

namespace confvideo {

HResult CRoportInfor::NonDelegatingQueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kFail;
  // The cast selects the matching base, whose address can differ from that of the other interface.
  if (iid == kIidXReportPick) return give(static_cast<IXReportPick*>(this), out);
  if (iid == kIidXReportSet) return give(static_cast<IXReportSet*>(this), out);
  return CXObject::NonDelegatingQueryInterface(iid, out);
}

HResult CRoportInfor::GetValue(std::int32_t* value) {
  std::lock_guard guard(lock_);
  if (value != nullptr) *value = value_;
  return 0;
}

HResult CRoportInfor::Count(std::int32_t* count, int streamValues) {
  std::lock_guard guard(lock_);
  // Nonzero counts streams_, zero secondStreams_; special_ is in neither count.
  if (count != nullptr) *count = static_cast<std::int32_t>(streamValues ? streams_.size() : secondStreams_.size());
  return 0;
}

namespace {
// The caller must hold lock_. Entries come in ascending key order: with {5: 50, 9: 90}, index 1
// gives 9 and 90 with result 0, index 2 gives zeros with result 1.
HResult entryAt(const std::map<std::uint64_t, std::int32_t>& map, std::int32_t index, std::uint64_t* key,
                std::int32_t* value) {
  // A negative index reads the first entry.
  const std::size_t at = index < 0 ? 0 : static_cast<std::size_t>(index);
  std::uint64_t k = 0;
  std::int32_t v = 0;
  HResult result = 1;
  if (at < map.size()) {
    const auto it = std::next(map.begin(), static_cast<std::ptrdiff_t>(at));
    k = it->first;
    v = it->second;
    result = 0;
  }
  if (key != nullptr) *key = k;
  if (value != nullptr) *value = v;
  return result;
}
}  // namespace

HResult CRoportInfor::StreamEntry(std::int32_t index, std::uint64_t* key, std::int32_t* value) {
  std::lock_guard guard(lock_);
  // Only -1 means the special value; -2 falls through to the first entry.
  if (index == -1) {
    if (key != nullptr) *key = kSpecialKey;
    if (value != nullptr) *value = special_;
    return 0;
  }
  return entryAt(streams_, index, key, value);
}

HResult CRoportInfor::SecondStreamEntry(std::int32_t index, std::uint64_t* key, std::int32_t* value) {
  std::lock_guard guard(lock_);
  return entryAt(secondStreams_, index, key, value);
}

HResult CRoportInfor::SetValue(std::int32_t value) {
  std::lock_guard guard(lock_);
  value_ = value;
  return 0;
}

HResult CRoportInfor::SetStreamValue(std::uint64_t key, std::int32_t value) {
  std::lock_guard guard(lock_);
  if (key == kSpecialKey) {
    special_ = value;
  } else if (key == 0) {
    // Key 0 empties the map, ignores the value and leaves special_ alone.
    streams_.clear();
  } else {
    streams_[key] = value;
  }
  return 0;
}

HResult CRoportInfor::SetSecondStreamValue(std::uint64_t key, std::int32_t value) {
  std::lock_guard guard(lock_);
  // No key is special here: 0 and kSpecialKey become ordinary entries.
  secondStreams_[key] = value;
  return 0;
}

}  // namespace confvideo
