// Reads arbitrary bytes as frames through libvorn's C interface: the push
// decoder in pieces (sizes and thread count from the first byte), the
// content size from the ends, and the index with a range read. Beside not
// crashing: every status is one of the interface's, an output is never
// overrun, and the three readings agree: when the decoder takes the bytes
// whole, the ends give its length and a range read of everything its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vorn/vorn.h"

namespace {

struct File {
  const uint8_t* Data;
  size_t Size;
  static int Read(void* opaque, uint64_t offset, uint8_t* buffer, size_t size, size_t* got) {
    const auto& self = *static_cast<const File*>(opaque);
    VORN_FUZZ_CHECK(offset <= self.Size);
    *got = std::min<size_t>(size, self.Size - offset);
    if (*got != 0) std::memcpy(buffer, self.Data + offset, *got);
    return 0;
  }
};

int Append(void* opaque, const uint8_t* bytes, size_t count) {
  auto& out = *static_cast<std::vector<uint8_t>*>(opaque);
  VORN_FUZZ_CHECK(count != 0);
  out.insert(out.end(), bytes, bytes + count);
  return 0;
}

bool IsStatus(vorn_status status) { return status >= VORN_OK && status <= VORN_CHECKSUM_MISMATCH; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::fuzz::InputCursor cursor({data, size});
  const uint8_t shape = cursor.TakeByte();
  const int threads = 1 + (shape & 1);
  const size_t inPiece = 1 + (shape >> 1 & 7) * 97, outPiece = 1 + (shape >> 4) * 331;
  const std::span<const uint8_t> bytes = cursor.Remainder();

  vorn_frame_decoder* decoder = nullptr;
  VORN_FUZZ_CHECK(vorn_frame_decoder_create(nullptr, threads, &decoder) == VORN_OK);
  std::vector<uint8_t> content;
  size_t at = 0;
  vorn_status status = VORN_OK;
  int done = 0;
  for (;;) {
    const size_t take = std::min(bytes.size() - at, inPiece);
    vorn_input in{bytes.data() + at, take, 0};
    std::vector<uint8_t> room(outPiece + 1, 0xA5);
    vorn_output out{room.data(), outPiece, 0};
    status = vorn_frame_decode(decoder, &in, &out, at + take == bytes.size(), &done);
    VORN_FUZZ_CHECK(in.pos <= take && out.pos <= outPiece && room[outPiece] == 0xA5);
    content.insert(content.end(), room.begin(), room.begin() + static_cast<long>(out.pos));
    at += in.pos;
    if (status != VORN_OK || done) break;
    VORN_FUZZ_CHECK(in.pos != 0 || out.pos != 0 || at == bytes.size());
  }
  vorn_frame_decoder_free(decoder);
  VORN_FUZZ_CHECK(IsStatus(status) && status != VORN_BAD_ARGUMENT);

  uint64_t contentSize = 0;
  const vorn_status sized = vorn_frame_content_size(bytes.data(), bytes.size(), &contentSize);
  VORN_FUZZ_CHECK(IsStatus(sized) && sized != VORN_BAD_ARGUMENT);
  if (status == VORN_OK) VORN_FUZZ_CHECK(sized == VORN_OK && contentSize == content.size());

  File file{bytes.data(), bytes.size()};
  const vorn_seekable seekable{&File::Read, &file, bytes.size()};
  vorn_frame_index* index = nullptr;
  const vorn_status indexed = vorn_frame_index_create(&seekable, &index);
  VORN_FUZZ_CHECK(IsStatus(indexed) && indexed != VORN_BAD_ARGUMENT);
  VORN_FUZZ_CHECK((indexed == VORN_OK) == (sized == VORN_OK));
  if (indexed == VORN_OK) {
    const uint64_t total = vorn_frame_index_content_size(index);
    VORN_FUZZ_CHECK(total == contentSize);
    std::vector<uint8_t> range;
    const vorn_writer writer{&Append, &range};
    // At most a few blocks' worth, so that a frame claiming gigabytes costs
    // only the blocks that are there.
    const vorn_status read = vorn_frame_index_read(index, nullptr, threads, 0, std::min<uint64_t>(total, 1 << 20),
                                                   &writer);
    VORN_FUZZ_CHECK(IsStatus(read) && read != VORN_BAD_ARGUMENT);
    if (read == VORN_OK) VORN_FUZZ_CHECK(range.size() == std::min<uint64_t>(total, 1 << 20));
    if (status == VORN_OK) {
      VORN_FUZZ_CHECK(read == VORN_OK);
      VORN_FUZZ_CHECK(std::equal(range.begin(), range.end(), content.begin()));
    }
    vorn_frame_index_free(index);
  }
  return 0;
}
