// The inputs of a vornz run: the file arguments as given, and with -r the
// files under each folder, gathered whole before any job starts.
#pragma once

#include <string>
#include <vector>

#include "vornz/run_state.h"

namespace vorn {

// One input of the run.
struct Input {
  std::string Path;  // empty: standard input
  bool IsStandardInput() const { return Path.empty(); }
};

// The inputs `argument` stands for, appended to `inputs`: itself, or with
// -r every file under a folder, each folder's entries in name order. Lines
// for what is passed over go to `warnings` and `errors`, whole, prefixed
// "vornz: ".
void CollectInputs(const VornzOptions& options, const std::string& argument, std::vector<Input>& inputs,
                   std::vector<std::string>& warnings, std::vector<std::string>& errors);

// Records the identity of every named input in `run.InputFiles`, so that no
// job writes over another's input.
void RecordInputFiles(RunState& run, const std::vector<Input>& inputs);

}  // namespace vorn
