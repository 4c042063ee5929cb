#pragma once
// The growable byte buffer in which request and answer bodies cross between
// the client and the network kit. It has a length (the bytes it holds) and a
// position (where the next write goes and where a reader starts).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {

class AutoBuffer {
 public:
  AutoBuffer() = default;
  explicit AutoBuffer(std::string_view bytes) { write(bytes.data(), bytes.size()); }

  [[nodiscard]] const uint8_t* ptr() const { return bytes_.data(); }
  [[nodiscard]] uint8_t* ptr() { return bytes_.data(); }
  [[nodiscard]] size_t length() const { return bytes_.size(); }
  [[nodiscard]] size_t pos() const { return pos_; }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  // Makes the buffer at least `length` bytes long (new bytes are zero).
  void ensureLength(size_t length) {
    if (bytes_.size() < length) bytes_.resize(length);
  }
  // Room for `capacity` bytes without growing again (the length stays).
  void reserve(size_t capacity) { bytes_.reserve(capacity); }
  // Writes at the position, growing the buffer, and advances the position.
  void write(const void* data, size_t n) {
    const auto* from = static_cast<const uint8_t*>(data);
    const size_t over = std::min(n, bytes_.size() - std::min(pos_, bytes_.size()));
    ensureLength(pos_);
    std::copy(from, from + over, bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
    bytes_.insert(bytes_.end(), from + over, from + n);  // appended bytes are written once, not zeroed first
    pos_ += n;
  }
  // Moves the bytes out, leaving the buffer empty.
  [[nodiscard]] std::vector<uint8_t> take() {
    pos_ = 0;
    return std::exchange(bytes_, {});
  }
  void seek(size_t pos) { pos_ = pos; }
  // Empties the buffer; keeps its capacity.
  void reset() {
    bytes_.clear();
    pos_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace kit
