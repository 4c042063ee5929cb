#pragma once
// The settings files' binary archive: the layout of the serialisation library
// version 17 as written on 32-bit Windows. Numbers are little-endian; texts,
// counts and versions are 4 bytes; each class's prefix (tracking byte 0 and
// its class version) comes once per archive, before the first object of the
// class. The client and the launcher share this codec.
#include <cstdint>
#include <set>
#include <map>
#include <string>
#include <string_view>

namespace settings {

// The archive types that carry a class prefix.
enum class ArchiveClass {
  OaConfig,
  UrlInfo,
  RectInfo,
  Account,
  AccountMap,
  UrlList,
  AccountList,
  QuickReplyMap,
  QuickReplyPair,
  DomainMap,          // domain -> list of Account
  DomainPair,
  DomainAccountMap,   // domain -> one Account (class versions 0 and 1 of AccountMap)
  DomainAccountPair,
};

inline constexpr uint16_t kArchiveLibraryVersion = 17;

class ArchiveWriter {
 public:
  ArchiveWriter();  // writes the 36-byte header
  void boolean(bool v);
  void i32(int32_t v);
  void u32(uint32_t v);
  void f64(double v);
  void text(std::string_view v);
  // The class prefix when it is the first object of the class.
  void prefix(ArchiveClass c, uint32_t version);
  [[nodiscard]] const std::string& bytes() const { return out_; }

 private:
  std::string out_;
  std::set<ArchiveClass> written_;
};

// Every read answers false once the archive ends or is malformed; the value
// argument is then unchanged, and so is every later read.
class ArchiveReader {
 public:
  // The bytes must outlive the reader.
  explicit ArchiveReader(std::string_view bytes);
  // Checks the header: signature, library version up to 17 (older builds of
  // the library wrote the same layout), sizes 4/4/4/8, byte order 1.
  [[nodiscard]] bool header();
  [[nodiscard]] bool boolean(bool& v);
  [[nodiscard]] bool i32(int32_t& v);
  [[nodiscard]] bool u32(uint32_t& v);
  [[nodiscard]] bool f64(double& v);
  [[nodiscard]] bool text(std::string& v);
  // Reads the prefix on the class's first object; afterwards gives the version read then.
  [[nodiscard]] bool prefix(ArchiveClass c, uint32_t& version);
  // A collection's element count and element version; the count must fit the bytes left.
  [[nodiscard]] bool collection(uint32_t& count);

 private:
  bool take(void* dst, size_t n);
  std::string_view in_;
  size_t pos_ = 0;
  bool failed_ = false;
  std::map<ArchiveClass, uint32_t> versions_;
};

}  // namespace settings
