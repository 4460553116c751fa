// A pretrained model as the model start uses it: the bytes of a model file
// (FORMAT.md), checked whole once and then only read. Where the bytes come
// from is the caller's business; nothing here touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vorn {

// Immutable once made, so one object may serve any number of streams, on
// any number of threads at once. A stream keeps a pointer to it from its
// first model start to its end: every restart builds from the same bytes.
class PretrainedModel {
 public:
  // Copies and checks the bytes of a model file: well-formed nested records
  // that end with the bytes, the root holding all 256 symbols, every record
  // its symbols once, values in range, no record deeper than the header
  // says, and the suffix properties the suffix links are rebuilt from.
  // Nothing when any check fails. Whether the model fits a block is decided
  // at each start, by the allocator.
  static std::optional<PretrainedModel> FromBytes(std::span<const uint8_t> bytes);

  // The depth of the deepest context, the file's first byte: a stream whose
  // model order is below it starts without the model.
  int Order() const { return FileBytes[0]; }
  std::span<const uint8_t> Bytes() const { return FileBytes; }

 private:
  explicit PretrainedModel(std::vector<uint8_t> bytes) : FileBytes(std::move(bytes)) {}
  std::vector<uint8_t> FileBytes;
};

// The most bytes a model file can have and still fit a block of
// `megabytes`. Built, every record takes more bytes of the block than it has
// in the file (a 12-byte unit for a 3-byte one-symbol record, 6 bytes of
// state array for each 2-byte entry of a larger one), so a larger file
// cannot fit, and is refused without being read or looked into.
constexpr uint64_t MaxModelFileBytes(int megabytes) { return static_cast<uint64_t>(megabytes) << 20; }

// The order that the bytes of a model file declare (their first byte),
// without checking anything else; nothing for no bytes. Enough to tell
// that a file is passed over by a stream of lower order.
inline std::optional<int> DeclaredModelOrder(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  return bytes[0];
}

}  // namespace vorn
