// Reading frames: the push decoder and the one-shot call over it, sizes read
// from a frame's end, and a file's index with range reads through it. The
// decoder gathers one record at a time, hands whole records to the pool's
// threads and writes their contents in order, each only once its checksum
// has matched.
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "libvorn/block_pool.h"
#include "libvorn/frame_blocks.h"
#include "libvorn/frame_format.h"
#include "libvorn/library_streams.h"
#include "libvorn/long_range.h"

namespace vorn {

namespace {

struct DecodeJob : BlockPool::Job {
  frame::Bytes Record;
  frame::Bytes Content;  // the block's literal bytes, once decoded
  frame::CopySection Copies;  // checked against the history when the block's turn comes
  vorn_status Status = VORN_OK;
};

std::shared_ptr<DecodeJob> MakeDecodeJob(frame::Bytes record, uint64_t contentSize, const frame::Header& header,
                                         const vorn_model* model) {
  auto job = std::make_shared<DecodeJob>();
  job->Cost = BlockCost(contentSize, record.size());
  job->Record = std::move(record);
  DecodeJob* self = job.get();
  job->Work = [self, header, model](vorn_coder* coder) {
    try {
      self->Status = frame::DecodeBlock(coder, header, model, self->Record, self->Content);
    } catch (const std::bad_alloc&) {
      self->Status = VORN_OUT_OF_MEMORY;
    }
    frame::Bytes().swap(self->Record);
    return true;
  };
  return job;
}

// A frame found from its end: where it lies, its header, its end, and where
// each block's record and content begin.
struct FrameEntry {
  uint64_t Offset = 0;
  uint64_t ContentOffset = 0;
  frame::Header Header;
  frame::End End;
  std::vector<uint64_t> RecordOffsets;
  // Where each block's content starts in the frame's, and the frame's size
  // behind them: with copies, blocks restore different amounts.
  std::vector<uint64_t> ContentOffsets;
  uint32_t LastLiteral = 0;  // the last block's literal bytes

  uint32_t LiteralSize(size_t block) const {
    if (!Header.HasCopies()) return End.Index[block].ContentSize;
    return block + 1 == End.Index.size() ? LastLiteral : Header.BlockBytes();
  }
};

// A block's whole record split into its copy section (empty when it has
// none) and the block record behind it; a copy record that is not whole and
// sound is damage.
vorn_status SplitRecord(std::span<const uint8_t> record, const frame::Header& header, frame::CopySection& copies,
                        std::span<const uint8_t>& block) {
  copies = frame::CopySection{};
  block = record;
  if (!header.HasCopies() || record.empty() || record[0] != frame::CopyRecord) return VORN_OK;
  size_t size = 0, needed = 0;
  const vorn_status status = frame::ParseCopyHead(record, &size, &needed);
  if (status != VORN_OK) return VORN_DAMAGED_INPUT;
  if (size >= record.size()) return VORN_DAMAGED_INPUT;
  if (const vorn_status parsed = frame::ParseCopies(record.first(size), header, copies); parsed != VORN_OK) {
    return parsed;
  }
  block = record.subspan(size);
  return VORN_OK;
}

// Reads `size` bytes at `offset` of the file into `bytes`.
using Fetch = std::function<vorn_status(uint64_t offset, size_t size, frame::Bytes& bytes)>;

// With copies, the index does not say how many of the last block's bytes
// are literal: its record's heads do.
vorn_status ReadLastLiteral(const Fetch& fetch, FrameEntry& entry) {
  if (!entry.Header.HasCopies() || entry.End.Index.empty()) return VORN_OK;
  const size_t last = entry.End.Index.size() - 1;
  const uint32_t recordSize = entry.End.Index[last].RecordSize;
  uint64_t at = entry.RecordOffsets[last];
  frame::Bytes bytes;
  if (vorn_status status = fetch(at, std::min<size_t>(recordSize, frame::CopyHeadBytes), bytes); status != VORN_OK) {
    return status == VORN_TRUNCATED_INPUT ? VORN_DAMAGED_INPUT : status;
  }
  size_t copySize = 0;
  if (bytes[0] == frame::CopyRecord) {
    size_t needed = 0;
    if (frame::ParseCopyHead(bytes, &copySize, &needed) != VORN_OK || copySize >= recordSize) {
      return VORN_DAMAGED_INPUT;
    }
  }
  constexpr size_t LongestBlockHead = 12;
  if (vorn_status status = fetch(at + copySize, std::min<size_t>(recordSize - copySize, LongestBlockHead), bytes);
      status != VORN_OK) {
    return status == VORN_TRUNCATED_INPUT ? VORN_DAMAGED_INPUT : status;
  }
  frame::BlockHead head;
  size_t needed = 0;
  if (vorn_status status = frame::ParseBlockHead(bytes, entry.Header, head, &needed); status != VORN_OK) {
    return status == VORN_TRUNCATED_INPUT ? VORN_DAMAGED_INPUT : status;
  }
  if (head.ContentSize > entry.End.Index[last].ContentSize) return VORN_DAMAGED_INPUT;
  entry.LastLiteral = head.ContentSize;
  return VORN_OK;
}

// Reads the frame that ends at `endOffset`, checking its end and header
// against each other and against the index.
vorn_status ReadFrameBefore(const Fetch& fetch, uint64_t endOffset, FrameEntry& entry) {
  constexpr uint64_t SmallestFrame = frame::FixedHeaderBytes + frame::CheckBytes + 1 + frame::EndTailBytes;
  if (endOffset < SmallestFrame) return VORN_DAMAGED_INPUT;
  frame::Bytes bytes;
  if (vorn_status status = fetch(endOffset - frame::EndTailBytes, frame::EndTailBytes, bytes); status != VORN_OK) {
    return status;
  }
  frame::EndTail tail;
  if (vorn_status status = frame::ParseEndTail(bytes, tail); status != VORN_OK) return status;
  if (tail.FrameSize > endOffset || tail.FrameSize < SmallestFrame ||
      tail.Blocks > (tail.FrameSize - SmallestFrame) / frame::SmallestBlockRecord) {
    return VORN_DAMAGED_INPUT;
  }
  const size_t endSize = tail.EndSize();
  if (vorn_status status = fetch(endOffset - endSize, endSize, bytes); status != VORN_OK) return status;
  if (vorn_status status = frame::ParseEnd(bytes, entry.End); status != VORN_OK) return status;

  entry.Offset = endOffset - tail.FrameSize;
  const size_t headerRoom = static_cast<size_t>(
      std::min<uint64_t>(tail.FrameSize - endSize, frame::FixedHeaderBytes + 8 + 12 + 2 + VORN_MAX_NAME_BYTES + 1 + 4));
  if (vorn_status status = fetch(entry.Offset, headerRoom, bytes); status != VORN_OK) return status;
  size_t needed = 0;
  vorn_status status = frame::ParseHeader(bytes, entry.Header, &needed);
  if (status == VORN_TRUNCATED_INPUT) return VORN_DAMAGED_INPUT;
  if (status != VORN_OK) return status;

  uint64_t at = entry.Offset + entry.Header.Size, content = 0;
  entry.RecordOffsets.clear();
  entry.ContentOffsets.clear();
  const bool copies = entry.Header.HasCopies();
  for (size_t i = 0; i < entry.End.Index.size(); ++i) {
    const frame::IndexEntry& block = entry.End.Index[i];
    // Every block's literal bytes fill it but the last's, and none is
    // empty; copies only add to what a block restores.
    const bool last = i + 1 == entry.End.Index.size();
    const uint32_t full = entry.Header.BlockBytes();
    if (block.ContentSize == 0 || (!copies && block.ContentSize > full) ||
        (!last && block.ContentSize < full) || (!last && !copies && block.ContentSize != full) ||
        block.RecordSize < frame::SmallestBlockRecord) {
      return VORN_DAMAGED_INPUT;
    }
    entry.RecordOffsets.push_back(at);
    entry.ContentOffsets.push_back(content);
    at += block.RecordSize;
    content += block.ContentSize;
  }
  entry.ContentOffsets.push_back(content);
  if (at + endSize != endOffset || content != entry.End.ContentSize) return VORN_DAMAGED_INPUT;
  entry.LastLiteral = entry.End.Index.empty() ? 0 : entry.End.Index.back().ContentSize;
  return ReadLastLiteral(fetch, entry);
}

}  // namespace

}  // namespace vorn

using namespace vorn;

struct vorn_frame_decoder {
  enum class Stage { Between, Header, Record };

  const vorn_model* Given = nullptr;
  uint64_t GivenIdentity = 0;
  std::unique_ptr<BlockPool> Pool;
  Stage At = Stage::Between;
  frame::Bytes Gather;  // the header or record being gathered
  frame::Header Header;
  bool HaveHeader = false;
  const vorn_model* Use = nullptr;
  std::deque<std::shared_ptr<DecodeJob>> InFlight;
  frame::Bytes Pending;  // a verified block's content, waiting for room
  size_t PendingAt = 0;
  // Frames with copies: the copy record read before the block it belongs
  // to, the history copies read from, and the block being given out.
  std::optional<frame::CopySection> Copies;
  uint32_t LastLiteral = 0;
  longrange::CopyHistory History;
  std::shared_ptr<DecodeJob> Applying;
  std::optional<longrange::CopyHistory::Block> Giving;
  XXH64_state_t* Content = nullptr;
  uint64_t ContentSize = 0, FrameBytes = 0;
  size_t Submitted = 0;
  std::vector<frame::IndexEntry> Seen;
  size_t Frames = 0;
  // Input bytes taken by earlier calls, and where the frame being read
  // began in the input, for telling which frame a failure is in.
  uint64_t Taken = 0, FrameStart = 0;
  vorn_status Failing = VORN_OK;  // met, once the blocks before it are out
  vorn_status Failed = VORN_OK;

  ~vorn_frame_decoder() { XXH64_freeState(Content); }

  vorn_status Code(vorn_input& input, vorn_output& output, bool end, int* done);
  void Restart(const vorn_model* model);

 private:
  bool TakeFinished(Waiting wait);
  // Takes up to `want` bytes in all into Gather; false when the input had none.
  bool GatherUpTo(size_t want, vorn_input& input, bool end);
  vorn_status BeginFrame();
  vorn_status FinishFrame();
};

void vorn_frame_decoder::Restart(const vorn_model* model) {
  // Blocks of the frame before may still be decoding; each owns its bytes,
  // but they would hold a worker, so they are waited for.
  for (const std::shared_ptr<DecodeJob>& job : InFlight) Pool->Wait(*job);
  InFlight.clear();
  Given = model;
  GivenIdentity = vorn_model_identity(model);
  At = Stage::Between;
  Gather = frame::Bytes();
  HaveHeader = false;
  Use = nullptr;
  Pending = frame::Bytes();
  PendingAt = 0;
  Copies.reset();
  Applying.reset();
  Giving.reset();
  Seen.clear();
  Frames = 0;
  Taken = 0;
  FrameStart = 0;
  Failing = Failed = VORN_OK;
}

bool vorn_frame_decoder::TakeFinished(Waiting wait) {
  if (InFlight.empty()) return false;
  DecodeJob& job = *InFlight.front();
  if (!Pool->Await(job, wait)) return false;
  if (job.Status != VORN_OK) {
    Failed = job.Status;
  } else if (Header.HasCopies()) {
    // Every copy of the block is checked before any of its bytes go out.
    if (const vorn_status status = History.Check(job.Copies, static_cast<uint32_t>(job.Content.size()));
        status != VORN_OK) {
      Failed = status;
    } else {
      Applying = InFlight.front();
      Giving.emplace(&History, &Applying->Copies, Applying->Content);
    }
  } else {
    XXH64_update(Content, job.Content.data(), job.Content.size());
    ContentSize += job.Content.size();
    Pending.swap(job.Content);
    PendingAt = 0;
  }
  InFlight.pop_front();
  return true;
}

bool vorn_frame_decoder::GatherUpTo(size_t want, vorn_input& input, bool end) {
  if (Gather.size() >= want || input.pos == input.size) return false;
  // Input that ends before the piece is whole need not be gathered to be
  // found short: a cut frame is refused without copying what it holds.
  if (end && want - Gather.size() > input.size - input.pos) return false;
  const size_t count = std::min(want - Gather.size(), input.size - input.pos);
  const auto* in = static_cast<const uint8_t*>(input.data) + input.pos;
  Gather.insert(Gather.end(), in, in + count);
  input.pos += count;
  return true;
}

vorn_status vorn_frame_decoder::BeginFrame() {
  HaveHeader = true;
  if (vorn_status status = frame::CheckModel(Header, Given, GivenIdentity, &Use); status != VORN_OK) return status;
  if (Content == nullptr && (Content = XXH64_createState()) == nullptr) return VORN_OUT_OF_MEMORY;
  XXH64_reset(Content, 0);
  ContentSize = 0;
  FrameBytes = Header.Size;
  Submitted = 0;
  Seen.clear();
  Copies.reset();
  LastLiteral = 0;
  if (Header.HasCopies()) History.Begin(Header.ReachLog, 0);
  At = Stage::Record;
  Gather.clear();
  return VORN_OK;
}

vorn_status vorn_frame_decoder::FinishFrame() {
  frame::End read;
  if (vorn_status status = frame::ParseEnd(Gather, read); status != VORN_OK) return status;
  FrameBytes += Gather.size();
  uint64_t content = 0;
  for (const frame::IndexEntry& entry : read.Index) content += entry.ContentSize;
  if (read.Index != Seen || read.ContentSize != ContentSize || content != ContentSize || read.FrameSize != FrameBytes) {
    return VORN_DAMAGED_INPUT;
  }
  if (read.ContentChecksum != XXH64_digest(Content)) return VORN_CHECKSUM_MISMATCH;
  ++Frames;
  At = Stage::Between;
  Gather.clear();
  return VORN_OK;
}

vorn_status vorn_frame_decoder::Code(vorn_input& input, vorn_output& output, bool end, int* done) {
  *done = 0;
  auto* out = static_cast<uint8_t*>(output.data);
  const size_t startPos = input.pos;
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
    if (Giving) {
      const size_t made = Giving->Produce({out + output.pos, output.size - output.pos});
      XXH64_update(Content, out + output.pos, made);
      ContentSize += made;
      output.pos += made;
      if (!Giving->Done()) return VORN_OK;  // the output is full
      Giving.reset();
      Applying.reset();
      continue;
    }
    if (TakeFinished(Failing != VORN_OK ? Waiting::Yes : Waiting::No)) continue;
    if (Failing != VORN_OK) {
      Failed = Failing;
      continue;
    }
    bool took = false;
    if (At == Stage::Between) {
      if (input.pos < input.size) {
        At = Stage::Header;
        Gather.clear();
        // What is told of a frame is the frame's that is being read: a
        // header that fails is none.
        HaveHeader = false;
        FrameStart = Taken + (input.pos - startPos);
        continue;
      }
      if (!end) return VORN_OK;
      if (Frames == 0) {
        Failed = VORN_TRUNCATED_INPUT;
        continue;
      }
      *done = 1;
      return VORN_OK;
    } else if (At == Stage::Header) {
      size_t needed = 0;
      const vorn_status status = frame::ParseHeader(Gather, Header, &needed);
      if (status == VORN_OK) {
        Failing = BeginFrame();
        continue;
      }
      if (status != VORN_TRUNCATED_INPUT) {
        Failing = status;
        continue;
      }
      // A header is gathered even when the input cannot complete it, so
      // that bytes which are no frame are told from a frame cut short.
      took = GatherUpTo(needed, input, false);
    } else if (!Gather.empty() && Gather[0] == frame::CopyRecord && Header.HasCopies() && !Copies) {
      size_t size = 0, needed = 0;
      const vorn_status status = frame::ParseCopyHead(Gather, &size, &needed);
      if (status == VORN_OK && Gather.size() == size) {
        frame::CopySection section;
        Failing = frame::ParseCopies(Gather, Header, section);
        if (Failing == VORN_OK) {
          Copies = std::move(section);
          Gather.clear();
        }
        continue;
      }
      if (status != VORN_OK && status != VORN_TRUNCATED_INPUT) {
        Failing = status;
        continue;
      }
      took = GatherUpTo(needed, input, end);
    } else if (!Gather.empty() && Gather[0] == frame::EndRecord) {
      // A copy record belongs to the block after it.
      if (Copies) {
        Failing = VORN_DAMAGED_INPUT;
        continue;
      }
      const size_t endSize = 1 + Submitted * frame::IndexEntryBytes + frame::EndTailBytes;
      if (Gather.size() == endSize) {
        // The content checksum needs every block's bytes.
        if (!InFlight.empty()) {
          TakeFinished(Waiting::Yes);
        } else {
          Failing = FinishFrame();
        }
        continue;
      }
      took = GatherUpTo(endSize, input, end);
    } else {
      frame::BlockHead head;
      size_t needed = 0;
      const vorn_status status = frame::ParseBlockHead(Gather, Header, head, &needed);
      // Blocks are cut every block size bytes: only the last may be short,
      // which is what lets a reader find any byte's block by division.
      if (status == VORN_OK && !Seen.empty() && LastLiteral != Header.BlockBytes()) {
        Failing = VORN_DAMAGED_INPUT;
        continue;
      }
      if (status == VORN_OK && Copies && !frame::CopiesFitBlock(*Copies, head.ContentSize)) {
        Failing = VORN_DAMAGED_INPUT;
        continue;
      }
      if (status == VORN_OK && Gather.size() == head.RecordSize) {
        if (InFlight.size() >= Pool->JobsInFlight(Header.BlockBytes())) {
          TakeFinished(Waiting::First);
          continue;
        }
        const uint64_t recordSize = head.RecordSize + (Copies ? Copies->RecordSize : 0);
        if (recordSize > UINT32_MAX) {
          Failing = VORN_DAMAGED_INPUT;
          continue;
        }
        FrameBytes += recordSize;
        Seen.push_back({static_cast<uint32_t>(recordSize),
                        static_cast<uint32_t>(head.ContentSize + (Copies ? Copies->CopyBytes : 0))});
        LastLiteral = head.ContentSize;
        ++Submitted;
        auto job = MakeDecodeJob(std::move(Gather), head.ContentSize, Header, Use);
        if (Copies) {
          job->Copies = std::move(*Copies);
          Copies.reset();
        }
        Gather = frame::Bytes();
        Pool->Submit(job);
        InFlight.push_back(std::move(job));
        continue;
      }
      if (status != VORN_OK && status != VORN_TRUNCATED_INPUT) {
        Failing = status;
        continue;
      }
      took = GatherUpTo(status == VORN_OK ? head.RecordSize : needed, input, end);
    }
    if (took) continue;
    // The input is used up inside a frame.
    if (!end) return VORN_OK;
    if (!InFlight.empty()) {
      TakeFinished(Waiting::Yes);
      continue;
    }
    Failed = VORN_TRUNCATED_INPUT;
  }
}

extern "C" {

vorn_status vorn_frame_decoder_create(const vorn_model* model, int threads, vorn_frame_decoder** decoder) {
  if (decoder == nullptr) return VORN_BAD_ARGUMENT;
  *decoder = nullptr;
  if (threads < 0 || threads > 1024) return VORN_BAD_ARGUMENT;
  return Guarded([&] {
    try {
      auto made = std::make_unique<vorn_frame_decoder>();
      made->Given = model;
      made->GivenIdentity = vorn_model_identity(model);
      made->Pool = std::make_unique<BlockPool>(threads, nullptr);
      *decoder = made.release();
      return VORN_OK;
    } catch (const std::system_error&) {
      return VORN_OUT_OF_MEMORY;
    }
  });
}

vorn_status vorn_frame_decoder_reset(vorn_frame_decoder* decoder, const vorn_model* model) {
  if (decoder == nullptr) return VORN_BAD_ARGUMENT;
  return Guarded([&] {
    decoder->Restart(model);
    return VORN_OK;
  });
}

void vorn_frame_decoder_free(vorn_frame_decoder* decoder) { delete decoder; }

vorn_status vorn_frame_decode(vorn_frame_decoder* decoder, vorn_input* input, vorn_output* output, int end,
                              int* done) {
  if (done != nullptr) *done = 0;
  if (decoder == nullptr || !frame::ArePushBuffersSound(input, output, done)) return VORN_BAD_ARGUMENT;
  const size_t before = input->pos;
  const vorn_status status = Guarded([&] { return decoder->Code(*input, *output, end != 0, done); });
  decoder->Taken += input->pos - before;
  if (status != VORN_OK) decoder->Failed = status;
  return status;
}

vorn_status vorn_frame_decoder_info(const vorn_frame_decoder* decoder, vorn_frame_info* info) {
  if (decoder == nullptr || info == nullptr || !decoder->HaveHeader) return VORN_BAD_ARGUMENT;
  frame::DescribeHeader(decoder->Header, *info);
  info->offset = decoder->FrameStart;
  info->blocks = static_cast<uint32_t>(decoder->Submitted);
  info->content_size = decoder->ContentSize;
  return VORN_OK;
}

vorn_status vorn_frame_decompress(const vorn_model* model, int threads, const void* input, size_t input_size,
                                  void* output, size_t output_capacity, size_t* output_size) {
  if (output_size != nullptr) *output_size = 0;
  if (output_size == nullptr || (input == nullptr && input_size != 0) || (output == nullptr && output_capacity != 0)) {
    return VORN_BAD_ARGUMENT;
  }
  vorn_frame_decoder* decoder = nullptr;
  vorn_status status = vorn_frame_decoder_create(model, threads, &decoder);
  if (status != VORN_OK) return status;
  vorn_input in{input, input_size, 0};
  vorn_output out{output, output_capacity, 0};
  int done = 0;
  status = vorn_frame_decode(decoder, &in, &out, 1, &done);
  vorn_frame_decoder_free(decoder);
  *output_size = out.pos;
  if (status == VORN_OK && !done) return VORN_OUTPUT_FULL;
  return status;
}

vorn_status vorn_frame_content_size(const void* input, size_t input_size, uint64_t* content_size) {
  if (content_size != nullptr) *content_size = 0;
  if (content_size == nullptr || (input == nullptr && input_size != 0)) return VORN_BAD_ARGUMENT;
  if (input_size == 0) return VORN_TRUNCATED_INPUT;
  const auto* bytes = static_cast<const uint8_t*>(input);
  return Guarded([&] {
    const Fetch fetch = [&](uint64_t offset, size_t size, frame::Bytes& out) {
      out.assign(bytes + offset, bytes + offset + size);
      return VORN_OK;
    };
    uint64_t total = 0;
    for (uint64_t at = input_size; at > 0;) {
      FrameEntry entry;
      if (vorn_status status = ReadFrameBefore(fetch, at, entry); status != VORN_OK) return status;
      total += entry.End.ContentSize;
      at = entry.Offset;
    }
    *content_size = total;
    return VORN_OK;
  });
}

int vorn_is_frame(const void* bytes, size_t size) {
  return bytes != nullptr && size >= sizeof frame::Magic && std::memcmp(bytes, frame::Magic, sizeof frame::Magic) == 0;
}

}  // extern "C"

struct vorn_frame_index {
  vorn_seekable File{};
  std::vector<FrameEntry> Frames;
  uint64_t ContentSize = 0;
};

namespace {

Fetch FetchFrom(const vorn_seekable& file) {
  return [file](uint64_t offset, size_t size, frame::Bytes& out) {
    if (offset > file.size || size > file.size - offset) return VORN_DAMAGED_INPUT;
    out.resize(size);
    size_t done = 0;
    while (done < size) {
      size_t got = 0;
      if (file.read(file.opaque, offset + done, out.data() + done, size - done, &got) != 0 || got > size - done) {
        return VORN_READ_FAILED;
      }
      if (got == 0) return VORN_TRUNCATED_INPUT;
      done += got;
    }
    return VORN_OK;
  };
}

}  // namespace

extern "C" {

vorn_status vorn_frame_index_create(const vorn_seekable* file, vorn_frame_index** index) {
  if (index == nullptr) return VORN_BAD_ARGUMENT;
  *index = nullptr;
  if (file == nullptr || file->read == nullptr) return VORN_BAD_ARGUMENT;
  if (file->size == 0) return VORN_TRUNCATED_INPUT;
  return Guarded([&] {
    auto made = std::make_unique<vorn_frame_index>();
    made->File = *file;
    const Fetch fetch = FetchFrom(*file);
    for (uint64_t at = file->size; at > 0;) {
      FrameEntry entry;
      if (vorn_status status = ReadFrameBefore(fetch, at, entry); status != VORN_OK) return status;
      at = entry.Offset;
      made->Frames.push_back(std::move(entry));
    }
    std::reverse(made->Frames.begin(), made->Frames.end());
    for (FrameEntry& entry : made->Frames) {
      entry.ContentOffset = made->ContentSize;
      made->ContentSize += entry.End.ContentSize;
    }
    *index = made.release();
    return VORN_OK;
  });
}

void vorn_frame_index_free(vorn_frame_index* index) { delete index; }

size_t vorn_frame_index_frames(const vorn_frame_index* index) { return index == nullptr ? 0 : index->Frames.size(); }

uint64_t vorn_frame_index_content_size(const vorn_frame_index* index) {
  return index == nullptr ? 0 : index->ContentSize;
}

vorn_status vorn_frame_index_frame(const vorn_frame_index* index, size_t frame, vorn_frame_info* info) {
  if (index == nullptr || info == nullptr || frame >= index->Frames.size()) return VORN_BAD_ARGUMENT;
  const FrameEntry& entry = index->Frames[frame];
  frame::DescribeHeader(entry.Header, *info);
  info->offset = entry.Offset;
  info->frame_size = entry.End.FrameSize;
  info->content_size = entry.End.ContentSize;
  info->content_checksum = entry.End.ContentChecksum;
  info->blocks = static_cast<uint32_t>(entry.End.Index.size());
  return VORN_OK;
}

vorn_status vorn_frame_index_block(const vorn_frame_index* index, size_t frame, size_t block, vorn_block_info* info) {
  if (index == nullptr || info == nullptr || frame >= index->Frames.size() ||
      block >= index->Frames[frame].End.Index.size()) {
    return VORN_BAD_ARGUMENT;
  }
  const FrameEntry& entry = index->Frames[frame];
  *info = vorn_block_info{entry.RecordOffsets[block], entry.End.Index[block].RecordSize,
                          entry.ContentOffset + entry.ContentOffsets[block], entry.End.Index[block].ContentSize,
                          entry.LiteralSize(block)};
  return VORN_OK;
}

}  // extern "C"

namespace {

// A range of a frame with copies: the blocks from the one holding the
// range's first byte less the reach, through the one holding its last, are
// decoded on the pool, and their content is restored from the first of them
// on, with no history before it. A copy that reads before that block only
// writes bytes before the range, which are not given out.
vorn_status ReadWithCopies(const FrameEntry& entry, const vorn_model* model, BlockPool& pool, const Fetch& fetch,
                           uint64_t begin, uint64_t end, const vorn_writer& output) {
  const uint64_t from = std::max(begin, entry.ContentOffset) - entry.ContentOffset;
  const uint64_t to = std::min(end, entry.ContentOffset + entry.End.ContentSize) - entry.ContentOffset;
  const uint64_t need = from > entry.Header.Reach() ? from - entry.Header.Reach() : 0;
  const auto blockOf = [&](uint64_t at) {
    return static_cast<size_t>(std::upper_bound(entry.ContentOffsets.begin(), entry.ContentOffsets.end(), at) -
                               entry.ContentOffsets.begin() - 1);
  };
  const size_t first = blockOf(need), last = blockOf(to - 1);
  longrange::CopyHistory history;
  history.Begin(entry.Header.ReachLog, entry.ContentOffsets[first]);
  std::deque<std::pair<size_t, std::shared_ptr<DecodeJob>>> inFlight;
  frame::Bytes room(std::min<uint64_t>(uint64_t{1} << 20, entry.Header.Reach()));
  const auto emitFront = [&](Waiting wait) -> vorn_status {
    auto [block, job] = std::move(inFlight.front());
    inFlight.pop_front();
    if (wait == Waiting::First) {
      pool.WaitFirst(*job);
    } else {
      pool.Wait(*job);
    }
    if (job->Status != VORN_OK) return job->Status;
    if (job->Content.size() != entry.LiteralSize(block) ||
        job->Content.size() + job->Copies.CopyBytes != entry.End.Index[block].ContentSize) {
      return VORN_DAMAGED_INPUT;
    }
    if (vorn_status status = history.Check(job->Copies, static_cast<uint32_t>(job->Content.size()));
        status != VORN_OK) {
      return status;
    }
    longrange::CopyHistory::Block giving(&history, &job->Copies, job->Content);
    while (!giving.Done()) {
      const uint64_t at = history.Next();
      const size_t made = giving.Produce(room);
      const uint64_t lo = std::max(at, from), hi = std::min(at + made, to);
      // The history starts a reach before the range, so no byte of the
      // range can have been read from before it; should one have been,
      // the zeros it got must never go out as the content.
      if (lo < hi && lo < history.UnheldUpTo()) return VORN_INTERNAL_ERROR;
      if (lo < hi && output.write(output.opaque, room.data() + (lo - at), static_cast<size_t>(hi - lo)) != 0) {
        return VORN_WRITE_FAILED;
      }
    }
    return VORN_OK;
  };
  for (size_t block = first; block <= last; ++block) {
    frame::Bytes record;
    if (vorn_status status = fetch(entry.RecordOffsets[block], entry.End.Index[block].RecordSize, record);
        status != VORN_OK) {
      return status == VORN_TRUNCATED_INPUT ? VORN_DAMAGED_INPUT : status;
    }
    frame::CopySection copies;
    std::span<const uint8_t> blockRecord;
    if (vorn_status status = SplitRecord(record, entry.Header, copies, blockRecord); status != VORN_OK) return status;
    if (inFlight.size() >= pool.JobsInFlight(entry.Header.BlockBytes())) {
      if (vorn_status status = emitFront(Waiting::First); status != VORN_OK) return status;
    }
    auto job = MakeDecodeJob(frame::Bytes(blockRecord.begin(), blockRecord.end()), entry.LiteralSize(block),
                             entry.Header, model);
    job->Copies = std::move(copies);
    pool.Submit(job);
    inFlight.emplace_back(block, std::move(job));
  }
  while (!inFlight.empty()) {
    if (vorn_status status = emitFront(Waiting::Yes); status != VORN_OK) return status;
  }
  return VORN_OK;
}

}  // namespace

extern "C" {

vorn_status vorn_frame_index_read(const vorn_frame_index* index, const vorn_model* model, int threads,
                                  uint64_t begin, uint64_t end, const vorn_writer* output) {
  if (index == nullptr || output == nullptr || output->write == nullptr || begin > end ||
      end > index->ContentSize || threads < 0 || threads > 1024) {
    return VORN_BAD_ARGUMENT;
  }
  if (begin == end) return VORN_OK;
  return Guarded([&] {
    const uint64_t identity = vorn_model_identity(model);
    const Fetch fetch = FetchFrom(index->File);
    // Jobs in order, each with the part of its block's content to write.
    struct Piece {
      std::shared_ptr<DecodeJob> Job;
      size_t From, To, Expected;
    };
    std::deque<Piece> inFlight;
    std::unique_ptr<BlockPool> pool;
    try {
      pool = std::make_unique<BlockPool>(threads, nullptr);
    } catch (const std::system_error&) {
      return VORN_OUT_OF_MEMORY;
    }
    const auto emitFront = [&](Waiting wait) -> vorn_status {
      Piece piece = std::move(inFlight.front());
      inFlight.pop_front();
      if (wait == Waiting::First) {
        pool->WaitFirst(*piece.Job);
      } else {
        pool->Wait(*piece.Job);
      }
      if (piece.Job->Status != VORN_OK) return piece.Job->Status;
      if (piece.Job->Content.size() != piece.Expected) return VORN_DAMAGED_INPUT;
      if (output->write(output->opaque, piece.Job->Content.data() + piece.From, piece.To - piece.From) != 0) {
        return VORN_WRITE_FAILED;
      }
      return VORN_OK;
    };
    for (const FrameEntry& entry : index->Frames) {
      const uint64_t frameEnd = entry.ContentOffset + entry.End.ContentSize;
      if (frameEnd <= begin || entry.ContentOffset >= end) continue;
      const vorn_model* use = nullptr;
      if (vorn_status status = frame::CheckModel(entry.Header, model, identity, &use); status != VORN_OK) {
        return status;
      }
      if (entry.Header.HasCopies()) {
        if (vorn_status status = ReadWithCopies(entry, use, *pool, fetch, begin, end, *output); status != VORN_OK) {
          return status;
        }
        continue;
      }
      const uint64_t blockBytes = entry.Header.BlockBytes();
      const size_t first = static_cast<size_t>((std::max(begin, entry.ContentOffset) - entry.ContentOffset) / blockBytes);
      for (size_t block = first; block < entry.End.Index.size(); ++block) {
        const uint64_t start = entry.ContentOffset + block * blockBytes;
        if (start >= end) break;
        const uint64_t stop = start + entry.End.Index[block].ContentSize;
        frame::Bytes record;
        if (vorn_status status = fetch(entry.RecordOffsets[block], entry.End.Index[block].RecordSize, record);
            status != VORN_OK) {
          return status == VORN_TRUNCATED_INPUT ? VORN_DAMAGED_INPUT : status;
        }
        if (inFlight.size() >= pool->JobsInFlight(blockBytes)) {
          if (vorn_status status = emitFront(Waiting::First); status != VORN_OK) return status;
        }
        auto job = MakeDecodeJob(std::move(record), entry.End.Index[block].ContentSize, entry.Header, use);
        pool->Submit(job);
        inFlight.push_back({std::move(job), static_cast<size_t>(std::max(begin, start) - start),
                            static_cast<size_t>(std::min(end, stop) - start), entry.End.Index[block].ContentSize});
      }
    }
    while (!inFlight.empty()) {
      if (vorn_status status = emitFront(Waiting::Yes); status != VORN_OK) return status;
    }
    return VORN_OK;
  });
}

}  // extern "C"
