// Writing frames: the options, the push encoder and the one-shot
// call over it. Blocks are cut every block size bytes of input, whatever
// the pieces the input comes in, and coded on the pool's threads; their
// records leave in input order, so the frame is the same for any thread
// count.
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <system_error>

#include "libvorn/block_pool.h"
#include "libvorn/builtin_model.h"
#include "libvorn/frame_blocks.h"
#include "libvorn/frame_format.h"
#include "libvorn/level_policy.h"
#include "libvorn/library_streams.h"

namespace vorn {

namespace {

bool IsValidOptions(const vorn_frame_options& options) {
  return IsValidSettings(options.settings) &&
         (options.block_log == 0 ||
          (options.block_log >= VORN_MIN_BLOCK_LOG && options.block_log <= VORN_MAX_BLOCK_LOG)) &&
         options.threads >= 0 && options.threads <= 1024 && options.mtime_nanoseconds < 1'000'000'000 &&
         (options.name_size == 0 || vorn_is_plain_name(options.name, options.name_size));
}

frame::Header HeaderFor(const vorn_frame_options& options) {
  frame::Header header;
  header.Settings = options.settings;
  header.BlockLog = options.block_log != 0 ? options.block_log : vorn_default_block_log(&options.settings);
  if (options.model != nullptr) {
    header.Flags |= frame::FlagModel;
    header.ModelIdentity = vorn_model_identity(options.model);
  }
  if (options.has_mtime) {
    header.Flags |= frame::FlagTime;
    header.Seconds = options.mtime_seconds;
    header.Nanoseconds = options.mtime_nanoseconds;
  }
  if (options.name_size != 0) {
    header.Flags |= frame::FlagName;
    header.Name.assign(options.name, options.name + options.name_size);
  }
  if (options.read_only) header.Flags |= frame::FlagReadOnly;
  return header;
}

struct EncodeJob : BlockPool::Job {
  frame::Bytes Content;
  frame::Bytes Record;
  vorn_status Status = VORN_OK;
  bool UsedBuiltin = false;
};

}  // namespace

}  // namespace vorn

using namespace vorn;

struct vorn_frame_encoder {
  std::unique_ptr<BlockPool> Pool;
  frame::Header Header;
  const vorn_model* Model = nullptr;
  frame::Bytes Pending;  // bytes of the frame waiting for room in the output
  size_t PendingAt = 0;
  frame::Bytes Current;  // the block being filled
  std::deque<std::shared_ptr<EncodeJob>> InFlight;
  XXH64_state_t* Content = nullptr;
  frame::End End;
  bool Started = false, EndQueued = false;
  // The header waits for the first block's record: a frame of one small
  // block records the built-in model when that block was coded with it.
  bool HeaderWritten = false;
  bool MayUseBuiltin = false;
  // Every block at the header's settings: the caller asked for them.
  bool Exact = false;
  size_t Submitted = 0;
  vorn_status Failed = VORN_OK;

  ~vorn_frame_encoder() { XXH64_freeState(Content); }

  vorn_status Begin(const vorn_frame_options& options);
  vorn_status Code(vorn_input& input, vorn_output& output, bool end, int* done);

 private:
  void Submit(bool last);
  void WriteHeader(bool builtinModel);
  bool TakeFinished(bool wait);
};

vorn_status vorn_frame_encoder::Begin(const vorn_frame_options& options) {
  if (!IsValidOptions(options)) return VORN_BAD_ARGUMENT;
  if (options.model != nullptr &&
      options.model->Pretrained.Bytes().size() > MaxModelFileBytes(options.settings.memory_mb)) {
    return VORN_UNUSABLE_MODEL;
  }
  // Blocks of a frame left unfinished are waited for on the pool that runs
  // them, before that pool may be replaced.
  for (const std::shared_ptr<EncodeJob>& job : InFlight) Pool->Wait(*job);
  InFlight.clear();
  const int threads = ThreadsToUse(options.threads);
  if (!Pool || Pool->Threads() != threads) {
    Pool.reset();
    Pool = std::make_unique<BlockPool>(threads, options.coder);
  }
  Pool->SetCallerCoder(options.coder);
  if (Content == nullptr && (Content = XXH64_createState()) == nullptr) return VORN_OUT_OF_MEMORY;
  XXH64_reset(Content, 0);
  Header = HeaderFor(options);
  Model = options.model;
  Pending.clear();
  PendingAt = 0;
  Current.clear();
  End = frame::End{};
  HeaderWritten = false;
  Exact = options.exact_settings != 0;
  MayUseBuiltin = !Exact && options.model == nullptr && level::TriesBuiltinModel(options.settings);
  Submitted = 0;
  Started = true;
  EndQueued = false;
  Failed = VORN_OK;
  return VORN_OK;
}

void vorn_frame_encoder::WriteHeader(bool builtinModel) {
  if (builtinModel) {
    Header.Flags |= frame::FlagModel;
    Header.ModelIdentity = builtin::Identity();
  }
  Pending = frame::PackHeader(Header);
  PendingAt = 0;
  Header.Size = Pending.size();
  End.FrameSize = Header.Size;
  HeaderWritten = true;
}

void vorn_frame_encoder::Submit(bool last) {
  // Only a block short of the block size is surely the last however the
  // input was cut into pieces, so only such a one may choose the model.
  const vorn_model* builtinModel = MayUseBuiltin && last && Submitted == 0 && Current.size() < Header.BlockBytes() &&
                                           Current.size() <= level::BuiltinModelBytes
                                       ? builtin::Model()
                                       : nullptr;
  ++Submitted;
  auto job = std::make_shared<EncodeJob>();
  job->Content.swap(Current);
  Current.reserve(std::min<size_t>(Header.BlockBytes(), 1 << 20));
  const vorn_settings settings = Header.Settings;
  const vorn_model* model = Model;
  const bool exact = Exact;
  EncodeJob* self = job.get();
  job->Work = [self, settings, model, builtinModel, exact](vorn_coder* coder) {
    self->Status = exact ? frame::EncodeBlock(coder, settings, settings, model, self->Content, self->Record)
                         : level::EncodeBlock(coder, settings, model, builtinModel, self->Content, self->Record,
                                              &self->UsedBuiltin);
    frame::Bytes().swap(self->Content);
  };
  Pool->Submit(job);
  InFlight.push_back(std::move(job));
}

// Moves the first block's record to the pending bytes once it is coded;
// false when there is none to take (yet).
bool vorn_frame_encoder::TakeFinished(bool wait) {
  if (InFlight.empty()) return false;
  EncodeJob& job = *InFlight.front();
  if (wait) {
    Pool->Wait(job);
  } else if (!Pool->IsDone(job)) {
    return false;
  }
  if (job.Status != VORN_OK) {
    Failed = job.Status;
  } else {
    End.Index.push_back({static_cast<uint32_t>(job.Record.size()), 0});
    if (!HeaderWritten) {
      WriteHeader(job.UsedBuiltin);
      Pending.insert(Pending.end(), job.Record.begin(), job.Record.end());
    } else {
      Pending.swap(job.Record);
      PendingAt = 0;
    }
  }
  InFlight.pop_front();
  return true;
}

vorn_status vorn_frame_encoder::Code(vorn_input& input, vorn_output& output, bool end, int* done) {
  *done = 0;
  const auto* in = static_cast<const uint8_t*>(input.data);
  auto* out = static_cast<uint8_t*>(output.data);
  const size_t blockBytes = Header.BlockBytes();
  for (;;) {
    if (Failed != VORN_OK) return Failed;
    if (PendingAt < Pending.size()) {
      const size_t count = std::min(Pending.size() - PendingAt, output.size - output.pos);
      if (count != 0) std::memcpy(out + output.pos, Pending.data() + PendingAt, count);
      PendingAt += count;
      output.pos += count;
      if (PendingAt < Pending.size()) return VORN_OK;
      continue;
    }
    if (TakeFinished(false)) continue;
    // Input after the end has been written belongs to no frame.
    if (EndQueued && input.pos < input.size) return VORN_BAD_ARGUMENT;
    if (input.pos < input.size && Current.size() < blockBytes) {
      const size_t count = std::min(input.size - input.pos, blockBytes - Current.size());
      Current.insert(Current.end(), in + input.pos, in + input.pos + count);
      XXH64_update(Content, in + input.pos, count);
      input.pos += count;
      End.ContentSize += count;
      continue;
    }
    const bool blockReady = Current.size() == blockBytes || (end && input.pos == input.size && !Current.empty());
    if (blockReady) {
      if (InFlight.size() < Pool->JobsInFlight()) {
        Submit(end && input.pos == input.size);
      } else {
        TakeFinished(true);
      }
      continue;
    }
    if (!end) return VORN_OK;  // all input taken; more is to come
    if (!InFlight.empty()) {
      TakeFinished(true);
      continue;
    }
    if (!HeaderWritten) {  // a frame of no content
      WriteHeader(false);
      continue;
    }
    if (!EndQueued) {
      // The index's content sizes: every block is full but the last.
      uint64_t left = End.ContentSize;
      for (frame::IndexEntry& entry : End.Index) {
        entry.ContentSize = static_cast<uint32_t>(std::min<uint64_t>(left, blockBytes));
        left -= entry.ContentSize;
        End.FrameSize += entry.RecordSize;
      }
      End.ContentChecksum = XXH64_digest(Content);
      End.FrameSize += 1 + End.Index.size() * frame::IndexEntryBytes + frame::EndTailBytes;
      Pending = frame::PackEnd(End);
      PendingAt = 0;
      EndQueued = true;
      continue;
    }
    *done = 1;
    return VORN_OK;
  }
}

extern "C" {

vorn_status vorn_level_settings(int level, vorn_settings* settings) {
  if (settings == nullptr || level < VORN_MIN_LEVEL || level > VORN_MAX_LEVEL) return VORN_BAD_ARGUMENT;
  *settings = level::Settings(level);
  return VORN_OK;
}

int vorn_default_block_log(const vorn_settings* settings) {
  if (settings == nullptr || !IsValidSettings(*settings)) return 0;
  // Measured on the Bible and on 230 MB of mixed text (FORMAT.md, "Block
  // sizes"): a model of more memory learns for longer before it fills and
  // restarts, so it needs longer blocks to lose no more than 1 % by starting
  // afresh at each.
  const int memory = settings->memory_mb;
  return memory <= 8 ? 22 : memory <= 16 ? 23 : memory <= 32 ? 24 : 25;
}

uint64_t vorn_model_identity(const vorn_model* model) {
  if (model == nullptr) return 0;
  return frame::Checksum64(model->Pretrained.Bytes());
}

vorn_frame_options vorn_frame_default_options(void) {
  vorn_frame_options options{};
  vorn_level_settings(VORN_DEFAULT_LEVEL, &options.settings);
  options.threads = 1;
  return options;
}

size_t vorn_frame_compress_bound(size_t input_size, const vorn_frame_options* options) {
  const vorn_frame_options defaults = vorn_frame_default_options();
  if (options == nullptr) options = &defaults;
  const int log = options->block_log != 0 ? options->block_log : vorn_default_block_log(&options->settings);
  if (log == 0) return SIZE_MAX;
  const uint64_t blocks = (uint64_t{input_size} >> log) + 1;
  // The largest header, then per block a stored record's few bytes and its
  // index entry, then the end.
  const uint64_t overhead = frame::FixedHeaderBytes + 8 + 12 + 2 + VORN_MAX_NAME_BYTES + frame::CheckBytes +
                            blocks * (5 + frame::CheckBytes + frame::IndexEntryBytes) + 1 + frame::EndTailBytes;
  if (input_size > SIZE_MAX - overhead) return SIZE_MAX;
  return input_size + static_cast<size_t>(overhead);
}

vorn_status vorn_frame_encoder_create(const vorn_frame_options* options, vorn_frame_encoder** encoder) {
  if (encoder == nullptr) return VORN_BAD_ARGUMENT;
  *encoder = nullptr;
  if (options == nullptr) return VORN_BAD_ARGUMENT;
  return Guarded([&] {
    try {
      auto made = std::make_unique<vorn_frame_encoder>();
      const vorn_status status = made->Begin(*options);
      if (status == VORN_OK) *encoder = made.release();
      return status;
    } catch (const std::system_error&) {
      return VORN_OUT_OF_MEMORY;
    }
  });
}

vorn_status vorn_frame_encoder_reset(vorn_frame_encoder* encoder, const vorn_frame_options* options) {
  if (encoder == nullptr || options == nullptr) return VORN_BAD_ARGUMENT;
  return Guarded([&] {
    try {
      const vorn_status status = encoder->Begin(*options);
      if (status != VORN_OK) encoder->Failed = status;
      return status;
    } catch (const std::system_error&) {
      encoder->Failed = VORN_OUT_OF_MEMORY;
      return VORN_OUT_OF_MEMORY;
    }
  });
}

void vorn_frame_encoder_free(vorn_frame_encoder* encoder) { delete encoder; }

vorn_status vorn_frame_encode(vorn_frame_encoder* encoder, vorn_input* input, vorn_output* output, int end,
                              int* done) {
  if (done != nullptr) *done = 0;
  if (encoder == nullptr || !frame::ArePushBuffersSound(input, output, done)) return VORN_BAD_ARGUMENT;
  if (!encoder->Started) return encoder->Failed != VORN_OK ? encoder->Failed : VORN_BAD_ARGUMENT;
  const vorn_status status = Guarded([&] { return encoder->Code(*input, *output, end != 0, done); });
  if (status != VORN_OK) encoder->Failed = status;
  return status;
}

vorn_status vorn_frame_compress(const vorn_frame_options* options, const void* input, size_t input_size,
                                void* output, size_t output_capacity, size_t* output_size) {
  if (output_size != nullptr) *output_size = 0;
  if (options == nullptr || output_size == nullptr || (input == nullptr && input_size != 0) ||
      (output == nullptr && output_capacity != 0)) {
    return VORN_BAD_ARGUMENT;
  }
  vorn_frame_encoder* encoder = nullptr;
  vorn_status status = vorn_frame_encoder_create(options, &encoder);
  if (status != VORN_OK) return status;
  vorn_input in{input, input_size, 0};
  vorn_output out{output, output_capacity, 0};
  int done = 0;
  status = vorn_frame_encode(encoder, &in, &out, 1, &done);
  vorn_frame_encoder_free(encoder);
  *output_size = out.pos;
  if (status == VORN_OK && !done) return VORN_OUTPUT_FULL;
  return status;
}

}  // extern "C"
