// The parts of a vornz job that compressing and restoring share: the
// messages, the checks before a file is written, putting an output into
// place, and --rm.
#include "vornz/job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/steady_clock.h"
#include "vornz/path_names.h"
#include "vornz/program_name.h"

namespace vorn {

// Runs one job from start to finish and holds the steps both directions share. Messages go to the
// ordered log under the job's index, and severities are raised on the shared run state. An output
// is checked before it is written and again when it is put into place, at the job's turn; only
// then is it recorded, for later jobs to respect and for the removal of the source to verify.
// Finish has to come last, whatever the outcome, because later jobs wait in TakeTurn until this
// one is done.
void Job::Execute() {
  if (Options.Mode == VornzMode::Compress) {
    Compress();
  } else {
    Restore();
  }
  Run.Log->Finish(Index);
}

void Job::Error(const std::string& name, const std::string& what) {
  // The severity is raised before the quiet test, so silencing the message does not change the
  // outcome of the run. Errors survive one -q; warnings do not.
  Run.Raise(Severity::Error);
  if (Options.Quiet < 2) Run.Log->Say(Index, stderr, ProgramName() + ": " + Shown(name) + ": " + what + "\n");
}

void Job::Warn(const std::string& name, const std::string& what) {
  Run.Raise(Severity::Warning);
  if (Options.Quiet < 1) Run.Log->Say(Index, stderr, ProgramName() + ": " + Shown(name) + ": " + what + "\n");
}

void Job::Note(const std::string& name, const std::string& what) {
  if (Options.Quiet < 1) Run.Log->Say(Index, stderr, ProgramName() + ": " + Shown(name) + ": " + what + "\n");
}

void Job::Tell(const std::string& name, const std::string& what) {
  if (Options.Verbose > 0 && Options.Quiet == 0) {
    Run.Log->Say(Index, stderr, ProgramName() + ": " + Shown(name) + ": " + what + "\n");
  }
}

std::string Job::InputName() const { return In.IsStandardInput() ? StandardInputName : In.Path; }

void Job::TakeTurn() { Run.Log->WaitForTurn(Index); }

// The returned struct may point at `context`, so the context has to outlive the coding call that
// uses it. When no progress is shown, the callback stays null.
vorn_progress Job::StartProgress(ProgressContext& context, const std::string& name, uint64_t total) {
  context.Log = Run.Log.get();
  context.Job = Index;
  context.Name = name;
  context.Total = total;
  context.Started = SteadyMilliseconds();
  // Starting equal to Started, the time since the last display is counted from the beginning of
  // the job.
  context.LastShown = context.Started;
  vorn_progress progress{};
  if (Run.Log->ShowsProgress()) {
    progress.report = &ReportProgress;
    progress.opaque = &context;
  }
  return progress;
}

std::string Job::Reason(vorn_status status, const StreamEnd& in, const StreamEnd& out, int memoryMb) const {
  switch (status) {
    // A failed stream may carry no system error; EIO stands in, since strerror(0) would describe a
    // success.
    case VORN_READ_FAILED: return std::strerror(in.Error != 0 ? in.Error : EIO);
    case VORN_WRITE_FAILED: return std::strerror(out.Error != 0 ? out.Error : EIO);
    case VORN_TRUNCATED_INPUT: return "the archive ends inside a stream (cut short)";
    case VORN_DAMAGED_INPUT: return "damaged member header";
    case VORN_OUT_OF_MEMORY: return "out of memory for a model of " + std::to_string(memoryMb) + " MB";
    case VORN_UNUSABLE_MODEL: return "the model " + Shown(Options.ModelFile) + " does not fit into the model memory";
    default: return vorn_status_string(status);
  }
}

// The text begins with a semicolon because it is meant to be appended to another message, not said
// alone.
std::string Job::ModelHint() const {
  if (Options.ModelFile.empty()) {
    return "; the archive may have been made with a model file (-M FILE restores with it)";
  }
  return "; the archive may have been made with another model file, or without one (-M FILE names the model; "
         "without -M, none is used)";
}

void Job::ReportModelUse(const std::string& name, int order) {
  if (Options.ModelFile.empty()) return;
  const int depth = Run.ModelDepth();
  // Equal orders count as used: a model of order 4 serves a stream of order 4 or more, while one
  // of order 6 is reported as too deep for it.
  if (depth <= order) {
    Tell(name, "model " + Shown(Options.ModelFile) + " used");
  } else {
    Tell(name, "model " + Shown(Options.ModelFile) + " not used: its order " + std::to_string(depth) +
                   " is deeper than the order " + std::to_string(order));
  }
}

// An irregular file is only a warning, other failures are errors. Either way the reason has been
// said, so a caller that finds File null just stops.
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

bool Job::MayWrite(const std::string& finalPath, bool& replace, bool commitTime) {
  int error = 0;
  const OutputTarget target = LookAtOutputTarget(finalPath, error);
  // What the name itself is (a link, not its target): an output replaces
  // a link, never what it points to.
  FileIdentity existing;
  bool exists = false;
  if (target != OutputTarget::Nothing) {
    if (const std::optional<PathFacts> facts = LookAtPath(finalPath, false, error)) {
      existing = facts->Identity();
      exists = true;
    }
  }
  {
    // Other jobs add to both lists as they commit, hence the lock. The block ends before the cases
    // below, so no job holds it while waiting for its turn or for an answer.
    std::lock_guard<std::mutex> guard(Run.WrittenLock);
    // By name and by file: another spelling of the path is the same output.
    if (Run.WrittenPaths.count(finalPath) != 0 ||
        (exists && std::find(Run.WrittenFiles.begin(), Run.WrittenFiles.end(), existing) != Run.WrittenFiles.end())) {
      Error(finalPath, "was written earlier in this run; not overwritten");
      return false;
    }
  }
  switch (target) {
    case OutputTarget::Nothing:
      replace = false;
      return true;
    case OutputTarget::NullDevice:
      // Written into, as it is, and kept: nothing there to lose.
      replace = true;
      return true;
    case OutputTarget::Directory:
      Error(finalPath, "is a directory; not overwritten");
      return false;
    case OutputTarget::Device:
    case OutputTarget::Pipe:
    case OutputTarget::Socket:
      Error(finalPath, "not a regular file; not overwritten");
      return false;
    case OutputTarget::Unknown:
      Error(finalPath, std::strerror(error != 0 ? error : EIO));
      return false;
    case OutputTarget::RegularFile:
    case OutputTarget::SymbolicLink:
      break;
  }
  // Comes before the test of Force, so even -f cannot replace an input. InputFiles is read without
  // a lock and therefore has to be complete before the jobs start.
  if (exists && std::find(Run.InputFiles.begin(), Run.InputFiles.end(), existing) != Run.InputFiles.end()) {
    Error(finalPath, "is an input of this run; not overwritten");
    return false;
  }
  // `replace` may arrive true from the earlier check. That consent carries over to commit time, so
  // the user is not asked twice about the same output.
  if (Options.Force || replace) {
    replace = true;
    return true;
  }
  if (!Run.CanAsk) {
    Error(finalPath, "already exists; not overwritten (-f replaces it)");
    return false;
  }
  // Waiting for the turn keeps questions in input order and lets one job at a time read the
  // answer. At commit time the turn is already held.
  if (!commitTime) TakeTurn();
  Run.Log->ClearProgress(Index);
  std::fprintf(stderr, "%s: %s: already exists; overwrite (y/N)? ", ProgramName().c_str(), Shown(finalPath).c_str());
  std::fflush(stderr);
  // Zeroed so that end of input leaves no answer, which counts as no; so does an empty line. Only
  // the first character matters: "yes" and "y" both agree.
  char answer[64] = {0};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) std::fputc('\n', stderr);
  if (answer[0] == 'y' || answer[0] == 'Y') {
    replace = true;
    return true;
  }
  Warn(finalPath, "not overwritten");
  return false;
}

// EEXIST gets here from a commit without `replace` when the name was taken after the check;
// CreateOutput words its own EEXIST differently.
std::string Job::OutputFailure(int error) {
  switch (error) {
    case EEXIST: return "already exists; not overwritten (-f replaces it)";
    case EISDIR: return "is a directory; not overwritten";
    default: return std::strerror(error);
  }
}

int Job::CreateOutput(TemporaryOutput& output, const std::string& finalPath, uint32_t mode) {
  const int error = output.Create(finalPath, mode);
  if (error == EEXIST) {
    // The check found the name free or a regular file; what is there now
    // is something no output may replace.
    Error(finalPath, "not a regular file; not overwritten");
  } else if (error != 0) {
    Error(finalPath, OutputFailure(error));
  }
  return error;
}

bool Job::CommitOutput(TemporaryOutput& output, const std::string& finalPath, bool replace) {
  // Outputs go into place in input order, so that a run on many threads
  // meets the same files as a run on one.
  TakeTurn();
  // The check is repeated because the name may have been taken while this job was coding, by an
  // earlier job or another program. `replace` is a local copy, so a yes given here reaches Commit
  // below but not the caller.
  if (!MayWrite(finalPath, replace, true)) {
    output.Discard();
    return false;
  }
  PathFacts written;
  const int error = output.Commit(replace, written);
  if (error != 0) {
    Error(finalPath, OutputFailure(error));
    return false;
  }
  // Recorded only after the commit succeeded, so a failed output neither blocks a later job nor
  // counts as made.
  std::lock_guard<std::mutex> guard(Run.WrittenLock);
  Run.WrittenPaths.insert(finalPath);
  if (!written.IsNullDevice) Run.WrittenFiles.push_back(written.Identity());
  // Every committed output is listed here, the null device included, because RemoveSource hands
  // the list on to decide whether the source may go.
  Written.emplace_back(finalPath, written.Identity());
  return true;
}

// The decision rests on the facts from when the input was opened, the outputs recorded by
// CommitOutput and `completed`, so it has to be called after the last commit.
void Job::RemoveSource(const std::string& path, const PathFacts& opened, bool completed) {
  RemovalRecord record;
  record.InputAtOpen = opened;
  record.Outputs = Written;
  record.Completed = completed;
  const RemovalDecision decision = DecideInputRemoval(path, record);
  // Only Remove leaves the switch; every other verdict returns and keeps whatever is at `path`.
  switch (decision.Verdict) {
    case RemovalVerdict::Remove: break;
    // A restored member that took the archive's own name replaced it: the
    // archive is gone already, and the new file stays.
    case RemovalVerdict::TakenByOutput: return;
    // What was not done has been said already.
    case RemovalVerdict::NotCompleted: return;
    case RemovalVerdict::InputChanged: Error(path, "changed while it was read; not removed"); return;
    case RemovalVerdict::OutputMissing:
      Error(path, "not removed: its output " + Shown(decision.Output) + " is no longer there");
      return;
    case RemovalVerdict::OutputDiscarded:
      Warn(path, "not removed: its output went into the null device");
      return;
    case RemovalVerdict::OutputNotSynced:
      Error(path, "not removed: its output " + Shown(decision.Output) + " could not be flushed to the disk: " +
                      std::strerror(decision.Error));
      return;
  }
  int error = 0;
  // Looked at before the removal, since afterwards the name is gone, and without following links,
  // so that a link is seen as one. If the look fails, only the note is lost; `error` is then
  // overwritten by the result of the removal.
  const std::optional<PathFacts> named = LookAtPath(path, false, error);
  error = RemovePath(path);
  if (error != 0) {
    Error(path, std::string("not removed: ") + std::strerror(error));
  } else if (named && named->Kind == PathKind::SymbolicLink) {
    Note(path, "a symbolic link: the link is removed, not the file it names");
  }
}

}  // namespace vorn
