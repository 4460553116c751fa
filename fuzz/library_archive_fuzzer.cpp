// Walks arbitrary bytes as an archive through libvorn's C interface,
// restoring or skipping each member, with the reader's piece size and the
// writer's capacity taken from the input's length. Beside not crashing:
// every status is one of the interface's, a writer that refused is never
// called again, nothing passes the writer's capacity, and the streams'
// lengths add up within the input; a walk that ends well, every member
// restored, has accounted for every byte, since only the input's end right
// behind a member ends an archive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "vorn/vorn.h"

namespace {

struct Source {
  const uint8_t* Data;
  size_t Size, Next = 0, Piece;
  static int Read(void* opaque, uint8_t* buffer, size_t capacity, size_t* got) {
    auto& self = *static_cast<Source*>(opaque);
    *got = std::min({capacity, self.Piece, self.Size - self.Next});
    std::memcpy(buffer, self.Data + self.Next, *got);
    self.Next += *got;
    return 0;
  }
};

struct Sink {
  size_t Capacity, Taken = 0;
  bool Refused = false;
  static int Write(void* opaque, const uint8_t*, size_t count) {
    auto& self = *static_cast<Sink*>(opaque);
    VORN_FUZZ_CHECK(!self.Refused && count != 0);
    if (count > self.Capacity - self.Taken) {
      self.Refused = true;
      return 1;
    }
    self.Taken += count;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Source source{data, size, 0, 1 + size % 5000};
  const vorn_reader reader{&Source::Read, &source};
  vorn_archive_reader* walk = nullptr;
  VORN_FUZZ_CHECK(vorn_archive_reader_create(&reader, nullptr, &walk) == VORN_OK);
  uint64_t streamBytes = 0;
  uint64_t memberBytes = 0;  // headers, names and streams of the members restored
  bool everyMemberRestored = true;
  vorn_status status = VORN_OK;
  for (int member = 0; status == VORN_OK; ++member) {
    vorn_member_header header;
    int found = 0;
    status = vorn_archive_next_member(walk, &header, &found);
    if (status != VORN_OK || !found) break;
    VORN_FUZZ_CHECK(header.name_size >= 1 && header.name_size <= VORN_MAX_NAME_BYTES);
    VORN_FUZZ_CHECK(vorn_is_plain_name(header.name, header.name_size));
    if ((size + member) % 3 == 0) {
      everyMemberRestored = false;
      continue;  // passed over by the next call
    }
    Sink sink{(size * 7919 + member) % 3 == 0 ? size_t{1} << 20 : SIZE_MAX};
    const vorn_writer writer{&Sink::Write, &sink};
    vorn_stream_info info{};
    status = vorn_archive_decode_member(walk, &writer, nullptr, &info);
    VORN_FUZZ_CHECK(sink.Taken <= sink.Capacity && info.bytes_out == sink.Taken);
    VORN_FUZZ_CHECK(status != VORN_WRITE_FAILED || sink.Refused);
    streamBytes += info.bytes_in;
    memberBytes += 16 + header.name_size + info.bytes_in;
  }
  if (status == VORN_OK && everyMemberRestored) VORN_FUZZ_CHECK(memberBytes == size);
  VORN_FUZZ_CHECK(status >= VORN_OK && status <= VORN_INTERNAL_ERROR);
  VORN_FUZZ_CHECK(status != VORN_BAD_ARGUMENT && status != VORN_UNUSABLE_MODEL && status != VORN_READ_FAILED);
  VORN_FUZZ_CHECK(streamBytes <= size);
  vorn_archive_reader_free(walk);
  return 0;
}
