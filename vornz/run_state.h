// What every job of a vornz run shares: the options, the coding settings,
// the model, the ordered log, the exit status and the record of which files
// are inputs of the run and which it has written.
#pragma once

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
  vorn_model* Model = nullptr;
  std::unique_ptr<OrderedLog> Log;
  bool CanAsk = false;  // the overwrite question can be put
  ExitStatus Status;

  // Filled before any job starts, read only afterwards.
  std::vector<FileIdentity> InputFiles;

  std::mutex WrittenLock;  // guards the two below
  std::set<std::string> WrittenPaths;
  std::vector<FileIdentity> WrittenFiles;

  void Raise(Severity severity) { Status.Raise(severity); }
};

// The three a stream is coded with, from the level and the options that
// override it.
vorn_settings SettingsOf(const VornzOptions& options);

}  // namespace vorn
