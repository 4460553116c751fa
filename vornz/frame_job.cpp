// The jobs of a file of frames: restored or checked as one stream of
// verified blocks (-d, -t), and listed from the index at its end (-l).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "vornz/job.h"
#include "vornz/path_names.h"

namespace vorn {

namespace {

// Sixteen digits, padded with zeros, so that every identity has the same width and can be compared
// by eye: 255 gives "00000000000000ff". The buffer holds these and the terminating zero.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

std::string Number(uint64_t value) { return std::to_string(value); }

// A power of two of at least 4 KiB, whole: "4 KiB", "16 MiB", "1 GiB".
std::string BlockSizeText(int log) {
  // The unit is taken off the log before shifting: 12 gives 1 << 2, "4 KiB", and 24 gives 1 << 4,
  // "16 MiB". A log under 10 would make the last shift negative, so callers must not pass one.
  return log >= 30 ? Number(uint64_t{1} << (log - 30)) + " GiB"
         : log >= 20 ? Number(uint64_t{1} << (log - 20)) + " MiB"
                     : Number(uint64_t{1} << (log - 10)) + " KiB";
}

// The share of `part` in `whole`: 250 of 1000 gives "25.0%", and a part larger than the whole goes
// over 100%. An empty whole gives "-", which avoids dividing by zero.
std::string Percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// The stored modification time in UTC, or "-" for a frame that keeps none. The full form is 19
// characters for a four-digit year, the width of its column in the listing.
std::string TimeText(const vorn_frame_info& info) {
  if (info.has_mtime == 0) return "-";
  // Where time_t is narrower than 64 bits this cast can change the value; comparing it with the
  // original below catches that before a wrong date is shown.
  const auto seconds = static_cast<std::time_t>(info.mtime_seconds);
  std::tm parts{};
  char text[48];
  // Beyond what the C library can break down, the seconds are shown bare.
  if (static_cast<int64_t>(seconds) != info.mtime_seconds || gmtime_r(&seconds, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    std::snprintf(text, sizeof text, "@%" PRId64, info.mtime_seconds);
  }
  return text;
}

// What ReadAt needs behind its opaque pointer. Error outlives the call, so that ListFrames can
// give the system's reason when the library reports only that a read failed.
struct FileAtOffsets {
  std::FILE* Stream;
  int64_t Start;
  int Error = 0;
};

// The read callback of the frame index. Its offsets count from the first byte of the frames, so
// Start is added to reach the place in the file. Error holds the result of the latest read, 0 when
// it went well.
int ReadAt(void* opaque, uint64_t offset, uint8_t* buffer, size_t size, size_t* got) {
  auto& file = *static_cast<FileAtOffsets*>(opaque);
  file.Error = ReadAtOffset(file.Stream, static_cast<uint64_t>(file.Start) + offset, buffer, size, *got);
  return file.Error;
}

}  // namespace

// Turns a decoder's failure into a message that tells where it happened. It must be called before
// the decoder is reset, since the frame, its block size and its counts are asked of the decoder
// itself. `restored` counts the bytes of all frames of the input, not just of the failing one.
std::string Job::FrameFailure(vorn_status status, const vorn_frame_decoder* decoder, uint64_t restored) const {
  vorn_frame_info info{};
  const bool known = vorn_frame_decoder_info(decoder, &info) == VORN_OK;
  // Blocks are restored in order and none is given out before its check,
  // so the blocks checked are the frame's content so far, and a failure
  // among the records read is in the block after them.
  std::string where;
  std::string block;
  bool inBlock = false;
  uint64_t checked = 0;
  if (known) {
    const uint64_t blockBytes = uint64_t{1} << info.block_log;
    // Rounded up, because the last block may be short: with blocks of 1048576 bytes, 2500000 bytes
    // of content are 3 checked blocks.
    checked = (info.content_size + blockBytes - 1) / blockBytes;
    // A record read but not yet checked is the one at fault: 3 records read and 2 checked put the
    // failure in block 3. When the counts are equal, the failure lies outside any block, and the
    // message says "after block" instead.
    inBlock = info.blocks > checked;
    // The position is told only for a frame that does not start at byte 0.
    if (info.offset != 0) where = "the frame at byte " + Number(info.offset) + ", ";
    block = where + "block " + Number(checked + 1);
  }
  const std::string after = where + (checked == 0 ? "before its first block" : "after block " + Number(checked));
  switch (status) {
    case VORN_MODEL_REQUIRED:
      return where + "made with the model of identity " + Hex(info.model_identity) +
             "; restore it with -M and that model file";
    case VORN_WRONG_MODEL:
      return where + "made with the model of identity " + Hex(info.model_identity) + ", and " +
             Shown(Options.ModelFile) + " is another (identity " + Hex(vorn_model_identity(Run.Model)) + ")";
    case VORN_CHECKSUM_MISMATCH:
      return inBlock ? block + ": damaged: its checksum does not match"
                     : where + "damaged: the checksum of the whole content does not match";
    case VORN_DAMAGED_INPUT:
      // Without a readable header there are two cases: the input never held a frame, or something
      // else follows good ones. FrameSeen is asked besides the byte count because a frame of empty
      // content restores 0 bytes too.
      if (!known) {
        return restored == 0 && !FrameSeen ? std::string("damaged frame header")
                                           : "damaged: the bytes behind the " + Number(restored) +
                                                 " bytes restored are no frame";
      }
      return inBlock ? block + ": damaged" : "damaged " + after;
    case VORN_TRUNCATED_INPUT:
      if (!known) return "cut short inside a frame header";
      if (inBlock) return block + ": cut short";
      return checked == 0 ? where + "cut short in its first block" : "cut short " + after;
    case VORN_UNKNOWN_VERSION: return "a frame of a format version this vornz does not know";
    case VORN_UNKNOWN_FEATURE:
      return known ? block + ": holds a feature this vornz does not know"
                   : std::string("a frame that holds a feature this vornz does not know");
    case VORN_OUT_OF_MEMORY:
      return "out of memory for a model of " + Number(static_cast<uint64_t>(info.settings.memory_mb)) + " MB";
    default: return vorn_status_string(status);
  }
}

// Decodes the whole input, which may hold several frames, into one output: a file, standard
// output, or nothing when testing. The first frame's header settles the name, mode and time for
// all of them. Every failure is reported here and returns before the output is committed or the
// source removed.
void Job::RestoreFrames(const std::string& name, const std::string& ownName, const std::string& folder,
                        const PathFacts& facts, StreamEnd& in, bool toStdout, bool toOneFile) {
  const bool testing = Options.Mode == VornzMode::Test;
  // The decoder is kept in Tools and reset for the next input instead of being created anew. The
  // reset hands it the model again.
  vorn_status status = Tools.Decoder == nullptr
                           ? vorn_frame_decoder_create(Run.Model, Tools.BlockThreads, &Tools.Decoder)
                           : vorn_frame_decoder_reset(Tools.Decoder, Run.Model);
  if (status != VORN_OK) {
    Error(name, vorn_status_string(status));
    return;
  }
  vorn_frame_decoder* decoder = Tools.Decoder;
  FrameSeen = false;

  // The output is made once the first header is read: its name (with -N),
  // its read-only bit and its time come from there. Until a failure is
  // known, nothing of it is under its final name.
  TemporaryOutput file;
  std::string finalPath;
  bool replace = false;
  // For a file the stream stays null until openOutput sets it, so openOutput has to run before the
  // first WritePiece.
  StreamEnd out{toStdout ? stdout : nullptr};
  bool opened = false;
  std::optional<vorn_frame_info> first;
  // Picks the path and creates the temporary output; it needs `first` to be set unless testing or
  // writing to standard output. The name given with -o comes first, then the caller's `ownName`,
  // then the name stored in the frame. It reports its own errors, so on false the callers just
  // return.
  auto openOutput = [&]() -> bool {
    if (testing || toStdout) return true;
    const std::string stored(reinterpret_cast<const char*>(first->name), first->name_size);
    if (toOneFile) {
      finalPath = Options.OutputFile;
    } else if (!ownName.empty()) {
      finalPath = JoinPath(folder, ownName);
    } else if (!stored.empty()) {
      finalPath = JoinPath(folder, stored);
    } else {
      Error(name, "no name is stored in it; -o names the output");
      return false;
    }
    if (!MayWrite(finalPath, replace, false)) return false;
    // A restored file gets its file's permission bits, under the umask,
    // without the write bits when the frame was read-only.
    const uint32_t mode = (facts.Mode & 0777) & (first->read_only != 0 ? 0555 : 0777);
    // For example, a source of mode 0644 holding a read-only frame asks for 0644 & 0555, which is
    // 0444.
    if (CreateOutput(file, finalPath, mode) != 0) return false;
    out.File = file.Stream();
    return true;
  };

  ProgressContext context;
  StartProgress(context, name, facts.Size);
  Tools.HaveBuffers(size_t{1} << 20, size_t{1} << 20);
  const std::span<uint8_t> piece(Tools.Piece.data(), size_t{1} << 20), room(Tools.Room);
  uint64_t restored = 0;
  for (bool atEnd = false, finished = false; !finished;) {
    const size_t got = ReadPiece(in, piece.data(), piece.size());
    if (in.Error != 0) {
      Run.Log->ClearProgress(Index);
      Error(name, std::strerror(in.Error));
      return;
    }
    // A piece that is not full marks the end of the input. An input of exactly 1 MiB therefore
    // takes a second read, which gets 0 bytes and tells the decoder that nothing follows.
    atEnd = got < piece.size();
    vorn_input input{piece.data(), got, 0};
    for (;;) {
      vorn_output output{room.data(), room.size(), 0};
      int done = 0;
      status = vorn_frame_decode(decoder, &input, &output, atEnd ? 1 : 0, &done);
      // Asked after each call until a header is known, since a header may be split between pieces.
      // Later frames leave `first` as it is.
      if (!first) {
        vorn_frame_info info{};
        if (vorn_frame_decoder_info(decoder, &info) == VORN_OK) {
          first = info;
          FrameSeen = true;
        }
      }
      // Bytes before a failure go only where they stand as they are: to
      // standard output. A file is made for them only while all is well.
      const bool keep = !testing && (toStdout || status == VORN_OK);
      if (keep && output.pos != 0 && !opened) {
        if (!openOutput()) return;
        opened = true;
      }
      if (keep && output.pos != 0 && !WritePiece(out, room.data(), output.pos)) {
        Run.Log->ClearProgress(Index);
        Error(toStdout ? std::string("stdout") : finalPath, std::strerror(out.Error != 0 ? out.Error : EIO));
        return;
      }
      // Counted even when nothing is written, as in testing, because the messages and the progress
      // use it. The status is looked at only after the write, so standard output has received the
      // good bytes before the error is told.
      restored += output.pos;
      if (status != VORN_OK) {
        Run.Log->ClearProgress(Index);
        Error(name, FrameFailure(status, decoder, restored));
        return;
      }
      // At the end of the input the loop goes on until the decoder says it is done, even with all
      // input taken, as restored bytes may still be waiting in it.
      if (atEnd && done != 0) {
        finished = true;
        break;
      }
      // The next piece is read only when this one is used up and the room was not filled. A full
      // room may mean that more output is waiting, so the decoder is called again with the same
      // input.
      if (!atEnd && input.pos == input.size && output.pos < output.size) break;
    }
    if (context.Log->ShowsProgress()) ReportProgress(&context, in.Bytes, restored);
  }
  Run.Log->ClearProgress(Index);
  // Buffered bytes may fail to reach their target only here, so success is not told before the
  // flush.
  if (toStdout && std::fflush(stdout) != 0) {
    Error("stdout", std::strerror(errno));
    return;
  }
  // Content of 0 bytes never opened the output in the loop; the empty file is made here.
  if (!opened && !testing && !openOutput()) return;
  // A frame says itself whether it was made with a model.
  if (!Options.ModelFile.empty()) {
    Tell(name, "model " + Shown(Options.ModelFile) +
                   (first->has_model != 0 ? " used" : " not used: the frame was made without a model"));
  }
  if (testing) {
    Tell(name, Number(restored) + " bytes restored, every checksum matches, OK");
    return;
  }
  if (!toStdout) {
    // With -o the stored time is not applied. Otherwise it is set before the commit, so the file
    // has it when it gets its final name.
    if (first->has_mtime != 0 && !toOneFile) {
      file.SetModifiedTime(first->mtime_seconds, static_cast<int64_t>(first->mtime_nanoseconds));
    }
    if (!CommitOutput(file, finalPath, replace)) return;
    const std::string stored(reinterpret_cast<const char*>(first->name), first->name_size);
    std::string told = Shown(finalPath) + ", " + Number(restored) + " bytes";
    if (!stored.empty() && BareName(finalPath) != stored) told += " (stored as " + Shown(stored) + ")";
    Tell(name, told);
  }
  // Removal comes last, after the commit: any earlier failure has returned and left the source in
  // place.
  if (Options.RemoveSources && !In.IsStandardInput() && !toStdout) RemoveSource(In.Path, facts, true);
}

// Builds the table from the index alone, without restoring any content, so a listed frame has not
// had its content checked. With -v each frame's row is followed by one for each of its blocks.
void Job::ListFrames(const std::string& name, std::FILE* source, int64_t start, const PathFacts& facts) {
  // Reading by offset needs a regular file and a known start; a negative start would also turn
  // into a huge number in the casts below.
  if (start < 0 || facts.Kind != PathKind::Regular) {
    Error(name, "frames are listed from their index, which a pipe cannot be read for (-t checks them)");
    return;
  }
  FileAtOffsets file{source, start};
  // The index sees only the part from `start` on: in a file of 1100 bytes with start 100 it is
  // given 1000 bytes, and its offset 0 is byte 100 of the file.
  const vorn_seekable seekable{&ReadAt, &file, facts.Size - static_cast<uint64_t>(start)};
  vorn_frame_index* index = nullptr;
  const vorn_status status = vorn_frame_index_create(&seekable, &index);
  std::unique_ptr<vorn_frame_index, void (*)(vorn_frame_index*)> owner(index, &vorn_frame_index_free);
  if (status != VORN_OK) {
    switch (status) {
      case VORN_READ_FAILED: Error(name, std::strerror(file.Error != 0 ? file.Error : EIO)); break;
      case VORN_DAMAGED_INPUT:
        Error(name, "damaged or cut short: its end is no whole frame's end (-t tells where)");
        break;
      case VORN_TRUNCATED_INPUT: Error(name, "cut short inside a frame header"); break;
      case VORN_UNKNOWN_VERSION: Error(name, "a frame of a format version this vornz does not know"); break;
      case VORN_UNKNOWN_FEATURE: Error(name, "a frame that holds a feature this vornz does not know"); break;
      default: Error(name, vorn_status_string(status));
    }
    return;
  }

  std::string text = In.IsStandardInput() ? std::string() : Shown(name) + ":\n";
  text +=
      "frame   compressed   uncompressed   ratio  blocks     block    reach  order memory  method   model             "
      "check  time (UTC)           name\n";
  const size_t frames = vorn_frame_index_frames(index);
  uint64_t packed = 0, content = 0, blocks = 0;
  char row[512];
  for (size_t at = 0; at < frames; ++at) {
    vorn_frame_info info{};
    vorn_frame_index_frame(index, at, &info);
    // The totals are summed so that the last row's ratio is weighted by size: 10 of 100 bytes and
    // 450 of 900 give 46.0%, not the mean of 10% and 50%.
    packed += info.frame_size;
    content += info.content_size;
    blocks += info.blocks;
    // The reach tells what restoring a range costs: the bytes that far
    // before it are read as well.
    std::snprintf(row, sizeof row, "%5zu %12" PRIu64 " %14" PRIu64 " %7s %7" PRIu32 " %7s  %7s  %5d %6d  %-7s  %-16s  %-5s  %-19s  ",
                  at + 1, info.frame_size, info.content_size, Percent(info.frame_size, info.content_size).c_str(),
                  info.blocks, BlockSizeText(info.block_log).c_str(),
                  info.long_log != 0 ? BlockSizeText(info.long_log).c_str() : "-",
                  info.settings.order, info.settings.memory_mb, MethodName(info.settings.method).c_str(),
                  info.has_model != 0 ? Hex(info.model_identity).c_str() : "-", "XXH64", TimeText(info).c_str());
    // The name is appended to the string rather than printed into `row`, whose size is fixed, so a
    // long name is not cut.
    text += row + (info.name_size != 0 ? Shown(std::string(reinterpret_cast<const char*>(info.name), info.name_size))
                                       : std::string("-")) +
            (info.read_only != 0 ? " (read-only)" : "") + "\n";
    if (Options.Verbose > 0) {
      for (uint32_t block = 0; block < info.blocks; ++block) {
        vorn_block_info part{};
        vorn_frame_index_block(index, at, block, &part);
        // Blocks are numbered from 1 here, as in the messages of FrameFailure, while the index
        // counts them from 0.
        std::snprintf(row, sizeof row, "      block %-6" PRIu32 " at %12" PRIu64 " %10" PRIu32 " %14" PRIu32
                      " %7s  content from %" PRIu64,
                      block + 1, part.offset, part.record_size, part.content_size,
                      Percent(part.record_size, part.content_size).c_str(), part.content_offset);
        text += row;
        // Of the content, what the block's stream holds; copies make the rest.
        if (info.long_log != 0) text += ", " + Number(part.literal_size) + " literal";
        text += "\n";
      }
    }
  }
  std::snprintf(row, sizeof row, "%5s %12" PRIu64 " %14" PRIu64 " %7s %7" PRIu64 "  (%zu %s)\n", "total", packed,
                content, Percent(packed, content).c_str(), blocks, frames, frames == 1 ? "frame" : "frames");
  text += row;
  // The listing is handed over in one call, so its lines stay together.
  Run.Log->Say(Index, stdout, text);
}

}  // namespace vorn
