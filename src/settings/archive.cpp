/*
 * Encodes settings values into one growing byte string and decodes them again from a byte view.
 * Nothing in the bytes names a field, so a reader must ask for the same types in the same order as
 * they were written. The writer emits its header on construction, whereas the reader's header()
 * has to be called before the first value. Both sides remember which classes they have met,
 * because a class prefix stands only before the first object of its class.
 */
#include "settings/archive.h"

#include <bit>
#include <cstring>

namespace settings {
namespace {

static_assert(std::endian::native == std::endian::little, "the archive is little-endian, as is x86-64");
constexpr std::string_view kSignature = "serialization::archive";

}  // namespace

ArchiveWriter::ArchiveWriter() {
  u32(kSignature.size());
  out_ += kSignature;
  const uint16_t version = kArchiveLibraryVersion;
  out_.append(reinterpret_cast<const char*>(&version), 2);
  out_ += '\4';  // int
  out_ += '\4';  // long
  out_ += '\4';  // float
  out_ += '\x08';  // double
  i32(1);
}

void ArchiveWriter::boolean(bool v) { out_ += v ? '\1' : '\0'; }
void ArchiveWriter::i32(int32_t v) { out_.append(reinterpret_cast<const char*>(&v), 4); }
void ArchiveWriter::u32(uint32_t v) { out_.append(reinterpret_cast<const char*>(&v), 4); }
void ArchiveWriter::f64(double v) { out_.append(reinterpret_cast<const char*>(&v), 8); }

void ArchiveWriter::text(std::string_view v) {
  u32(static_cast<uint32_t>(v.size()));
  out_ += v;
}

void ArchiveWriter::prefix(ArchiveClass c, uint32_t version) {
  // insert reports whether the class is new, so a second object of the class adds no bytes and its
  // version argument is ignored.
  if (!written_.insert(c).second) return;
  boolean(false);  // not tracked
  u32(version);
}

ArchiveReader::ArchiveReader(std::string_view bytes) : in_(bytes) {}

bool ArchiveReader::take(void* dst, size_t n) {
  // pos_ never passes the end, so the subtraction cannot wrap, while pos_ + n could for a huge n.
  if (failed_ || in_.size() - pos_ < n) {
    failed_ = true;
    return false;
  }
  std::memcpy(dst, in_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool ArchiveReader::header() {
  uint32_t signatureSize = 0;
  std::string signature;
  uint16_t version = 0;
  unsigned char sizes[4] = {};
  int32_t byteOrder = 0;
  // The order matters: the length must equal 22 before the string is resized, so a damaged length
  // never decides an allocation.
  const bool ok = u32(signatureSize) && signatureSize == kSignature.size() &&
                  (signature.resize(signatureSize), take(signature.data(), signatureSize)) &&
                  signature == kSignature && take(&version, 2) && version <= kArchiveLibraryVersion &&
                  take(sizes, 4) && sizes[0] == 4 && sizes[1] == 4 && sizes[2] == 4 && sizes[3] == 8 &&
                  i32(byteOrder) && byteOrder == 1;
  if (!ok) failed_ = true;
  return ok;
}

bool ArchiveReader::boolean(bool& v) {
  unsigned char b;
  if (!take(&b, 1)) return false;
  // The comma expression marks the reader as failed and then returns false; a byte such as 2 means
  // the fields are out of step.
  if (b > 1) return failed_ = true, false;
  v = b != 0;
  return true;
}

bool ArchiveReader::i32(int32_t& v) { return take(&v, 4); }
bool ArchiveReader::u32(uint32_t& v) { return take(&v, 4); }
bool ArchiveReader::f64(double& v) { return take(&v, 8); }

bool ArchiveReader::text(std::string& v) {
  uint32_t n = 0;
  if (!u32(n)) return false;
  if (in_.size() - pos_ < n) return failed_ = true, false;
  v.assign(in_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool ArchiveReader::prefix(ArchiveClass c, uint32_t& version) {
  // Later objects consume no bytes here.
  if (const auto it = versions_.find(c); it != versions_.end()) {
    version = it->second;
    return !failed_;
  }
  bool tracked = false;
  uint32_t v = 0;
  if (!boolean(tracked) || !u32(v)) return false;
  versions_[c] = v;
  version = v;
  return true;
}

bool ArchiveReader::collection(uint32_t& count) {
  uint32_t n = 0, elementVersion = 0;
  if (!u32(n) || !u32(elementVersion)) return false;
  // Every element takes at least 4 bytes, so a larger count is malformed, not a reason to allocate.
  if (n > (in_.size() - pos_) / 4 + 1) return failed_ = true, false;
  count = n;
  return true;
}

}  // namespace settings
