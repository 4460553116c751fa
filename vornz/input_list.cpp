// The input list of vornz.
#include "vornz/input_list.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file_output.h"
#include "vornz/path_names.h"
#include "vornz/program_name.h"

namespace vorn {

namespace {

// Turns one argument into the inputs a run will work on, walking folders when the options ask for
// it, and notes which files those inputs are. Results are appended to the caller's lists, so
// repeated calls build up one run in argument order. File identities are taken from the gathered
// list, and the jobs later compare their outputs against them before overwriting.
bool HasKnownSuffix(const std::string& name, const std::string& chosen) {
  for (const std::string& suffix : KnownSuffixes(chosen)) {
    if (EndsWith(name, suffix)) return true;
  }
  return false;
}

}  // namespace

// In a folder, links are passed over, and so are files of the wrong kind
// for the mode (archives when compressing, everything else when restoring),
// without a word: a tree mixes both, and -r means the ones that fit.
void CollectInputs(const VornzOptions& options, const std::string& argument, std::vector<Input>& inputs,
                   std::vector<std::string>& warnings, std::vector<std::string>& errors) {
  // Tested before any look at the file system, so a file really named - has to be given as ./-
  // instead.
  if (argument == "-") {
    inputs.push_back(Input{});
    return;
  }
  int error = 0;
  // Links are followed here, so a named link counts as what it points to; the look inside a folder
  // passes false.
  const std::optional<PathFacts> facts = LookAtPath(argument, true, error);
  if (!facts) {
    errors.push_back(ProgramName() + ": " + Shown(argument) + ": " + std::strerror(error) + "\n");
    return;
  }
  if (facts->Kind != PathKind::Directory) {
    if (options.Mode == VornzMode::Compress && !options.Force) {
      for (const std::string& suffix : KnownSuffixes(options.Suffix)) {
        if (!EndsWith(argument, suffix)) continue;
        warnings.push_back(ProgramName() + ": " + Shown(argument) + ": already has the " + Shown(suffix) +
                           " suffix; left alone (-f compresses it)\n");
        return;
      }
    }
    inputs.push_back(Input{argument});
    return;
  }
  if (!options.Recursive) {
    warnings.push_back(ProgramName() + ": " + Shown(argument) + ": is a directory; left alone (-r goes into it)\n");
    return;
  }
  std::vector<std::string> names;
  std::error_code listError;
  // The names are gathered and the folder closed before recursion starts; a failure midway drops
  // the whole folder, not just the rest.
  for (std::filesystem::directory_iterator entry(argument, listError), end; !listError && entry != end;
       entry.increment(listError)) {
    names.push_back(entry->path().filename().string());
  }
  if (listError) {
    errors.push_back(ProgramName() + ": " + Shown(argument) + ": " + listError.message() + "\n");
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = JoinPath(argument, name);
    const std::optional<PathFacts> found = LookAtPath(path, false, error);
    if (!found) continue;
    // Links match neither branch, so the walk cannot loop through them. A name without a known
    // suffix gives false == false when compressing and is taken, but false == true in the other
    // modes and is skipped.
    if (found->Kind == PathKind::Directory) {
      CollectInputs(options, path, inputs, warnings, errors);
    } else if (found->Kind == PathKind::Regular &&
               HasKnownSuffix(name, options.Suffix) == (options.Mode != VornzMode::Compress)) {
      inputs.push_back(Input{path});
    }
  }
}

void RecordInputFiles(RunState& run, const std::vector<Input>& inputs) {
  for (const Input& input : inputs) {
    int error = 0;
    if (input.IsStandardInput()) continue;
    if (const auto facts = LookAtPath(input.Path, true, error)) run.InputFiles.push_back(facts->Identity());
  }
}

}  // namespace vorn
