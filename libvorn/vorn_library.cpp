// The C interface over the engine: statuses, versions, settings, models,
// coders, bare streams over callbacks and between buffers, and DOS times.
// Every stream goes through RunStream, which the archive calls share.
#include "libvorn/library_streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "model/stream_coder.h"
#include "platform/dos_date_time.h"

namespace vorn {

// Links the caller's writer and progress to the stream being coded. A writer
// that refuses bytes (through the byte writer's failure) or a progress
// callback that asks to stop ends the input, so the engine stops at its next
// symbol, and from then on no byte reaches the caller.
struct StreamLink {
  const vorn_writer* Output = nullptr;
  const vorn_progress* Progress = nullptr;
  ByteReader* Input = nullptr;
  const ByteWriter* Writer = nullptr;
  Direction Way = Direction::Encode;
  uint64_t InputStart = 0;
  uint64_t Accepted = 0;  // bytes the caller's writer took
  bool WriteFailed = false;
  bool Cancelled = false;
  bool Discarding = false;  // the stream did not start: nothing is written
};

namespace {

// ---- The engine's side of the caller's callbacks ------------------------------

bool WriteToCaller(void* context, const uint8_t* bytes, size_t count) {
  auto& link = *static_cast<StreamLink*>(context);
  if (link.WriteFailed || link.Cancelled) return false;
  if (link.Discarding) return true;
  if (link.Output != nullptr && link.Output->write(link.Output->opaque, bytes, count) != 0) {
    link.WriteFailed = true;
    return false;
  }
  link.Accepted += count;
  return true;
}

// False when the caller asked to stop.
bool Report(StreamLink& link, uint64_t inputOffset, uint64_t outputOffset) {
  if (link.Progress == nullptr || link.Progress->report == nullptr || link.Cancelled) return !link.Cancelled;
  if (link.Progress->report(link.Progress->opaque, inputOffset - link.InputStart, outputOffset) == 0) return true;
  link.Cancelled = true;
  return false;
}

// The engine's own reports, between two symbols.
void ReportToCaller(void* context, uint64_t plainOffset, uint64_t archiveOffset, uint32_t) {
  auto& link = *static_cast<StreamLink*>(context);
  const bool encoding = link.Way == Direction::Encode;
  if (!Report(link, encoding ? plainOffset : archiveOffset, encoding ? archiveOffset : plainOffset)) {
    link.Input->EndHere();
  }
}

// Before each piece of input: the engine reports only every few hundred
// thousand escapes, which a small or well-predicted input may never reach.
bool ReadFromCaller(void* context, uint8_t* buffer, size_t capacity, size_t& got) {
  auto& caller = *static_cast<CallerSource*>(context);
  got = 0;
  if (StreamLink* link = caller.Link) {
    if (link->Cancelled || link->WriteFailed) return true;  // ends the input
    if (link->Writer != nullptr && !Report(*link, link->Input->Position(), link->Writer->Position())) return true;
  }
  return caller.Reader.read(caller.Reader.opaque, buffer, capacity, &got) == 0;
}

// The caller's model as the engine takes it, shared and never copied. One
// deeper than the stream's order is passed over whatever its size: the
// stream is coded as without a model. Of the rest, one of more bytes than
// the block is refused without being built (it cannot fit), and whether
// any other fits is decided by the allocator at the stream's start.
std::optional<const PretrainedModel*> PretrainedFor(const vorn_model* model, const vorn_settings& settings) {
  if (model == nullptr || model->Pretrained.Order() > settings.order) return nullptr;
  if (model->Pretrained.Bytes().size() > MaxModelFileBytes(settings.memory_mb)) return std::nullopt;
  return &model->Pretrained;
}

// ---- Buffers ------------------------------------------------------------------

struct BufferOutput {
  vorn_buffer* Buffer;
  size_t Limit;  // bytes that may still be appended; SIZE_MAX for no limit
  bool OutOfMemory = false;
  bool Full = false;  // the limit refused bytes
};

int AppendToBuffer(void* opaque, const uint8_t* bytes, size_t count) {
  auto& output = *static_cast<BufferOutput*>(opaque);
  vorn_buffer& buffer = *output.Buffer;
  const size_t taken = std::min(count, output.Limit);
  if (taken > buffer.capacity - buffer.size) {
    size_t capacity = std::max<size_t>(buffer.capacity, 4096);
    while (capacity - buffer.size < taken) {
      if (capacity > SIZE_MAX / 2) {
        output.OutOfMemory = true;
        return 1;
      }
      capacity *= 2;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer.data, capacity));
    if (grown == nullptr) {
      output.OutOfMemory = true;
      return 1;
    }
    buffer.data = grown;
    buffer.capacity = capacity;
  }
  if (taken != 0) std::memcpy(buffer.data + buffer.size, bytes, taken);
  buffer.size += taken;
  output.Limit -= taken;
  if (taken == count) return 0;
  output.Full = true;
  return 1;
}

bool IsValidBuffer(const vorn_buffer* buffer) {
  return buffer != nullptr && buffer->size <= buffer->capacity && (buffer->data != nullptr || buffer->capacity == 0);
}

// A stream call, whose info is filled in on every return.
template <typename Call>
vorn_status GuardedStream(vorn_stream_info* info, Call call) {
  if (info != nullptr) *info = vorn_stream_info{};
  return Guarded(call);
}

vorn_status CodeBuffer(Direction direction, vorn_coder* coder, const vorn_settings* settings,
                       const vorn_model* model, const void* input, size_t inputSize, size_t outputLimit,
                       vorn_buffer* output, vorn_stream_info* info) {
  if (settings == nullptr || (input == nullptr && inputSize != 0) || !IsValidBuffer(output)) return VORN_BAD_ARGUMENT;
  if (!IsValidSettings(*settings)) return VORN_BAD_ARGUMENT;
  CoderInUse engine(coder);
  Model* working = engine.Get();
  if (working == nullptr) return VORN_OUT_OF_MEMORY;
  BufferOutput sink{output, outputLimit == 0 ? SIZE_MAX : outputLimit};
  const vorn_writer writer{&AppendToBuffer, &sink};
  ByteReader reader(std::span<const uint8_t>(static_cast<const uint8_t*>(input), inputSize));
  const size_t startSize = output->size;
  const vorn_status status = RunStream(direction, *working, *settings, model, reader, nullptr, &writer, nullptr, {}, info);
  // The piece that filled the limit was refused as a whole by the writer's
  // side, yet its first bytes were appended: they count.
  if (info != nullptr) info->bytes_out = output->size - startSize;
  // The buffer's own refusals are told apart from a writer's.
  if (status != VORN_WRITE_FAILED) return status;
  if (sink.OutOfMemory) return VORN_OUT_OF_MEMORY;
  return sink.Full ? VORN_OUTPUT_FULL : status;
}

vorn_status CodeCallbacks(Direction direction, vorn_coder* coder, const vorn_settings* settings,
                          const vorn_model* model, const vorn_reader* source, const vorn_writer* output,
                          const vorn_progress* progress, vorn_stream_info* info) {
  if (settings == nullptr || source == nullptr || source->read == nullptr || output == nullptr ||
      output->write == nullptr || !IsValidSettings(*settings)) {
    return VORN_BAD_ARGUMENT;
  }
  CoderInUse engine(coder);
  Model* working = engine.Get();
  if (working == nullptr) return VORN_OUT_OF_MEMORY;
  CallerSource caller(*source);
  ByteReader reader(caller.Source);
  return RunStream(direction, *working, *settings, model, reader, &caller, output, progress, {}, info);
}

}  // namespace

bool IsValidSettings(const vorn_settings& settings) {
  return settings.order >= VORN_MIN_ORDER && settings.order <= VORN_MAX_ORDER &&
         settings.memory_mb >= VORN_MIN_MEMORY_MB && settings.memory_mb <= VORN_MAX_MEMORY_MB &&
         settings.method >= 0 && settings.method <= VORN_MAX_METHOD;
}

Model* CoderInUse::Get() {
  if (Given != nullptr) return &Given->Engine;
  if (!Own) Own.reset(new (std::nothrow) vorn_coder);
  return Own ? &Own->Engine : nullptr;
}

CallerSource::CallerSource(const vorn_reader& reader) : Reader(reader), Source{&ReadFromCaller, this} {}

vorn_status RunStream(Direction direction, Model& model, const vorn_settings& settings, const vorn_model* pretrained,
                      ByteReader& input, CallerSource* caller, const vorn_writer* output,
                      const vorn_progress* progress, std::span<const uint8_t> prefix, vorn_stream_info* info) {
  if (!model.Memory.ReserveBlock(static_cast<uint32_t>(settings.memory_mb))) return VORN_OUT_OF_MEMORY;
  const std::optional<const PretrainedModel*> start = PretrainedFor(pretrained, settings);
  if (!start) return VORN_UNUSABLE_MODEL;

  StreamLink link;
  link.Output = output;
  link.Progress = progress;
  link.Input = &input;
  link.Way = direction;
  link.InputStart = input.Position();
  const ProgressSink sink{&ReportToCaller, &link};
  Status coded;
  {
    ByteWriter writer(ByteSink{&WriteToCaller, &link});
    writer.EndInputOnFailure(input);
    link.Writer = &writer;
    if (caller != nullptr) caller->Link = &link;
    writer.Write(prefix.data(), prefix.size());
    coded = direction == Direction::Encode
                ? EncodeStream(model, writer, input, settings.order, settings.method, *start, sink)
                : DecodeStream(model, writer, input, settings.order, settings.method, *start, sink);
    // A model that does not fit is found at the stream's first start,
    // before the first byte is coded, while everything written is still in
    // the writer's buffer. (A later start builds the same bytes in the same
    // freshly laid out block, so it cannot be refused where the first one
    // was not.)
    if (coded == Status::BadModelFile) link.Discarding = true;
    (void)writer.Flush();
    link.Writer = nullptr;
    if (caller != nullptr) caller->Link = nullptr;
  }
  if (info != nullptr) *info = {input.Position() - link.InputStart, link.Accepted};
  if (coded == Status::BadModelFile) return VORN_UNUSABLE_MODEL;
  // The encoder gave up on an interval of no width.
  if (coded != Status::Ok) return VORN_INTERNAL_ERROR;
  if (link.Cancelled) return VORN_CANCELLED;
  // A failed read ends the input and the stream is then closed, so a writer
  // that refuses those last bytes is the second failure, not the first. (A
  // refusal ends the input in turn, so no read can fail after it.)
  if (input.HasError()) return VORN_READ_FAILED;
  if (link.WriteFailed) return VORN_WRITE_FAILED;
  if (direction == Direction::Decode && input.WentPastEnd()) return VORN_TRUNCATED_INPUT;
  return VORN_OK;
}

}  // namespace vorn

using namespace vorn;

extern "C" {

const char* vorn_status_string(vorn_status status) {
  switch (status) {
    case VORN_OK: return "ok";
    case VORN_DAMAGED_INPUT: return "damaged input";
    case VORN_TRUNCATED_INPUT: return "input cut short";
    case VORN_OUT_OF_MEMORY: return "out of memory";
    case VORN_WRITE_FAILED: return "write failed";
    case VORN_READ_FAILED: return "read failed";
    case VORN_UNUSABLE_MODEL: return "unusable model";
    case VORN_BAD_ARGUMENT: return "bad argument";
    case VORN_CANCELLED: return "cancelled";
    case VORN_INTERNAL_ERROR: return "internal error";
    case VORN_OUTPUT_FULL: return "the output limit was reached";
    case VORN_UNKNOWN_VERSION: return "frame of an unknown version";
    case VORN_UNKNOWN_FEATURE: return "frame uses a feature this version does not know";
    case VORN_MODEL_REQUIRED: return "frame needs a model";
    case VORN_WRONG_MODEL: return "frame was made with another model";
    case VORN_CHECKSUM_MISMATCH: return "checksum mismatch";
  }
  return "unknown status";
}

const char* vorn_version_string(void) { return VORN_VERSION_STRING; }

vorn_settings vorn_default_settings(void) {
  return vorn_settings{VORN_DEFAULT_ORDER, VORN_DEFAULT_MEMORY_MB, VORN_METHOD_RESTART};
}

vorn_settings vorn_clamp_settings(vorn_settings settings) {
  settings.order = std::clamp(settings.order, VORN_MIN_ORDER, VORN_MAX_ORDER);
  settings.memory_mb = std::clamp(settings.memory_mb, VORN_MIN_MEMORY_MB, VORN_MAX_MEMORY_MB);
  settings.method = std::clamp(settings.method, 0, VORN_MAX_METHOD);
  return settings;
}

vorn_status vorn_model_from_bytes(const void* bytes, size_t size, vorn_model** model) {
  if (model == nullptr) return VORN_BAD_ARGUMENT;
  *model = nullptr;
  if (bytes == nullptr && size != 0) return VORN_BAD_ARGUMENT;
  return Guarded([&] {
    std::optional<PretrainedModel> checked =
        PretrainedModel::FromBytes(std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size));
    if (!checked) return VORN_UNUSABLE_MODEL;
    *model = new vorn_model{std::move(*checked)};
    return VORN_OK;
  });
}

void vorn_model_free(vorn_model* model) { delete model; }

int vorn_model_order(const vorn_model* model) { return model == nullptr ? -1 : model->Pretrained.Order(); }

vorn_status vorn_coder_create(vorn_coder** coder) {
  if (coder == nullptr) return VORN_BAD_ARGUMENT;
  *coder = new (std::nothrow) vorn_coder;
  return *coder != nullptr ? VORN_OK : VORN_OUT_OF_MEMORY;
}

void vorn_coder_free(vorn_coder* coder) { delete coder; }

vorn_status vorn_encode(vorn_coder* coder, const vorn_settings* settings, const vorn_model* model,
                        const vorn_reader* source, const vorn_writer* output, const vorn_progress* progress,
                        vorn_stream_info* info) {
  return GuardedStream(info, [&] {
    return CodeCallbacks(Direction::Encode, coder, settings, model, source, output, progress, info);
  });
}

vorn_status vorn_decode(vorn_coder* coder, const vorn_settings* settings, const vorn_model* model,
                        const vorn_reader* source, const vorn_writer* output, const vorn_progress* progress,
                        vorn_stream_info* info) {
  return GuardedStream(info, [&] {
    return CodeCallbacks(Direction::Decode, coder, settings, model, source, output, progress, info);
  });
}

void vorn_buffer_free(vorn_buffer* buffer) {
  if (buffer == nullptr) return;
  std::free(buffer->data);
  *buffer = vorn_buffer{};
}

vorn_status vorn_encode_buffer(vorn_coder* coder, const vorn_settings* settings, const vorn_model* model,
                               const void* input, size_t input_size, vorn_buffer* output, vorn_stream_info* info) {
  return GuardedStream(info, [&] {
    return CodeBuffer(Direction::Encode, coder, settings, model, input, input_size, 0, output, info);
  });
}

vorn_status vorn_decode_buffer(vorn_coder* coder, const vorn_settings* settings, const vorn_model* model,
                               const void* input, size_t input_size, size_t output_limit, vorn_buffer* output,
                               vorn_stream_info* info) {
  return GuardedStream(info, [&] {
    return CodeBuffer(Direction::Decode, coder, settings, model, input, input_size, output_limit, output, info);
  });
}

void vorn_unix_to_dos_time(int64_t unix_seconds, uint16_t* dos_time, uint16_t* dos_date) {
  const DosDateTime words = ToDosDateTime(unix_seconds);
  if (dos_time != nullptr) *dos_time = words.Time;
  if (dos_date != nullptr) *dos_date = words.Date;
}

vorn_status vorn_dos_to_unix_time(uint16_t dos_time, uint16_t dos_date, int64_t* unix_seconds) {
  if (unix_seconds == nullptr) return VORN_BAD_ARGUMENT;
  const std::optional<int64_t> seconds = FromDosDateTime({dos_time, dos_date});
  if (!seconds) return VORN_BAD_ARGUMENT;
  *unix_seconds = *seconds;
  return VORN_OK;
}

}  // extern "C"
