// Reads arbitrary copy records through libvorn's C interface. The input
// gives a frame's reach, one stored block's literal bytes and the body of
// the copy record before it, and the target wraps them in a frame whose
// checks, index and content hash are all right, so that only the copies can
// be wrong. Its content hash is of the content a reader would make by
// applying every copy as it stands, which a reader that let a broken rule
// pass would find right. Beside not crashing: the push decoder and a range
// read restore the frame exactly when the copies keep every rule, checked
// here on their own, and then to that content.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include "fuzz/fuzz_support.h"
#include "vorn/vorn.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

struct Copy {
  uint64_t Gap, Length, Distance;
};

// The triples as a lax reader reads them: false when the body is not
// whole numbers, or they do not end where it does.
bool ReadTriples(std::span<const uint8_t> body, uint32_t count, std::vector<Copy>& copies) {
  size_t at = 0;
  const auto number = [&](uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10 && at < body.size(); ++i) {
      const uint8_t byte = body[at++];
      if (i == 9 && byte > 1) return false;
      value |= uint64_t{byte & 0x7Fu} << (7 * i);
      if (!(byte & 0x80)) return true;
    }
    return false;
  };
  for (uint32_t i = 0; i < count; ++i) {
    Copy copy{};
    if (!number(copy.Gap) || !number(copy.Length) || !number(copy.Distance)) return false;
    copies.push_back(copy);
  }
  return at == body.size();
}

struct File {
  const Bytes* Data;
  static int Read(void* opaque, uint64_t offset, uint8_t* buffer, size_t size, size_t* got) {
    const Bytes& data = *static_cast<const File*>(opaque)->Data;
    *got = offset >= data.size() ? 0 : std::min<size_t>(size, data.size() - offset);
    if (*got != 0) std::memcpy(buffer, data.data() + offset, *got);
    return 0;
  }
};

int Append(void* opaque, const uint8_t* bytes, size_t count) {
  static_cast<Bytes*>(opaque)->insert(static_cast<Bytes*>(opaque)->end(), bytes, bytes + count);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::fuzz::InputCursor cursor({data, size});
  const int reachLog = VORN_MIN_LONG_LOG + (cursor.TakeByte() & 1);
  const int threads = 1 + (cursor.TakeByte() & 1);
  const size_t literalSize = 1 + cursor.TakeByte() * 16u;  // below the block size
  const uint32_t count = cursor.TakeByte();
  const std::span<const uint8_t> body = cursor.Remainder();
  Bytes literals(literalSize);
  for (size_t i = 0; i < literalSize; ++i) literals[i] = static_cast<uint8_t>(i * 167 + 13 + (i >> 8));

  std::vector<Copy> copies;
  const bool whole = ReadTriples(body, count, copies);
  // The content as applied without rules, and whether the rules hold.
  Bytes content;
  std::vector<bool> copied;
  bool sound = whole && count != 0;
  size_t literal = 0;
  uint64_t copyBytes = 0;
  for (const Copy& copy : copies) {
    copyBytes += std::min<uint64_t>(copy.Length, 1 << 20);
    // Content past a few MB is not worth the time it takes to make.
    if (copy.Gap > literalSize || copy.Length > (1 << 20) || copyBytes > (4 << 20)) return 0;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(copy.Gap, literalSize - literal));
    sound = sound && copy.Gap <= literalSize - literal;
    content.insert(content.end(), literals.begin() + static_cast<long>(literal),
                   literals.begin() + static_cast<long>(literal + take));
    copied.insert(copied.end(), take, false);
    literal += take;
    const uint64_t at = content.size();
    sound = sound && copy.Length >= VORN_MIN_COPY && copy.Distance >= copy.Length &&
            copy.Distance <= (uint64_t{1} << reachLog) && copy.Distance <= at;
    for (uint64_t i = 0; sound && i < copy.Length; ++i) sound = !copied[at - copy.Distance + i];
    for (uint64_t i = 0; i < copy.Length; ++i) {
      const uint64_t here = content.size();
      content.push_back(copy.Distance != 0 && copy.Distance <= here ? content[here - copy.Distance] : 0);
      copied.push_back(true);
    }
  }
  content.insert(content.end(), literals.begin() + static_cast<long>(literal), literals.end());

  Bytes frame = {0xD7, 'V', 'R', 'F', 1, 0x10, 2, 3, 0, 12, static_cast<uint8_t>(reachLog)};
  Put(frame, XXH64(frame.data(), frame.size(), 0), 4);
  // One block (the literal bytes are fewer than its 4 KiB) with its copies.
  const size_t recordAt = frame.size();
  frame.push_back('C');
  Put(frame, body.size(), 4);
  Put(frame, count, 4);
  frame.insert(frame.end(), body.begin(), body.end());
  Put(frame, XXH64(body.data(), body.size(), 0), 4);
  frame.push_back('S');
  Put(frame, literalSize, 4);
  frame.insert(frame.end(), literals.begin(), literals.end());
  Put(frame, XXH64(literals.data(), literalSize, 0), 4);
  const size_t recordSize = frame.size() - recordAt;
  const size_t endAt = frame.size();
  frame.push_back('E');
  Put(frame, recordSize, 4);
  Put(frame, literalSize + copyBytes, 4);
  Put(frame, content.size(), 8);
  Put(frame, XXH64(content.data(), content.size(), 0), 8);
  Put(frame, 1, 4);
  Put(frame, frame.size() + 16, 8);
  Put(frame, XXH64(frame.data() + endAt, frame.size() - endAt, 0), 4);
  frame.insert(frame.end(), {'F', 'R', 'V', 0xD7});

  Bytes restored(content.size() + 1);
  size_t restoredSize = 0;
  const vorn_status status = vorn_frame_decompress(nullptr, threads, frame.data(), frame.size(), restored.data(),
                                                   restored.size(), &restoredSize);
  VORN_FUZZ_CHECK((status == VORN_OK) == sound);
  if (status == VORN_OK) {
    VORN_FUZZ_CHECK(restoredSize == content.size() && std::equal(content.begin(), content.end(), restored.begin()));
  } else {
    VORN_FUZZ_CHECK(status == VORN_DAMAGED_INPUT || status == VORN_CHECKSUM_MISMATCH);
  }

  File file{&frame};
  const vorn_seekable seekable{&File::Read, &file, frame.size()};
  vorn_frame_index* index = nullptr;
  if (vorn_frame_index_create(&seekable, &index) == VORN_OK) {
    Bytes range;
    const vorn_writer writer{&Append, &range};
    const uint64_t total = vorn_frame_index_content_size(index);
    const vorn_status read = vorn_frame_index_read(index, nullptr, threads, total / 3, total, &writer);
    vorn_frame_index_free(index);
    // The one block is read whatever the range, and all its copies checked.
    VORN_FUZZ_CHECK((read == VORN_OK) == sound);
    if (read == VORN_OK) VORN_FUZZ_CHECK(std::equal(range.begin(), range.end(), content.begin() + total / 3));
  } else {
    VORN_FUZZ_CHECK(!sound);
  }
  return 0;
}
