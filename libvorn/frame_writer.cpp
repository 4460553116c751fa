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
#include "libvorn/long_range.h"

namespace vorn {

namespace {

bool IsValidOptions(const vorn_frame_options& options) {
  return IsValidSettings(options.settings) &&
         (options.block_log == 0 ||
          (options.block_log >= VORN_MIN_BLOCK_LOG && options.block_log <= VORN_MAX_BLOCK_LOG)) &&
         options.threads >= 0 && options.threads <= 1024 && options.mtime_nanoseconds < 1'000'000'000 &&
         (options.long_log == 0 || (options.long_log >= VORN_MIN_LONG_LOG && options.long_log <= VORN_MAX_LONG_LOG)) &&
         (options.name_size == 0 || vorn_is_plain_name(options.name, options.name_size));
}

frame::Header HeaderFor(const vorn_frame_options& options) {
  frame::Header header;
  header.Settings = options.settings;
  header.BlockLog = options.block_log != 0 ? options.block_log : vorn_default_block_log(&options.settings);
  // A content that a second block would take only the tail of is better
  // off in one, as the blocking cost of FORMAT.md's "Block sizes" shows
  // for the Bible (4.2 MiB) at 4 MiB.
  const uint64_t hint = options.content_size_hint;
  if (options.block_log == 0 && header.BlockLog < VORN_MAX_BLOCK_LOG && hint > header.BlockBytes() &&
      hint <= uint64_t{2} * header.BlockBytes()) {
    ++header.BlockLog;
  }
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
  if (options.long_log != 0) {
    header.Flags |= frame::FlagLongRange;
    header.ReachLog = options.long_log;
  }
  return header;
}

struct EncodeJob : BlockPool::Job {
  frame::Bytes Content;  // the block's literal bytes
  frame::Bytes Copies;   // its copy record, if any
  uint64_t ContentSize = 0;  // what the block restores, copies and all
  bool Last = false;
  frame::Bytes Record;
  vorn_status Status = VORN_OK;
  bool UsedBuiltin = false;
  level::BlockPlan Plan;
  bool Planned = false;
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
  // With long-range copies the pass fills the block instead, and Current
  // stays empty.
  bool Long = false, PassDone = false;
  longrange::LongRangePass Pass;
  longrange::BlockBuilder Building, Next;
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
  void SubmitLong(bool last);
  // The long-range path of Code: false when the caller should return.
  bool FeedPass(vorn_input& input, bool end, vorn_status* status);
  void WriteHeader(bool builtinModel);
  bool TakeFinished(Waiting wait);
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
  Long = options.long_log != 0;
  PassDone = false;
  if (Long) {
    longrange::Tuning tuning;
    tuning.ReachLog = options.long_log;
    tuning.MinLength = longrange::LongRangePass::MinLength(options.settings.order);
    tuning.SampleLog = longrange::LongRangePass::SampleLog(tuning.MinLength);
    if (!Pass.Begin(tuning)) return VORN_OUT_OF_MEMORY;
    Building.Clear();
    Building.BlockBytes = Next.BlockBytes = Header.BlockBytes();
  }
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
  job->ContentSize = job->Content.size();
  Current.reserve(std::min<size_t>(Header.BlockBytes(), 1 << 20));
  const vorn_settings settings = Header.Settings;
  const vorn_model* model = Model;
  job->Last = last;
  const bool exact = Exact;
  EncodeJob* self = job.get();
  if (exact) {
    job->Work = [self, settings, model](vorn_coder* coder) {
      self->Status = frame::EncodeBlock(coder, settings, settings, model, self->Content, self->Record);
      frame::Bytes().swap(self->Content);
      return true;
    };
  } else {
    // The probe runs first, as a part of its own: what it finds tells what
    // the rest will cost, so that the pool starts the dearest blocks first.
    job->Cost = BlockPool::FirstPart;
    job->Work = [self, settings, model, builtinModel](vorn_coder* coder) {
      if (!self->Planned) {
        self->Planned = true;
        self->Status = level::PlanBlock(coder, settings, model, builtinModel, self->Content, self->Record, self->Plan);
        self->UsedBuiltin = self->Plan.UsedBuiltin;
        // Without a probe there is nothing to tell blocks apart by, and
        // the block is coded at once.
        if (self->Status == VORN_OK && !self->Plan.RecordMade && self->Plan.ExpectedStream != 0) {
          self->Cost = BlockCost(self->Content.size(), self->Plan.ExpectedStream);
          return false;
        }
      }
      if (self->Status == VORN_OK) {
        self->Status = level::CodePlannedBlock(coder, settings, self->Plan, self->Content, self->Record);
      }
      frame::Bytes().swap(self->Content);
      return true;
    };
  }
  Pool->Submit(job);
  InFlight.push_back(std::move(job));
}

// The block the pass has filled: a full one when the next literal byte has
// come (copies after its last literal byte then begin the next block), or
// the last, which keeps every copy after it.
void vorn_frame_encoder::SubmitLong(bool last) {
  if (!last) Building.HandTrailingCopiesTo(Next);
  Current.swap(Building.Literals);
  frame::Bytes copies = Building.PackCopies();
  const uint64_t copyBytes = Building.CopyBytes;
  Submit(last);
  EncodeJob& job = *InFlight.back();
  job.Copies = std::move(copies);
  job.ContentSize += copyBytes;
  Current.swap(Building.Literals);
  Building.Literals.clear();
  Building.Copies.clear();
  Building.CopyBytes = 0;
  if (!last) std::swap(Building, Next);
}

bool vorn_frame_encoder::FeedPass(vorn_input& input, bool end, vorn_status* status) {
  *status = VORN_OK;
  const auto* in = static_cast<const uint8_t*>(input.data);
  if (input.pos < input.size && Pass.Room() > 0) {
    const size_t count = std::min(input.size - input.pos, Pass.Room());
    Pass.Take({in + input.pos, count});
    XXH64_update(Content, in + input.pos, count);
    input.pos += count;
    End.ContentSize += count;
    return true;
  }
  const bool last = end && input.pos == input.size;
  if (!PassDone) {
    switch (Pass.Run(Building, last)) {
      case longrange::LongRangePass::Outcome::Blocked:
        if (InFlight.size() < Pool->JobsInFlight(Header.BlockBytes())) {
          SubmitLong(false);
        } else {
          TakeFinished(Waiting::First);
        }
        return true;
      // (At the end the pass always finishes.)
      case longrange::LongRangePass::Outcome::NeedInput: return input.pos < input.size;
      case longrange::LongRangePass::Outcome::Finished: PassDone = true; return true;
    }
  }
  if (!Building.Literals.empty()) {
    if (InFlight.size() < Pool->JobsInFlight(Header.BlockBytes())) {
      SubmitLong(true);
    } else {
      TakeFinished(Waiting::First);
    }
    return true;
  }
  return false;
}

// Moves the first block's record to the pending bytes once it is coded;
// false when there is none to take (yet).
bool vorn_frame_encoder::TakeFinished(Waiting wait) {
  if (InFlight.empty()) return false;
  EncodeJob& job = *InFlight.front();
  if (!Pool->Await(job, wait)) return false;
  if (job.Status != VORN_OK) {
    Failed = job.Status;
  } else {
    End.Index.push_back(
        {static_cast<uint32_t>(job.Copies.size() + job.Record.size()), static_cast<uint32_t>(job.ContentSize)});
    if (!HeaderWritten) {
      // A frame of one block and no copies is written as though the pass
      // had not run: every reader reads it, and a small file costs no more.
      if (job.Last && job.Copies.empty()) Header.Flags &= ~frame::FlagLongRange;
      WriteHeader(job.UsedBuiltin);
    } else {
      Pending.clear();
      PendingAt = 0;
    }
    Pending.insert(Pending.end(), job.Copies.begin(), job.Copies.end());
    if (Pending.empty()) {
      Pending.swap(job.Record);
    } else {
      Pending.insert(Pending.end(), job.Record.begin(), job.Record.end());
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
    if (TakeFinished(Waiting::No)) continue;
    // Input after the end has been written belongs to no frame.
    if (EndQueued && input.pos < input.size) return VORN_BAD_ARGUMENT;
    if (Long && !EndQueued) {
      vorn_status status = VORN_OK;
      if (FeedPass(input, end, &status)) continue;
      if (!end) return VORN_OK;
    } else if (input.pos < input.size && Current.size() < blockBytes) {
      const size_t count = std::min(input.size - input.pos, blockBytes - Current.size());
      // A block that outgrows its first room is likely to be long: it grows
      // by 16 MiB at once, not by doubling from 1 MiB, which would copy and
      // touch its bytes twice more on the thread that all workers wait for.
      if (Current.size() + count > Current.capacity()) {
        Current.reserve(std::min(blockBytes, std::max(2 * Current.capacity(), size_t{16} << 20)));
      }
      Current.insert(Current.end(), in + input.pos, in + input.pos + count);
      XXH64_update(Content, in + input.pos, count);
      input.pos += count;
      End.ContentSize += count;
      continue;
    }
    const bool blockReady = Current.size() == blockBytes || (end && input.pos == input.size && !Current.empty());
    if (blockReady) {
      if (InFlight.size() < Pool->JobsInFlight(Header.BlockBytes())) {
        Submit(end && input.pos == input.size);
      } else {
        TakeFinished(Waiting::First);
      }
      continue;
    }
    if (!end) return VORN_OK;  // all input taken; more is to come
    if (!InFlight.empty()) {
      TakeFinished(Waiting::Yes);
      continue;
    }
    if (!HeaderWritten) {  // a frame of no content
      Header.Flags &= ~frame::FlagLongRange;
      WriteHeader(false);
      continue;
    }
    if (!EndQueued) {
      for (const frame::IndexEntry& entry : End.Index) End.FrameSize += entry.RecordSize;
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

int vorn_level_long_log(int level) {
  return level < VORN_MIN_LEVEL || level > VORN_MAX_LEVEL ? 0 : level::LongLog(level);
}

int vorn_default_block_log(const vorn_settings* settings) {
  if (settings == nullptr || !IsValidSettings(*settings)) return 0;
  // Measured on the Bible and on 306 MB of mixed text, each level's frames
  // against its frame of one block (FORMAT.md, "Block sizes"): a model of
  // more memory learns for longer before it fills and restarts, so it needs
  // longer blocks to lose no more than 1 % by starting afresh at each. Up to
  // 48 MB, 8 MiB of literal bytes lose less than 16 or 32 would, and up to
  // 32 MB 4 MiB lose no more than 0.7 %: with copies a block holds more
  // content than its literals, over which such a model fills and restarts
  // anyway, and shorter blocks each choose their own order. They also give
  // the threads more blocks to share: copies leave 256 MiB of manual pages
  // and documentation 130 MiB of literals, and at 8 MiB its 16 blocks made
  // eight threads wait for the dearest one.
  const int memory = settings->memory_mb;
  return memory <= 32 ? 22 : memory <= 48 ? 23 : 25;
}

uint64_t vorn_model_identity(const vorn_model* model) {
  if (model == nullptr) return 0;
  return frame::Checksum64(model->Pretrained.Bytes());
}

vorn_frame_options vorn_frame_default_options(void) {
  vorn_frame_options options{};
  vorn_level_settings(VORN_DEFAULT_LEVEL, &options.settings);
  options.long_log = vorn_level_long_log(VORN_DEFAULT_LEVEL);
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
  // index entry, then the end. A copy's three numbers take at most 15
  // bytes (its gap and distance fit 32 bits, its length the block's 32),
  // fewer than the VORN_MIN_COPY literal bytes it spares; what copies add
  // is each block's copy record's own few bytes.
  const uint64_t copyRecord = options->long_log != 0 ? frame::CopyHeadBytes + frame::CheckBytes : 0;
  const uint64_t overhead = frame::FixedHeaderBytes + 8 + 12 + 2 + VORN_MAX_NAME_BYTES + 1 + frame::CheckBytes +
                            blocks * (5 + frame::CheckBytes + frame::IndexEntryBytes + copyRecord) + 1 +
                            frame::EndTailBytes;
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
  vorn_frame_options sized = *options;
  if (sized.content_size_hint == 0) sized.content_size_hint = input_size;
  vorn_frame_encoder* encoder = nullptr;
  vorn_status status = vorn_frame_encoder_create(&sized, &encoder);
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
