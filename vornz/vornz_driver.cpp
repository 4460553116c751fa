// The run driver of vornz: the input list (with -r, the folders' files),
// the jobs that compress, restore, test or list one input each, the threads
// that run them, and the exit status. Outputs are written under temporary
// names and renamed into place once complete; every message names its file.
#include "vornz/vornz_driver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_output.h"
#include "platform/steady_clock.h"
#include "vorn/vorn.h"
#include "vornz/command_line.h"
#include "vornz/levels.h"
#include "vornz/ordered_log.h"

namespace vorn {

namespace {

constexpr const char* Suffix = ".vrn";
constexpr const char* StandardInputName = "stdin";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string BareName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Names as messages show them: control bytes would move the cursor or
// retitle the terminal, so each is shown as '?'.
std::string Shown(const std::string& name) {
  std::string shown = name;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

std::string SizeText(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string MethodName(int method) {
  switch (method) {
    case VORN_METHOD_RESTART: return "restart";
    case VORN_METHOD_CUT_OFF: return "cut off";
    default: return "freeze";
  }
}

// The three a stream is coded with, from the level and the options that
// override it.
vorn_settings SettingsOf(const VornzOptions& options) {
  const CompressionLevel& level = LevelSettings(options.Level == 0 ? DefaultLevel : options.Level);
  vorn_settings settings;
  settings.order = options.Order.value_or(level.Order);
  settings.memory_mb = options.MemoryMb.value_or(level.MemoryMb);
  settings.method = options.Method.value_or(level.Method);
  return settings;
}

// One input of the run.
struct Input {
  std::string Path;  // empty: standard input
  bool IsStandardInput() const { return Path.empty(); }
};

// Reader and writer callbacks over C streams, keeping the system's reason
// for a failure so that the message can give it.
struct StreamEnd {
  std::FILE* File = nullptr;
  int Error = 0;
  uint64_t Bytes = 0;
};

int ReadStream(void* opaque, uint8_t* buffer, size_t capacity, size_t* got) {
  auto& end = *static_cast<StreamEnd*>(opaque);
  *got = std::fread(buffer, 1, capacity, end.File);
  end.Bytes += *got;
  if (*got == 0 && std::ferror(end.File)) {
    end.Error = errno != 0 ? errno : EIO;
    return 1;
  }
  return 0;
}

int WriteStream(void* opaque, const uint8_t* bytes, size_t count) {
  auto& end = *static_cast<StreamEnd*>(opaque);
  errno = 0;
  if (std::fwrite(bytes, 1, count, end.File) != count) {
    end.Error = errno != 0 ? errno : EIO;
    return 1;
  }
  end.Bytes += count;
  return 0;
}

// Counts what a stream restores to without keeping it.
int CountBytes(void* opaque, const uint8_t*, size_t count) {
  *static_cast<uint64_t*>(opaque) += count;
  return 0;
}

// What every job shares: the options, the model, the log and the record of
// which files this run has written.
struct RunState {
  VornzOptions Options;
  vorn_settings Settings{};
  vorn_model* Model = nullptr;
  std::unique_ptr<OrderedLog> Log;
  bool CanAsk = false;         // the overwrite question can be put
  std::atomic<int> WorstStatus{0};

  std::mutex WrittenLock;
  std::set<std::pair<uint64_t, uint64_t>> InputFiles;  // device, inode
  std::set<std::string> WrittenPaths;
  std::vector<PathFacts> WrittenFiles;

  void Raise(Severity severity) {
    int present = WorstStatus.load();
    const int wanted = static_cast<int>(severity);
    // An error outranks a warning, which outranks success.
    while ((present == 0 || (present == 2 && wanted == 1)) && wanted != 0 &&
           !WorstStatus.compare_exchange_weak(present, wanted)) {
    }
  }
};

// The progress line of one stream: shown by the job with the turn, a few
// times a second, only on a terminal.
struct ProgressContext {
  OrderedLog* Log = nullptr;
  size_t Job = 0;
  std::string Name;
  uint64_t Total = 0;      // bytes the percentage counts to; 0: unknown
  uint64_t InBase = 0;     // bytes of the input before this stream
  uint64_t OutBase = 0;
  uint64_t Started = 0;    // milliseconds
  uint64_t LastShown = 0;
};

int ReportProgress(void* opaque, uint64_t bytesIn, uint64_t bytesOut) {
  auto& context = *static_cast<ProgressContext*>(opaque);
  const uint64_t now = SteadyMilliseconds();
  if (now - context.LastShown < 250) return 0;
  context.LastShown = now;
  const uint64_t in = context.InBase + bytesIn;
  const uint64_t out = context.OutBase + bytesOut;
  const double seconds = static_cast<double>(now - context.Started) / 1000.0;
  const double speed = seconds > 0 ? static_cast<double>(in) / seconds : 0;
  std::string line = Shown(context.Name) + ": ";
  char figure[64];
  if (context.Total > 0) {
    std::snprintf(figure, sizeof figure, "%3.0f%% ", 100.0 * static_cast<double>(std::min(in, context.Total)) /
                                                         static_cast<double>(context.Total));
    line += figure;
  }
  line += SizeText(static_cast<double>(in)) + " -> " + SizeText(static_cast<double>(out));
  if (in > 0) {
    std::snprintf(figure, sizeof figure, " (%.1f%%)", 100.0 * static_cast<double>(out) / static_cast<double>(in));
    line += figure;
  }
  line += ", " + SizeText(speed) + "/s";
  if (context.Total > in && speed > 0) {
    const auto left = static_cast<uint64_t>(static_cast<double>(context.Total - in) / speed);
    std::snprintf(figure, sizeof figure, ", %llu:%02llu left", static_cast<unsigned long long>(left / 60),
                  static_cast<unsigned long long>(left % 60));
    line += figure;
  }
  context.Log->ShowProgress(context.Job, line);
  return 0;
}

// The work on one input, its words going to the ordered log.
class Job {
 public:
  Job(RunState& run, size_t index, Input input, vorn_coder* coder)
      : Run(run), Options(run.Options), Index(index), In(std::move(input)), Coder(coder) {}

  void Execute() {
    if (Options.Mode == VornzMode::Compress) {
      Compress();
    } else {
      Restore();
    }
    Run.Log->Finish(Index);
  }

 private:
  void Compress();
  void Restore();

  // Messages: "vornz: NAME: what happened".
  void Error(const std::string& name, const std::string& what) {
    Run.Raise(Severity::Error);
    if (Options.Quiet < 2) Run.Log->Say(Index, stderr, "vornz: " + Shown(name) + ": " + what + "\n");
  }
  void Warn(const std::string& name, const std::string& what) {
    Run.Raise(Severity::Warning);
    if (Options.Quiet < 1) Run.Log->Say(Index, stderr, "vornz: " + Shown(name) + ": " + what + "\n");
  }
  void Tell(const std::string& name, const std::string& what) {
    if (Options.Verbose > 0 && Options.Quiet == 0) {
      Run.Log->Say(Index, stderr, "vornz: " + Shown(name) + ": " + what + "\n");
    }
  }
  std::string InputName() const { return In.IsStandardInput() ? StandardInputName : In.Path; }

  void TakeTurn() {
    Run.Log->WaitForTurn(Index);
  }
  OpenedInput OpenSource(const std::string& name);
  bool MayWrite(const std::string& finalPath, bool& replace, bool commitTime);
  bool CommitOutput(TemporaryOutput& output, const std::string& finalPath, bool replace);
  void RemoveSource(const std::string& path, const PathFacts& opened);
  void ReportModelUse(const std::string& name, int order);
  std::string Reason(vorn_status status, const StreamEnd& in, const StreamEnd& out) const;
  vorn_progress StartProgress(ProgressContext& context, const std::string& name, uint64_t total);

  RunState& Run;
  const VornzOptions& Options;
  size_t Index;
  Input In;
  vorn_coder* Coder;
  std::vector<std::pair<std::string, PathFacts>> Written;  // this job's outputs, as closed
};

vorn_progress Job::StartProgress(ProgressContext& context, const std::string& name, uint64_t total) {
  context.Log = Run.Log.get();
  context.Job = Index;
  context.Name = name;
  context.Total = total;
  context.Started = SteadyMilliseconds();
  context.LastShown = context.Started;
  vorn_progress progress{};
  if (Run.Log->ShowsProgress()) {
    progress.report = &ReportProgress;
    progress.opaque = &context;
  }
  return progress;
}

// The reason a stream call failed, in the words of the system where it
// gave one.
std::string Job::Reason(vorn_status status, const StreamEnd& in, const StreamEnd& out) const {
  switch (status) {
    case VORN_READ_FAILED: return std::strerror(in.Error != 0 ? in.Error : EIO);
    case VORN_WRITE_FAILED: return std::strerror(out.Error != 0 ? out.Error : EIO);
    case VORN_TRUNCATED_INPUT: return "the archive ends inside a stream (cut short)";
    case VORN_DAMAGED_INPUT: return "damaged member header";
    case VORN_OUT_OF_MEMORY: return "out of memory for a model of " + std::to_string(Run.Settings.memory_mb) + " MB";
    case VORN_UNUSABLE_MODEL: return "the model " + Shown(Options.ModelFile) + " does not fit into the model memory";
    default: return vorn_status_string(status);
  }
}

// Told once the stream is coded, so that a model the library refused (too
// large for the memory) is never said to be used or passed over.
void Job::ReportModelUse(const std::string& name, int order) {
  if (Run.Model == nullptr) return;
  const int depth = vorn_model_order(Run.Model);
  if (depth <= order) {
    Tell(name, "model " + Options.ModelFile + " used");
  } else {
    Tell(name, "model " + Options.ModelFile + " not used: its order " + std::to_string(depth) +
                   " is deeper than the order " + std::to_string(order));
  }
}

// The input file, or null once its refusal is reported.
OpenedInput Job::OpenSource(const std::string& name) {
  OpenedInput opened = OpenInputFile(In.Path);
  if (opened.File == nullptr) {
    if (opened.NotRegular) {
      Warn(name, "not a regular file; left alone");
    } else {
      Error(name, std::strerror(opened.Error));
    }
  }
  return opened;
}

// The checks before a file is written. An output of this run is never
// replaced, nor is an input; an existing file only with -f or a yes.
bool Job::MayWrite(const std::string& finalPath, bool& replace, bool commitTime) {
  {
    std::lock_guard<std::mutex> guard(Run.WrittenLock);
    if (Run.WrittenPaths.count(finalPath) != 0) {
      Error(finalPath, "was written earlier in this run; not overwritten");
      return false;
    }
  }
  int error = 0;
  const std::optional<PathFacts> existing = LookAtPath(finalPath, false, error);
  if (!existing) {
    replace = false;
    return true;
  }
  if (Run.InputFiles.count({existing->Device, existing->Inode}) != 0) {
    Error(finalPath, "is an input of this run; not overwritten");
    return false;
  }
  if (existing->Kind == PathKind::Directory) {
    Error(finalPath, "is a directory; not overwritten");
    return false;
  }
  if (Options.Force || replace) {
    replace = true;
    return true;
  }
  if (!Run.CanAsk) {
    Error(finalPath, "already exists; not overwritten (-f replaces it)");
    return false;
  }
  if (!commitTime) TakeTurn();
  Run.Log->ClearProgress(Index);
  std::fprintf(stderr, "vornz: %s: already exists; overwrite (y/N)? ", Shown(finalPath).c_str());
  std::fflush(stderr);
  char answer[64] = {0};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) std::fputc('\n', stderr);
  if (answer[0] == 'y' || answer[0] == 'Y') {
    replace = true;
    return true;
  }
  Warn(finalPath, "not overwritten");
  return false;
}

bool Job::CommitOutput(TemporaryOutput& output, const std::string& finalPath, bool replace) {
  // Outputs go into place in input order, so that a run on many threads
  // meets the same files as a run on one.
  TakeTurn();
  if (!MayWrite(finalPath, replace, true)) {
    output.Discard();
    return false;
  }
  PathFacts written;
  const int error = output.Commit(replace, written);
  if (error != 0) {
    Error(finalPath, error == EEXIST ? "already exists; not overwritten (-f replaces it)" : std::strerror(error));
    return false;
  }
  std::lock_guard<std::mutex> guard(Run.WrittenLock);
  Run.WrittenPaths.insert(finalPath);
  Written.emplace_back(finalPath, written);
  return true;
}

// --rm: the source goes only while its name still means the file that was
// read, unchanged, and each output's name still the file that was written.
void Job::RemoveSource(const std::string& path, const PathFacts& opened) {
  int error = 0;
  const std::optional<PathFacts> now = LookAtPath(path, false, error);
  for (const auto& [outputPath, output] : Written) {
    // A restored member that took the archive's own name replaced it: the
    // archive is gone already, and the new file stays.
    if (now && now->IsSameFile(output)) return;
  }
  if (!now || !now->IsUnchangedFile(opened)) {
    Error(path, "changed while it was read; not removed");
    return;
  }
  for (const auto& [outputPath, output] : Written) {
    const std::optional<PathFacts> there = LookAtPath(outputPath, false, error);
    if (!there || !there->IsSameFile(output)) {
      Error(path, "not removed: its output " + Shown(outputPath) + " is no longer there");
      return;
    }
  }
  error = RemovePath(path);
  if (error != 0) Error(path, std::string("not removed: ") + std::strerror(error));
}

void Job::Compress() {
  const std::string name = InputName();
  const vorn_settings& settings = Run.Settings;
  const bool toStdout = Options.ToStandardOutput || (In.IsStandardInput() && Options.OutputFile.empty());

  vorn_member_header member{};
  std::string storedName = Options.StoredName.value_or(In.IsStandardInput() ? StandardInputName : BareName(In.Path));
  if (!vorn_is_plain_name(reinterpret_cast<const uint8_t*>(storedName.data()), storedName.size())) {
    Error(name, "'" + Shown(storedName) + "' cannot be stored as a member name; not compressed");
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
                           BareName(In.Path) + Suffix);
    if (!MayWrite(finalPath, replace, false)) return;
    // The archive gets the source's permission bits (never set-user-ID,
    // set-group-ID or sticky), under the umask.
    const int error = output.Create(finalPath, facts.Mode & 0777);
    if (error != 0) {
      Error(finalPath, std::strerror(error));
      return;
    }
    out.File = output.Stream();
  }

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
          Reason(status, in, out));
    return;
  }
  ReportModelUse(name, settings.order);
  if (!toStdout) {
    output.SetModifiedTime(facts.ModifiedSeconds, facts.ModifiedNanoseconds);
    if (!CommitOutput(output, finalPath, replace)) return;
  }
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f%%", info.bytes_in == 0 ? 0.0 : 100.0 * static_cast<double>(info.bytes_out) /
                                                                           static_cast<double>(info.bytes_in));
  Tell(name, std::to_string(info.bytes_in) + " -> " + std::to_string(info.bytes_out) + " bytes (" + ratio + ")" +
                 (toStdout ? "" : ", " + Shown(finalPath)));
  // A file that grew or shrank while it was read was not compressed whole.
  if (Options.RemoveSources && !toStdout && !In.IsStandardInput()) {
    PathFacts read = facts;
    read.Size = in.Bytes;
    RemoveSource(In.Path, read);
  }
}

void Job::Restore() {
  const bool testing = Options.Mode == VornzMode::Test;
  const bool listing = Options.Mode == VornzMode::List;
  const std::string name = InputName();
  std::FILE* source = stdin;
  PathFacts facts;
  facts.Mode = 0666;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, &std::fclose);
  if (!In.IsStandardInput()) {
    OpenedInput opened = OpenSource(name);
    if (opened.File == nullptr) return;
    owned.reset(opened.File);
    source = opened.File;
    facts = opened.Facts;
  } else if (const auto stream = LookAtStream(stdin); stream && stream->Kind == PathKind::Regular) {
    facts.Size = stream->Size;
    facts.Mode = stream->Mode;
  }

  // Where the restored bytes go: each member to its own file (beside the
  // archive or into --output-dir), or all of them one after another into
  // -o FILE or standard output.
  const bool toStdout = !testing && !listing &&
                        (Options.ToStandardOutput ||
                         (In.IsStandardInput() && Options.OutputFile.empty() && Options.OutputDirectory.empty()));
  const bool toOneFile = !testing && !listing && !toStdout && !Options.OutputFile.empty();
  const std::string folder = !Options.OutputDirectory.empty() ? Options.OutputDirectory : FolderOf(In.Path);

  StreamEnd in{source};
  const vorn_reader reader{&ReadStream, &in};
  vorn_archive_reader* walk = nullptr;
  if (const vorn_status made = vorn_archive_reader_create(&reader, Run.Model, &walk); made != VORN_OK) {
    Error(name, vorn_status_string(made));
    return;
  }
  std::unique_ptr<vorn_archive_reader, void (*)(vorn_archive_reader*)> walkOwner(walk, &vorn_archive_reader_free);

  TemporaryOutput oneFile;
  bool oneFileReplace = false;
  uint64_t members = 0;
  uint64_t restoredBytes = 0;
  bool failed = false;
  std::string listingText;
  for (;;) {
    vorn_member_header header{};
    int found = 0;
    const vorn_status next = vorn_archive_next_member(walk, &header, &found);
    const std::string memberName(reinterpret_cast<const char*>(header.name), header.name_size);
    const std::string memberText = "member " + std::to_string(members + 1);
    if (next != VORN_OK) {
      // The reader reads no name behind bytes that are no member header.
      if (next == VORN_DAMAGED_INPUT && header.name_size == 0) {
        Error(name, members == 0 ? std::string("not a vornz archive (no member header at its start)")
                                 : memberText + ": damaged header");
      } else if (next == VORN_DAMAGED_INPUT) {
        Error(name, memberText + ": '" + Shown(memberName) + "' is not a plain file name");
      } else if (next == VORN_TRUNCATED_INPUT) {
        Error(name, memberText + ": the archive ends inside its name (cut short)");
      } else {
        Error(name, Reason(next, in, StreamEnd{}));
      }
      failed = true;
      break;
    }
    if (found == 0) break;
    ++members;

    std::string finalPath;
    TemporaryOutput memberFile;
    bool replace = false;
    StreamEnd out{stdout};
    uint64_t counted = 0;
    vorn_writer writer{&WriteStream, &out};
    // A restored file gets the archive's permission bits, under the umask,
    // without the write bits when the member was read-only.
    const uint32_t mode = (facts.Mode & 0777) & ((header.attributes & VORN_ATTRIBUTE_READ_ONLY) ? 0555 : 0777);
    if (testing || listing) {
      writer = vorn_writer{&CountBytes, &counted};
    } else if (toOneFile) {
      if (oneFile.Stream() == nullptr) {
        if (!MayWrite(Options.OutputFile, oneFileReplace, false)) {
          failed = true;
          break;
        }
        if (const int error = oneFile.Create(Options.OutputFile, mode); error != 0) {
          Error(Options.OutputFile, std::strerror(error));
          failed = true;
          break;
        }
      }
      out.File = oneFile.Stream();
    } else if (!toStdout) {
      finalPath = JoinPath(folder, memberName);
      // A member that may not be written is passed over (decoded into
      // nothing) and the archive's later members are still restored.
      if (!MayWrite(finalPath, replace, false)) {
        writer = vorn_writer{&CountBytes, &counted};
      } else if (const int error = memberFile.Create(finalPath, mode); error != 0) {
        Error(finalPath, std::strerror(error));
        writer = vorn_writer{&CountBytes, &counted};
      } else {
        out.File = memberFile.Stream();
      }
    }

    ProgressContext context;
    const vorn_progress progress = StartProgress(context, memberName, facts.Size);
    context.InBase = in.Bytes;
    vorn_stream_info info{};
    vorn_status status = vorn_archive_decode_member(walk, &writer, &progress, &info);
    Run.Log->ClearProgress(Index);
    if (status == VORN_OK && toStdout && std::fflush(stdout) != 0) {
      out.Error = errno;
      status = VORN_WRITE_FAILED;
    }
    const uint64_t restored = writer.write == &CountBytes ? counted : info.bytes_out;
    const uint64_t memberBytes = 16 + header.name_size + info.bytes_in;
    if (status != VORN_OK) {
      if (status == VORN_WRITE_FAILED) {
        Error(toStdout ? "stdout" : toOneFile ? Options.OutputFile : finalPath, Reason(status, in, out));
      } else if (status == VORN_TRUNCATED_INPUT) {
        Error(name, memberText + " (" + Shown(memberName) + "): the stream runs past the end of the archive");
      } else {
        Error(name, memberText + " (" + Shown(memberName) + "): " + Reason(status, in, out));
      }
      failed = true;
      break;
    }
    ReportModelUse(name + " (" + Shown(memberName) + ")", header.settings.order);
    restoredBytes += restored;
    if (listing) {
      int64_t seconds = 0;
      char when[32] = "-";
      if (vorn_dos_to_unix_time(header.dos_time, header.dos_date, &seconds) == VORN_OK) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm parts{};
        gmtime_r(&t, &parts);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
      }
      char row[160];
      std::snprintf(row, sizeof row, "%12llu %12llu  %-19s %5d %6d  %-7s  ",
                    static_cast<unsigned long long>(memberBytes), static_cast<unsigned long long>(restored), when,
                    header.settings.order, header.settings.memory_mb, MethodName(header.settings.method).c_str());
      listingText += row + Shown(memberName) + "\n";
    }
    if (!memberFile.Stream()) continue;
    int64_t seconds = 0;
    if (vorn_dos_to_unix_time(header.dos_time, header.dos_date, &seconds) == VORN_OK) {
      memberFile.SetModifiedTime(seconds, 0);
    }
    if (!CommitOutput(memberFile, finalPath, replace)) continue;
    Tell(name, memberText + ": " + Shown(finalPath) + ", " + std::to_string(restored) + " bytes");
  }

  if (listing) {
    std::string text = "     archive     restored  time (UTC)          order memory  method   name\n";
    if (!In.IsStandardInput()) text = Shown(name) + ":\n" + text;
    Run.Log->Say(Index, stdout, text + listingText);
  }
  if (failed) return;
  if (members == 0) {
    Warn(name, "holds no member");
  }
  if (toOneFile && oneFile.Stream() != nullptr) {
    if (!CommitOutput(oneFile, Options.OutputFile, oneFileReplace)) return;
  }
  if (testing) {
    Tell(name, std::to_string(members) + (members == 1 ? " member" : " members") + ", " +
                   std::to_string(restoredBytes) + " bytes restored, OK");
  }
  if (Options.RemoveSources && !testing && !listing && !In.IsStandardInput() && !toStdout) {
    RemoveSource(In.Path, facts);
  }
}

}  // namespace

namespace {

// The inputs a file argument stands for: itself, or with -r every file
// under a folder, each folder's entries in name order. In a folder, links
// are passed over, and so are files of the wrong kind for the mode (archives
// when compressing, everything else when restoring), without a word.
void CollectInputs(RunState& run, const std::string& argument, std::vector<Input>& inputs,
                   std::vector<std::string>& warnings, std::vector<std::string>& errors) {
  const VornzOptions& options = run.Options;
  if (argument == "-") {
    inputs.push_back(Input{});
    return;
  }
  int error = 0;
  const std::optional<PathFacts> facts = LookAtPath(argument, true, error);
  if (!facts) {
    errors.push_back("vornz: " + Shown(argument) + ": " + std::strerror(error) + "\n");
    return;
  }
  if (facts->Kind != PathKind::Directory) {
    if (options.Mode == VornzMode::Compress && EndsWith(argument, Suffix) && !options.Force) {
      warnings.push_back("vornz: " + Shown(argument) + ": already has the " + Suffix +
                         " suffix; left alone (-f compresses it)\n");
      return;
    }
    inputs.push_back(Input{argument});
    return;
  }
  if (!options.Recursive) {
    warnings.push_back("vornz: " + Shown(argument) + ": is a directory; left alone (-r goes into it)\n");
    return;
  }
  std::vector<std::string> names;
  std::error_code listError;
  for (std::filesystem::directory_iterator entry(argument, listError), end; !listError && entry != end;
       entry.increment(listError)) {
    names.push_back(entry->path().filename().string());
  }
  if (listError) {
    errors.push_back("vornz: " + Shown(argument) + ": " + listError.message() + "\n");
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = JoinPath(argument, name);
    const std::optional<PathFacts> found = LookAtPath(path, false, error);
    if (!found) continue;
    if (found->Kind == PathKind::Directory) {
      CollectInputs(run, path, inputs, warnings, errors);
    } else if (found->Kind == PathKind::Regular && EndsWith(name, Suffix) == (options.Mode != VornzMode::Compress)) {
      inputs.push_back(Input{path});
    }
  }
}

// No model larger than the largest model memory fits any stream, so the
// reading stops there: a sparse file of gigabytes is never read whole.
constexpr size_t LargestUsableModelBytes = size_t{VORN_MAX_MEMORY_MB} << 20;

// The model file, whole, or its first bytes past LargestUsableModelBytes
// (tooLarge is then set). Only a regular file: a folder would throw from a
// C++ stream, and a pipe would wait for a writer.
std::vector<uint8_t> ReadWholeFile(const std::string& path, int& error, bool& notRegular, bool& tooLarge) {
  OpenedInput opened = OpenInputFile(path);
  notRegular = opened.NotRegular;
  error = opened.Error;
  tooLarge = false;
  if (opened.File == nullptr) return {};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(opened.File, &std::fclose);
  // The size as opened decides at once; the reading still stops should the
  // file grow.
  if (opened.Facts.Size > LargestUsableModelBytes) {
    tooLarge = true;
    return {};
  }
  std::vector<uint8_t> bytes;
  uint8_t piece[1 << 16];
  for (size_t got; (got = std::fread(piece, 1, sizeof piece, opened.File)) != 0;) {
    bytes.insert(bytes.end(), piece, piece + got);
    if (bytes.size() > LargestUsableModelBytes) {
      tooLarge = true;
      return {};
    }
  }
  if (std::ferror(opened.File)) error = errno != 0 ? errno : EIO;
  return bytes;
}

}  // namespace

int RunVornz(int argc, const char* const* argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  ParsedCommandLine parsed = ReadCommandLine(argc > 0 ? argv[0] : "vornz", arguments);
  if (!parsed.Error.empty()) {
    std::fprintf(stderr, "vornz: %s\nTry 'vornz --help' for more information.\n", parsed.Error.c_str());
    return 1;
  }
  RunState run;
  run.Options = std::move(parsed.Options);
  VornzOptions& options = run.Options;
  if (options.ShowHelp) {
    std::fputs(HelpText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (options.ShowVersion) {
    std::printf("vornz %s\n", vorn_version_string());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  auto fail = [&](const std::string& message) {
    if (options.Quiet < 2) std::fprintf(stderr, "vornz: %s\n", message.c_str());
    return 1;
  };
  if (options.Files.empty()) options.Files.push_back("-");
  if (!options.OutputFile.empty() && options.Files.size() > 1) {
    return fail("-o names the output of one input, and " + std::to_string(options.Files.size()) + " are given");
  }
  if (!options.OutputFile.empty() && !options.OutputDirectory.empty()) {
    return fail("-o and --output-dir cannot be given together");
  }
  if (options.StoredName && !vorn_is_plain_name(reinterpret_cast<const uint8_t*>(options.StoredName->data()),
                                                options.StoredName->size())) {
    return fail("--name: '" + Shown(*options.StoredName) + "' is not a plain file name");
  }
  run.Settings = SettingsOf(options);

  // Standard input and output as data: never compressed data to or from a
  // terminal without -f.
  const bool usesStdin = std::count(options.Files.begin(), options.Files.end(), "-") > 0;
  const bool writesStdout =
      options.ToStandardOutput || (usesStdin && options.OutputFile.empty() &&
                                   (options.Mode == VornzMode::Compress || options.OutputDirectory.empty()));
  if (options.Mode == VornzMode::Compress && writesStdout && IsTerminalStream(stdout) && !options.Force) {
    return fail("stdout: compressed data is not written to a terminal (-f forces it)");
  }
  if (options.Mode != VornzMode::Compress && usesStdin && IsTerminalStream(stdin) && !options.Force) {
    return fail("stdin: compressed data is not read from a terminal (-f forces it)");
  }
  if (!options.OutputDirectory.empty()) {
    std::error_code made;
    std::filesystem::create_directory(options.OutputDirectory, made);
    int error = 0;
    const std::optional<PathFacts> folder = LookAtPath(options.OutputDirectory, true, error);
    if (!folder || folder->Kind != PathKind::Directory) {
      return fail(Shown(options.OutputDirectory) + ": " + (folder ? std::strerror(ENOTDIR) : std::strerror(error)));
    }
  }

  if (!options.ModelFile.empty()) {
    int error = 0;
    bool notRegular = false, tooLarge = false;
    const std::vector<uint8_t> bytes = ReadWholeFile(options.ModelFile, error, notRegular, tooLarge);
    if (notRegular) return fail(Shown(options.ModelFile) + ": not a regular file");
    if (tooLarge) return fail(Shown(options.ModelFile) + ": larger than any model memory, so never usable");
    if (error != 0) return fail(Shown(options.ModelFile) + ": " + std::strerror(error));
    const vorn_status made = vorn_model_from_bytes(bytes.data(), bytes.size(), &run.Model);
    if (made != VORN_OK) {
      return fail(Shown(options.ModelFile) + ": " +
                  (made == VORN_UNUSABLE_MODEL ? std::string("not a usable model") : vorn_status_string(made)));
    }
  }
  std::unique_ptr<vorn_model, void (*)(vorn_model*)> modelOwner(run.Model, &vorn_model_free);

  std::vector<Input> inputs;
  std::vector<std::string> warnings, errors;
  for (const std::string& file : options.Files) CollectInputs(run, file, inputs, warnings, errors);
  for (const std::string& message : errors) {
    run.Raise(Severity::Error);
    if (options.Quiet < 2) std::fputs(message.c_str(), stderr);
  }
  for (const std::string& message : warnings) {
    run.Raise(Severity::Warning);
    if (options.Quiet < 1) std::fputs(message.c_str(), stderr);
  }
  for (const Input& input : inputs) {
    int error = 0;
    if (input.IsStandardInput()) continue;
    if (const auto facts = LookAtPath(input.Path, true, error)) run.InputFiles.insert({facts->Device, facts->Inode});
  }

  // Jobs that share standard input or output run one after another, since
  // their bytes must follow each other there.
  int threads = options.Threads == 0 ? UsableProcessorCount() : options.Threads;
  if (writesStdout || usesStdin) threads = 1;
  threads = std::max(1, std::min<int>(threads, static_cast<int>(inputs.size())));
  run.CanAsk = !options.Force && !usesStdin && IsTerminalStream(stdin) && IsTerminalStream(stderr);
  run.Log = std::make_unique<OrderedLog>(inputs.size(), options.Quiet == 0 && IsTerminalStream(stderr));
  WatchForEndingSignals(threads + 1);

  std::atomic<size_t> nextJob{0};
  auto work = [&] {
    vorn_coder* coder = nullptr;
    if (vorn_coder_create(&coder) != VORN_OK) coder = nullptr;
    for (size_t index = nextJob++; index < inputs.size(); index = nextJob++) {
      Job(run, index, inputs[index], coder).Execute();
    }
    vorn_coder_free(coder);
  };
  std::vector<std::thread> workers;
  for (int worker = 1; worker < threads; ++worker) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();

  if (options.Mode == VornzMode::List && !inputs.empty()) {
    std::printf("(An archive does not record whether a model was used: the restored sizes are those decoded %s.)\n",
                run.Model == nullptr ? "without a model" : ("with " + Shown(options.ModelFile)).c_str());
  }
  if (std::fflush(stdout) != 0) {
    run.Raise(Severity::Error);
    if (options.Quiet < 2) std::fprintf(stderr, "vornz: stdout: %s\n", std::strerror(errno));
  }
  return run.WorstStatus.load();
}

}  // namespace vorn
