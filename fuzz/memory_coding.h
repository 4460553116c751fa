// Coding whole texts in memory for the fuzz targets, with the checks every
// target makes of a stream on the way: buffers handed over in full, and
// where the decoder found the stream's end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "coder/byte_stream.h"
#include "fuzz/fuzz_support.h"
#include "model/stream_coder.h"

namespace vorn::fuzz {

// Appends the stream of `text` to `stream`; EncodeStream's status.
inline Status EncodeInMemory(Model& model, std::span<const uint8_t> text, int order, int method,
                             std::vector<uint8_t>& stream, const PretrainedModel* pretrained = nullptr) {
  ByteReader source(text);
  ByteWriter archive(stream);
  const Status status = EncodeStream(model, archive, source, order, method, pretrained, {});
  VORN_FUZZ_CHECK(archive.Flush());
  return status;
}

struct DecodedStream {
  Status Result = Status::Ok;
  std::vector<uint8_t> Bytes;
  bool WentPastEnd = false;
  uint64_t BytesRead = 0;
};

inline DecodedStream DecodeInMemory(Model& model, std::span<const uint8_t> stream, int order, int method,
                                    const PretrainedModel* pretrained = nullptr) {
  DecodedStream decoded;
  ByteReader archive(stream);
  {
    ByteWriter output(decoded.Bytes);
    decoded.Result = DecodeStream(model, output, archive, order, method, pretrained, {});
    VORN_FUZZ_CHECK(output.Flush());
  }
  decoded.WentPastEnd = archive.WentPastEnd();
  decoded.BytesRead = archive.Position();
  return decoded;
}

inline bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vorn::fuzz
