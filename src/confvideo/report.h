// The report object through which measurements reach host windows.
#pragma once

#include <map>
#include <mutex>

#include "confvideo/object.h"

namespace confvideo {

// One object serves both sides: writers hold IXReportSet, readers IXReportPick, and they meet in
// the members below.
class CRoportInfor final : public CXObject, public IXReportPick, public IXReportSet {
 public:
  // Both interfaces share the object's count.
  HResult QueryInterface(const Guid& iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
  std::uint32_t AddRef() override { return NonDelegatingAddRef(); }
  std::uint32_t Release() override { return NonDelegatingRelease(); }
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override;

  HResult GetValue(std::int32_t* value) override;
  HResult Count(std::int32_t* count, int streamValues) override;
  HResult StreamEntry(std::int32_t index, std::uint64_t* key, std::int32_t* value) override;
  HResult SecondStreamEntry(std::int32_t index, std::uint64_t* key, std::int32_t* value) override;

  HResult SetValue(std::int32_t value) override;
  HResult SetStreamValue(std::uint64_t key, std::int32_t value) override;
  HResult SetSecondStreamValue(std::uint64_t key, std::int32_t value) override;

  // The special value, reached with the key (-1, -1).
  static constexpr std::uint64_t kSpecialKey = ~std::uint64_t{0};

 protected:
  // The path through IXReportPick is fixed, so the object shows the same IUnknownX pointer each
  // time.
  IUnknownX* primary() override { return static_cast<IXReportPick*>(this); }

 private:
  // Guards the four members below; every method that reads or writes them takes it for the whole
  // call.
  std::mutex lock_;
  std::int32_t value_ = 0;
  std::int32_t special_ = 0;
  // Never holds key 0 or kSpecialKey, since SetStreamValue gives both another meaning.
  std::map<std::uint64_t, std::int32_t> streams_;
  // May hold any key, those two included.
  std::map<std::uint64_t, std::int32_t> secondStreams_;
};

}  // namespace confvideo
