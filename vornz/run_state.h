// What every job of a vornz run shares: the options, the coding settings,
// the model, the ordered log, the exit status and the record of which files
// are inputs of the run and which it has written.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_output.h"
#include "vorn/vorn.h"
#include "vornz/command_line.h"
#include "vornz/exit_status.h"
#include "vornz/ordered_log.h"

namespace vorn {

struct RunState {
  VornzOptions Options;
  vorn_settings Settings{};
  int LevelLongLog = 0;  // the long-range window the level chooses; 0: none
  vorn_model* Model = nullptr;
  // A model file larger than any model memory is never read: its depth
  // alone (its first byte) says which streams pass it over. -1: none.
  int OversizedModelDepth = -1;
  std::unique_ptr<OrderedLog> Log;
  bool CanAsk = false;  // the overwrite question can be put
  ExitStatus Status;
  // -l met an archive of the Vorn program, whose sizes are decoded ones.
  std::atomic<bool> ListedArchive{false};

  // Filled before any job starts, read only afterwards.
  std::vector<FileIdentity> InputFiles;

  std::mutex WrittenLock;  // guards the two below
  std::set<std::string> WrittenPaths;
  std::vector<FileIdentity> WrittenFiles;

  void Raise(Severity severity) { Status.Raise(severity); }
  // The greatest order of the model given with -M; -1 without one. A
  // stream of a lower order does not use it.
  int ModelDepth() const { return Model != nullptr ? vorn_model_order(Model) : OversizedModelDepth; }
};

// The three a stream is coded with, from the level and the options that
// override it.
vorn_settings SettingsOf(const VornzOptions& options);

}  // namespace vorn
