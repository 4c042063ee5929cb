// A bounded pool of media sample buffers: a caller waits for a free one, so
// audio can never grow memory without bound.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "confvideo/object.h"

namespace confvideo {

class SamplePool;

// A counted view of one pool buffer. It borrows the buffer and returns it to the pool in its
// destructor, so the pool must outlive every sample.
class PoolSample final : public CXObject, public IXMediaSample {
 public:
  PoolSample(SamplePool* pool, std::vector<std::uint8_t>* buffer) : pool_(pool), buffer_(buffer) {}
  ~PoolSample() override;
  HResult QueryInterface(const Guid& iid, void** out) override { return NonDelegatingQueryInterface(iid, out); }
  std::uint32_t AddRef() override { return NonDelegatingAddRef(); }
  std::uint32_t Release() override { return NonDelegatingRelease(); }
  HResult NonDelegatingQueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return kFail;
    if (iid == kIidXMediaSample) return give(static_cast<IXMediaSample*>(this), out);
    return CXObject::NonDelegatingQueryInterface(iid, out);
  }
  std::uint8_t* GetPointer() override { return buffer_->data(); }
  // This is the buffer's full capacity; GetActualDataLength() tells how much of it is filled.
  // After set(960, ...) on a 4096-byte buffer the two give 4096 and 960.
  std::int32_t GetSize() override { return static_cast<std::int32_t>(buffer_->size()); }
  std::int32_t GetActualDataLength() override { return length_; }
  void GetTime(std::int64_t* start, std::int64_t* stop) override {
    if (start != nullptr) *start = start_;
    if (stop != nullptr) *stop = stop_;
  }
  // Takes no lock, so fill in these values before another thread gets the sample.
  void set(std::int32_t length, std::int64_t start, std::int64_t stop) {
    length_ = length;
    start_ = start;
    stop_ = stop;
  }

 protected:
  IUnknownX* primary() override { return static_cast<IXMediaSample*>(this); }

 private:
  SamplePool* pool_;
  std::vector<std::uint8_t>* buffer_;
  std::int32_t length_ = 0;
  std::int64_t start_ = 0;
  std::int64_t stop_ = 0;
};

class SamplePool {
 public:
  SamplePool(int count, std::size_t size) : size_(size), buffers_(static_cast<std::size_t>(count)) {
    // These pointers stay valid because buffers_ is not resized after construction.
    for (auto& buffer : buffers_) free_.push_back(&buffer);
  }
  std::size_t bufferSize() const { return size_; }
  // Waits for a free buffer; the sample comes with one reference.
  PoolSample* take() {
    std::unique_lock guard(lock_);
    freed_.wait(guard, [&] { return !free_.empty(); });
    // The buffer returned last goes out first, so buffers that already have their memory are
    // reused before untouched ones.
    auto* buffer = free_.back();
    free_.pop_back();
    ++inUse_;
    guard.unlock();
    // Runs outside the lock, which is fine because the buffer has left free_ and belongs to this
    // caller. Only a buffer's first use allocates; later uses still contain the old bytes.
    if (buffer->size() != size_) buffer->resize(size_);
    auto* sample = new PoolSample(this, buffer);
    sample->NonDelegatingAddRef();
    return sample;
  }
  void give(std::vector<std::uint8_t>* buffer) {
    {
      std::lock_guard guard(lock_);
      free_.push_back(buffer);
      --inUse_;
    }
    // Wakes all because take() and drain() wait on the same condition: a single wake-up could go
    // to drain() while a caller of take() sleeps on beside a free buffer.
    freed_.notify_all();
  }
  // Samples still out must come back before the pool goes.
  void drain() {
    std::unique_lock guard(lock_);
    // Does not stop new calls to take(), so callers must have ended first.
    freed_.wait(guard, [&] { return inUse_ == 0; });
  }

 private:
  std::size_t size_;
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::vector<std::vector<std::uint8_t>*> free_;
  int inUse_ = 0;
  std::mutex lock_;
  std::condition_variable freed_;
};

// Stands after SamplePool because give() needs the complete class.
inline PoolSample::~PoolSample() { pool_->give(buffer_); }

}  // namespace confvideo
