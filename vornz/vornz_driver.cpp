// The run of vornz: the options checked as a whole, the model file read,
// the input list gathered, then the jobs run on their threads; the exit
// status is the worst outcome of any of them. The rooms: input_list.*,
// job.* (compress_job.cpp, restore_job.cpp), job_pool.*, exit_status.h.
#include "vornz/vornz_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_output.h"
#include "vorn/vorn.h"
#include "vornz/command_line.h"
#include "vornz/input_list.h"
#include "vornz/job_pool.h"
#include "vornz/ordered_log.h"
#include "vornz/path_names.h"
#include "vornz/program_name.h"
#include "vornz/run_state.h"

namespace vorn {

vorn_settings SettingsOf(const VornzOptions& options) {
  // The levels are the library's, so that a program on libvorn that asks
  // for level N writes what vornz -N writes.
  vorn_settings level{};
  vorn_level_settings(options.Level == 0 ? VORN_DEFAULT_LEVEL : options.Level, &level);
  vorn_settings settings;
  settings.order = options.Order.value_or(level.order);
  settings.memory_mb = options.MemoryMb.value_or(level.memory_mb);
  settings.method = options.Method.value_or(level.method);
  return settings;
}

namespace {

// No model larger than the largest model memory fits any stream, so the
// reading stops there: a sparse file of gigabytes is never read whole.
constexpr size_t LargestUsableModelBytes = size_t{VORN_MAX_MEMORY_MB} << 20;

// The model file, whole; or, past LargestUsableModelBytes, nothing but its
// first byte, the model's depth, in `tooLargeDepth` (-1 otherwise). Only a
// regular file: a folder would throw from a C++ stream, and a pipe would
// wait for a writer.
std::vector<uint8_t> ReadWholeFile(const std::string& path, int& error, bool& notRegular, int& tooLargeDepth) {
  OpenedInput opened = OpenInputFile(path);
  notRegular = opened.NotRegular;
  error = opened.Error;
  tooLargeDepth = -1;
  if (opened.File == nullptr) return {};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(opened.File, &std::fclose);
  // The size as opened decides at once; the reading still stops should the
  // file grow.
  if (opened.Facts.Size > LargestUsableModelBytes) {
    tooLargeDepth = std::fgetc(opened.File);
    if (tooLargeDepth == EOF) tooLargeDepth = 0;
    return {};
  }
  std::vector<uint8_t> bytes;
  uint8_t piece[1 << 16];
  for (size_t got; (got = std::fread(piece, 1, sizeof piece, opened.File)) != 0;) {
    bytes.insert(bytes.end(), piece, piece + got);
    if (bytes.size() > LargestUsableModelBytes) {
      tooLargeDepth = bytes[0];
      return {};
    }
  }
  if (std::ferror(opened.File)) error = errno != 0 ? errno : EIO;
  return bytes;
}

}  // namespace

int RunVornz(int argc, const char* const* argv, ClosedStreams closed) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  ParsedCommandLine parsed = ReadCommandLine(argc > 0 ? argv[0] : "vornz", arguments, ReadEnvironment());
  const char* program = ProgramName().c_str();
  if (!parsed.Error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, parsed.Error.c_str(), program);
    return 1;
  }
  RunState run;
  run.Options = std::move(parsed.Options);
  VornzOptions& options = run.Options;
  if (options.ShowHelp) {
    std::fputs(HelpText(ProgramName()).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (options.ShowVersion) {
    std::printf("vornz %s\n", vorn_version_string());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  auto fail = [&](const std::string& message) {
    if (options.Quiet < 2) std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 1;
  };
  if (options.Files.empty()) options.Files.push_back("-");
  // A piped /dev/stdin is no regular file and would be refused; it means
  // what "-" means.
  std::replace(options.Files.begin(), options.Files.end(), std::string("/dev/stdin"), std::string("-"));
  const bool usesStdin = std::count(options.Files.begin(), options.Files.end(), "-") > 0;
  if (options.StoredName && static_cast<size_t>(usesStdin) != options.Files.size()) {
    return fail("--name applies to standard input only, and a file is named");
  }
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
  if (options.Mode == VornzMode::Compress && options.Format == VornzFormat::Archive && options.LongLog.value_or(0) != 0) {
    return fail("--long: the archives of the vrn format hold no long-range copies (frames do)");
  }
  run.Settings = SettingsOf(options);
  run.LevelLongLog = vorn_level_long_log(options.Level == 0 ? VORN_DEFAULT_LEVEL : options.Level);

  // Standard input and output as data: never compressed data to or from a
  // terminal without -f.
  const bool writesStdout =
      options.ToStandardOutput || (usesStdin && options.OutputFile.empty() && options.OutputDirectory.empty());
  if (closed.Output && ((writesStdout && options.Mode != VornzMode::Test) || options.Mode == VornzMode::List)) {
    return fail(std::string("stdout: ") + std::strerror(EBADF));
  }
  if (usesStdin && closed.Input) return fail(std::string("stdin: ") + std::strerror(EBADF));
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
    bool notRegular = false;
    int tooLargeDepth = -1;
    const std::vector<uint8_t> bytes = ReadWholeFile(options.ModelFile, error, notRegular, tooLargeDepth);
    if (notRegular) return fail(Shown(options.ModelFile) + ": not a regular file");
    if (error != 0) return fail(Shown(options.ModelFile) + ": " + std::strerror(error));
    if (tooLargeDepth >= 0) {
      // No stream can use it; but one whose order is below its depth passes
      // it over whatever its size, as it does any deeper model. A model
      // every stream of the run would use is refused before anything.
      const int lowestOrder = options.Mode == VornzMode::Compress ? run.Settings.order : VORN_MIN_ORDER;
      if (tooLargeDepth <= lowestOrder) {
        return fail(Shown(options.ModelFile) + ": larger than any model memory, so never usable");
      }
      run.OversizedModelDepth = tooLargeDepth;
    } else if (const vorn_status made = vorn_model_from_bytes(bytes.data(), bytes.size(), &run.Model);
               made != VORN_OK) {
      return fail(Shown(options.ModelFile) + ": " +
                  (made == VORN_UNUSABLE_MODEL ? std::string("not a usable model") : vorn_status_string(made)));
    }
  }
  std::unique_ptr<vorn_model, void (*)(vorn_model*)> modelOwner(run.Model, &vorn_model_free);

  std::vector<Input> inputs;
  std::vector<std::string> warnings, errors;
  for (const std::string& file : options.Files) CollectInputs(options, file, inputs, warnings, errors);
  for (const std::string& message : errors) {
    run.Raise(Severity::Error);
    if (options.Quiet < 2) std::fputs(message.c_str(), stderr);
  }
  for (const std::string& message : warnings) {
    run.Raise(Severity::Warning);
    if (options.Quiet < 1) std::fputs(message.c_str(), stderr);
  }
  RecordInputFiles(run, inputs);

  const ThreadShare share = ShareThreads(options, usesStdin, writesStdout, inputs.size());
  const int threads = share.FileThreads;
  run.CanAsk = !options.Force && !usesStdin && IsTerminalStream(stdin) && IsTerminalStream(stderr);
  run.Log = std::make_unique<OrderedLog>(inputs.size(), options.Quiet == 0 && IsTerminalStream(stderr));
  WatchForEndingSignals(threads + 1);

  RunJobs(run, inputs, share);

  if (options.Mode == VornzMode::List && run.ListedArchive) {
    std::printf("(An archive does not record whether a model was used: the restored sizes are those decoded %s.)\n",
                options.ModelFile.empty() ? "without a model" : ("with " + Shown(options.ModelFile)).c_str());
  }
  if (std::fflush(stdout) != 0) {
    run.Raise(Severity::Error);
    if (options.Quiet < 2) std::fprintf(stderr, "%s: stdout: %s\n", program, std::strerror(errno));
  }
  return run.Status.Value();
}

}  // namespace vorn
