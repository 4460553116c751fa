// One job of a vornz run: compressing, restoring, testing or listing one
// input. Its words go to the ordered log under its index; its outputs are
// written under temporary names and go into place at its turn, in input
// order, so that a run on many threads meets the same files as a run on
// one. Compress lives in compress_job.cpp, Restore in restore_job.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_output.h"
#include "vorn/vorn.h"
#include "vornz/input_list.h"
#include "vornz/job_progress.h"
#include "vornz/run_state.h"
#include "vornz/stream_ends.h"

namespace vorn {

// What a worker thread keeps from one job to the next, each made at its
// first use (a null coder: the library makes one per stream).
struct WorkerTools {
  vorn_coder* Coder = nullptr;
  vorn_frame_encoder* Encoder = nullptr;
  vorn_frame_decoder* Decoder = nullptr;
  int BlockThreads = 1;  // threads for the blocks of one file
  // The pieces a job reads into and its coder writes into. Made for each
  // file, their 2 MiB were zeroed anew for inputs of a few kilobytes, and
  // returned to the system between files, so that eight threads on many
  // small files spent more on that than on some of the files.
  std::vector<uint8_t> Piece, Room;
  // Piece and Room, of at least `piece` and `room` bytes.
  void HaveBuffers(size_t piece, size_t room);
  WorkerTools() = default;
  ~WorkerTools();
  WorkerTools(const WorkerTools&) = delete;
  WorkerTools& operator=(const WorkerTools&) = delete;
};

// The words for a restoring method: "restart", "cut off", "freeze".
std::string MethodName(int method);

class Job {
 public:
  Job(RunState& run, size_t index, Input input, WorkerTools& tools)
      : Run(run), Options(run.Options), Index(index), In(std::move(input)), Tools(tools), Coder(tools.Coder) {}

  // Does the job's work and passes the turn on.
  void Execute();

 private:
  void Compress();
  // Writes one frame of the input into `out`; false once the failure is
  // reported. `bytesIn` and `bytesOut` are what it read and wrote.
  bool CompressFrame(const std::string& name, const std::string& finalPath, const std::string& storedName,
                     const PathFacts& facts, StreamEnd& in, StreamEnd& out, uint64_t& bytesIn, uint64_t& bytesOut);
  void Restore();
  // Restore() for an input that starts as a frame: the frames restored,
  // checked (-t) or listed (-l) whole, into one output.
  void RestoreFrames(const std::string& name, const std::string& ownName, const std::string& folder,
                     const PathFacts& facts, StreamEnd& in, bool toStdout, bool toOneFile);
  // -l of a file of frames: from their index, without decoding. `start` is
  // where the frames start in `source`; -1 when it cannot be read at offsets.
  void ListFrames(const std::string& name, std::FILE* source, int64_t start, const PathFacts& facts);
  // The words for a failed frame call, naming the frame and the block.
  std::string FrameFailure(vorn_status status, const vorn_frame_decoder* decoder, uint64_t restored) const;

  // Messages: "vornz: NAME: what happened".
  void Error(const std::string& name, const std::string& what);
  void Warn(const std::string& name, const std::string& what);
  // Said unless -q, without changing the exit status.
  void Note(const std::string& name, const std::string& what);
  // Said with -v.
  void Tell(const std::string& name, const std::string& what);
  std::string InputName() const;

  // Blocks until every earlier job has finished.
  void TakeTurn();
  // The input file, or null once its refusal is reported.
  OpenedInput OpenSource(const std::string& name);
  // The checks before a file is written. An output of this run is never
  // replaced, nor is an input; an existing file only with -f or a yes,
  // which sets `replace`. `commitTime`: the job has the turn already.
  bool MayWrite(const std::string& finalPath, bool& replace, bool commitTime);
  // Creates the temporary output of `finalPath`; 0, or the error number
  // once the reason is reported.
  int CreateOutput(TemporaryOutput& output, const std::string& finalPath, uint32_t mode);
  // Puts a finished output into place at the job's turn, or discards it
  // with the reason; true when it is there.
  bool CommitOutput(TemporaryOutput& output, const std::string& finalPath, bool replace);
  // The words for a failed create or commit of an output.
  static std::string OutputFailure(int error);
  // --rm: removes `path` when every output was made (`completed`), the
  // input is still the file read (`opened`), unchanged, and every output
  // still the file written. A link is removed itself, and that is said.
  void RemoveSource(const std::string& path, const PathFacts& opened, bool completed);
  // Told once the stream is coded, so that a model the library refused (too
  // large for the memory) is never said to be used or passed over.
  void ReportModelUse(const std::string& name, int order);
  // The reason a stream call failed, in the words of the system where it
  // gave one; `memoryMb` is the stream's own model memory.
  std::string Reason(vorn_status status, const StreamEnd& in, const StreamEnd& out, int memoryMb) const;
  // What a member that decoded into no whole member may mean: the archive
  // was made with another model file, or with one, or without.
  std::string ModelHint() const;
  vorn_progress StartProgress(ProgressContext& context, const std::string& name, uint64_t total);

  RunState& Run;
  const VornzOptions& Options;
  size_t Index;
  Input In;
  WorkerTools& Tools;
  vorn_coder* Coder;
  bool FrameSeen = false;  // a whole frame header has been read of the input
  std::vector<std::pair<std::string, FileIdentity>> Written;  // this job's outputs, as put in place
};

}  // namespace vorn
