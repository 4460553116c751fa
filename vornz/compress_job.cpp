// A compressing job: one input (a file or standard input) into one frame
// (NAME.vorn) or, with --format=vrn, one archive member (NAME.vrn), beside
// it, in --output-dir, in -o FILE or on standard output.
#include "vornz/job.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include "vornz/path_names.h"

namespace vorn {

void Job::Compress() {
  const std::string name = InputName();
  const vorn_settings& settings = Run.Settings;
  const bool frames = Options.Format == VornzFormat::Frame;
  const bool toStdout = Options.ToStandardOutput ||
                        (In.IsStandardInput() && Options.OutputFile.empty() && Options.OutputDirectory.empty());

  vorn_member_header member{};
  std::string storedName = Options.StoredName.value_or(In.IsStandardInput() ? StandardInputName : BareName(In.Path));
  if (!vorn_is_plain_name(reinterpret_cast<const uint8_t*>(storedName.data()), storedName.size())) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "'" + string.
    Error(name,
          std::string("'").append(Shown(storedName)).append("' cannot be stored as a member name; not compressed"));
    return;
  }
  std::memcpy(member.name, storedName.data(), storedName.size());
  member.name_size = storedName.size();
  member.settings = settings;
  member.attributes = VORN_ATTRIBUTE_ARCHIVE;

  std::FILE* source = stdin;
  PathFacts facts;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, &std::fclose);
  if (In.IsStandardInput()) {
    vorn_unix_to_dos_time(static_cast<int64_t>(std::time(nullptr)), &member.dos_time, &member.dos_date);
    if (const auto stream = LookAtStream(stdin)) facts = *stream;
    // A file redirected in (< secret.txt) passes its bits on as a named one
    // does; a pipe's bits say nothing of the data.
    if (facts.Kind != PathKind::Regular) facts.Mode = 0666;
  } else {
    OpenedInput opened = OpenSource(name);
    if (opened.File == nullptr) return;
    owned.reset(opened.File);
    source = opened.File;
    facts = opened.Facts;
    if ((facts.Mode & 0200) == 0) member.attributes |= VORN_ATTRIBUTE_READ_ONLY;
    // Read only once it is open, so that the time kept is the file's own.
    vorn_unix_to_dos_time(facts.ModifiedSeconds, &member.dos_time, &member.dos_date);
  }

  std::string finalPath;
  TemporaryOutput output;
  bool replace = false;
  StreamEnd in{source};
  StreamEnd out{stdout};
  if (!toStdout) {
    finalPath = !Options.OutputFile.empty() ? Options.OutputFile
                : JoinPath(Options.OutputDirectory.empty() ? FolderOf(In.Path) : Options.OutputDirectory,
                           (In.IsStandardInput() ? storedName : BareName(In.Path)) +
                               (!Options.Suffix.empty() ? Options.Suffix : frames ? FrameSuffix : ArchiveSuffix));
    if (!MayWrite(finalPath, replace, false)) return;
    // The archive gets the source's permission bits (never set-user-ID,
    // set-group-ID or sticky), under the umask.
    if (CreateOutput(output, finalPath, facts.Mode & 0777) != 0) return;
    out.File = output.Stream();
  }

  uint64_t bytesIn = 0, bytesOut = 0;
  if (frames) {
    if (!CompressFrame(name, finalPath, storedName, facts, in, out, bytesIn, bytesOut)) return;
  } else {
    const vorn_reader reader{&ReadStream, &in};
    const vorn_writer writer{&WriteStream, &out};
    ProgressContext context;
    const vorn_progress progress = StartProgress(context, name, In.IsStandardInput() ? 0 : facts.Size);
    vorn_stream_info info{};
    vorn_status status = vorn_write_member(Coder, &member, Run.Model, &reader, &writer, &progress, &info);
    Run.Log->ClearProgress(Index);
    if (status == VORN_OK && toStdout && std::fflush(stdout) != 0) {
      out.Error = errno;
      status = VORN_WRITE_FAILED;
    }
    if (status != VORN_OK) {
      Error(status == VORN_WRITE_FAILED && !toStdout ? finalPath : status == VORN_WRITE_FAILED ? "stdout" : name,
            Reason(status, in, out, settings.memory_mb));
      return;
    }
    bytesIn = info.bytes_in;
    bytesOut = info.bytes_out;
  }
  ReportModelUse(name, settings.order);
  if (!toStdout) {
    output.SetModifiedTime(facts.ModifiedSeconds, facts.ModifiedNanoseconds);
    if (!CommitOutput(output, finalPath, replace)) return;
  }
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f%%",
                bytesIn == 0 ? 0.0 : 100.0 * static_cast<double>(bytesOut) / static_cast<double>(bytesIn));
  Tell(name, std::to_string(bytesIn) + " -> " + std::to_string(bytesOut) + " bytes (" + ratio + ")" +
                 (toStdout ? "" : ", " + Shown(finalPath)));
  // A file that grew or shrank while it was read was not compressed whole.
  if (Options.RemoveSources && !toStdout && !In.IsStandardInput()) {
    PathFacts read = facts;
    read.Size = in.Bytes;
    RemoveSource(In.Path, read, true);
  }
}

bool Job::CompressFrame(const std::string& name, const std::string& finalPath, const std::string& storedName,
                        const PathFacts& facts, StreamEnd& in, StreamEnd& out, uint64_t& bytesIn,
                        uint64_t& bytesOut) {
  const vorn_settings& settings = Run.Settings;
  const bool toStdout = finalPath.empty();
  vorn_frame_options frame = vorn_frame_default_options();
  frame.settings = settings;
  // Settings the user gave are taken as given, even when they are a level's.
  const VornzOptions& options = Run.Options;
  frame.exact_settings = options.Order || options.MemoryMb || options.Method ? 1 : 0;
  frame.threads = Tools.BlockThreads;
  frame.coder = Coder;
  // A model deeper than the order is passed over by every block: the frame
  // then needs none to be restored.
  if (Run.Model != nullptr && Run.ModelDepth() <= settings.order) frame.model = Run.Model;
  // A pipe has no time of its own to keep.
  if (!In.IsStandardInput() || facts.Kind == PathKind::Regular) {
    frame.has_mtime = 1;
    frame.mtime_seconds = facts.ModifiedSeconds;
    frame.mtime_nanoseconds = static_cast<uint32_t>(facts.ModifiedNanoseconds);
  }
  frame.read_only = !In.IsStandardInput() && (facts.Mode & 0200) == 0 ? 1 : 0;
  // Standard input redirected from a file has a size as a named file does;
  // a pipe's length is known only at its end.
  frame.long_log = LongLogFor(Options, Run.LevelLongLog, facts.Kind == PathKind::Regular, facts.Size);
  frame.content_size_hint = facts.Kind == PathKind::Regular ? facts.Size : 0;
  frame.name = reinterpret_cast<const uint8_t*>(storedName.data());
  frame.name_size = storedName.size();

  vorn_status status = Tools.Encoder == nullptr ? vorn_frame_encoder_create(&frame, &Tools.Encoder)
                                                : vorn_frame_encoder_reset(Tools.Encoder, &frame);
  auto failed = [&](vorn_status why) {
    Run.Log->ClearProgress(Index);
    Error(why == VORN_WRITE_FAILED ? (toStdout ? std::string("stdout") : finalPath) : name,
          Reason(why, in, out, settings.memory_mb));
    return false;
  };
  if (status != VORN_OK) {
    // An encoder that failed to start is of no use to the next file.
    vorn_frame_encoder_free(Tools.Encoder);
    Tools.Encoder = nullptr;
    return failed(status);
  }

  ProgressContext context;
  StartProgress(context, name, In.IsStandardInput() ? 0 : facts.Size);
  // Pieces of a block's size keep every thread fed without holding more
  // than the encoder's own bound of blocks.
  const size_t pieceSize = size_t{1} << 20;
  Tools.HaveBuffers(pieceSize, pieceSize + (size_t{1} << 16));
  const std::span<uint8_t> piece(Tools.Piece.data(), pieceSize), room(Tools.Room);
  bytesIn = bytesOut = 0;
  for (bool atEnd = false; !atEnd;) {
    const size_t got = ReadPiece(in, piece.data(), piece.size());
    if (in.Error != 0) return failed(VORN_READ_FAILED);
    atEnd = got < piece.size();
    bytesIn += got;
    vorn_input input{piece.data(), got, 0};
    for (int done = 0;;) {
      vorn_output output{room.data(), room.size(), 0};
      status = vorn_frame_encode(Tools.Encoder, &input, &output, atEnd ? 1 : 0, &done);
      if (status != VORN_OK) return failed(status);
      if (!WritePiece(out, room.data(), output.pos)) return failed(VORN_WRITE_FAILED);
      bytesOut += output.pos;
      if (atEnd ? done != 0 : input.pos == input.size) break;
    }
    if (context.Log->ShowsProgress()) ReportProgress(&context, bytesIn, bytesOut);
  }
  Run.Log->ClearProgress(Index);
  if (toStdout && std::fflush(stdout) != 0) {
    out.Error = errno;
    return failed(VORN_WRITE_FAILED);
  }
  return true;
}

}  // namespace vorn
