/*
 * Turns one block's content into a record and one record back into content, holding no state
 * between calls. On the way out, the coder's stream is packed, or the raw content when that is no
 * larger. On the way in, the head is parsed, the body copied or decoded, and the result compared
 * with the record's check. CheckModel runs before decoding and picks the model pointer that
 * DecodeBlock is then given.
 */
#include "libvorn/frame_blocks.h"

#include <new>

#include "libvorn/builtin_model.h"

namespace vorn::frame {

vorn_status EncodeBlock(vorn_coder* coder, const vorn_settings& frameSettings, const vorn_settings& settings,
                        const vorn_model* model, std::span<const uint8_t> content, Bytes& record) {
  vorn_buffer stream{};
  const vorn_status status =
      vorn_encode_buffer(coder, &settings, model, content.data(), content.size(), &stream, nullptr);
  try {
    if (status == VORN_OK) {
      // A tie is stored too: 100 bytes that code to 100 go out raw, because ParseBlockHead refuses
      // a coded stream that is not shorter than its content. The empty span is what tells
      // PackBlock to store.
      const bool store = stream.size >= content.size();
      record = PackBlock(frameSettings, settings, content,
                         store ? std::span<const uint8_t>() : std::span<const uint8_t>(stream.data, stream.size));
    }
  } catch (const std::bad_alloc&) {
    // The stream is a plain C buffer with no destructor, so the exception path has to free it as
    // the normal path does.
    vorn_buffer_free(&stream);
    return VORN_OUT_OF_MEMORY;
  }
  vorn_buffer_free(&stream);
  return status;
}

vorn_status DecodeBlock(vorn_coder* coder, const Header& header, const vorn_model* model,
                        std::span<const uint8_t> record, Bytes& content) {
  content.clear();
  BlockHead head;
  size_t needed = 0;
  if (const vorn_status status = ParseBlockHead(record, header, head, &needed); status != VORN_OK) {
    // The record is already complete here, so a head that asks for more bytes can never get them
    // and counts as damage.
    return status == VORN_TRUNCATED_INPUT ? VORN_DAMAGED_INPUT : status;
  }
  // Equality also keeps the body length below from wrapping: a stored block of one byte has 10
  // bytes, less 5 of head and 4 of check.
  if (head.RecordSize != record.size()) return VORN_DAMAGED_INPUT;
  const std::span<const uint8_t> body = record.subspan(head.HeadSize, record.size() - head.HeadSize - CheckBytes);
  try {
    if (head.Kind == StoredBlock) {
      content.assign(body.begin(), body.end());
    } else {
      vorn_buffer restored{};
      vorn_stream_info info{};
      // One byte more than the record promises is enough to see a stream
      // that restores too much, without restoring all of it.
      const vorn_status status = vorn_decode_buffer(coder, &head.Settings, model, body.data(), body.size(),
                                                    size_t{head.ContentSize} + 1, &restored, &info);
      if (status == VORN_OK && info.bytes_in == body.size() && restored.size == head.ContentSize) {
        content.assign(restored.data, restored.data + restored.size);
      }
      vorn_buffer_free(&restored);
      // These three do not speak of the record's bytes, so they reach the caller unchanged; other
      // failures become damage below.
      if (status == VORN_OUT_OF_MEMORY || status == VORN_UNUSABLE_MODEL || status == VORN_INTERNAL_ERROR) {
        return status;
      }
      // A stream that ran past its record, stopped short of it, or restored
      // another length than the record says is damaged.
      if (status != VORN_OK || info.bytes_in != body.size() || content.size() != head.ContentSize) {
        content.clear();
        return VORN_DAMAGED_INPUT;
      }
    }
  } catch (const std::bad_alloc&) {
    return VORN_OUT_OF_MEMORY;
  }
  // The check is of the restored content, so one test serves stored and coded blocks alike and
  // catches a stream that decodes to the right length but the wrong bytes.
  if (GetLittle(&record[record.size() - CheckBytes], 4) != Check32(content)) {
    content.clear();
    return VORN_CHECKSUM_MISMATCH;
  }
  return VORN_OK;
}

vorn_status CheckModel(const Header& header, const vorn_model* given, uint64_t givenIdentity, const vorn_model** use) {
  *use = nullptr;
  if (!(header.Flags & FlagModel)) return VORN_OK;
  if (given != nullptr && givenIdentity == header.ModelIdentity) {
    *use = given;
    return VORN_OK;
  }
  // The library's own model is there for every reader, whatever it is given.
  if (header.ModelIdentity == builtin::Identity()) {
    *use = builtin::Model();
    return *use != nullptr ? VORN_OK : VORN_OUT_OF_MEMORY;
  }
  return given == nullptr ? VORN_MODEL_REQUIRED : VORN_WRONG_MODEL;
}

}  // namespace vorn::frame
