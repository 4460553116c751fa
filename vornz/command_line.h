// The command line of vornz: options in the manner of gzip, xz and zstd,
// read into one record before any file is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

enum class VornzMode { Compress, Decompress, Test, List };

// What compressing writes: vornz's own checked frames (.vorn), or the
// archives of the Vorn program (.vrn). Reading tells the two by content.
enum class VornzFormat { Frame, Archive };

struct VornzOptions {
  VornzMode Mode = VornzMode::Compress;
  VornzFormat Format = VornzFormat::Frame;  // -F, --format
  bool ToStandardOutput = false;  // -c
  bool Force = false;             // -f
  bool Recursive = false;         // -r
  bool RemoveSources = false;     // --rm; -k after it undoes it
  bool UseStoredNames = false;    // -N
  int Quiet = 0;                  // each -q
  int Verbose = 0;                // each -v
  int Threads = 1;                // -T; 0: one per core
  int Level = 0;                  // -1 .. -9; 0: the default level
  std::optional<int> Order;       // --order, over the level's
  std::optional<int> MemoryMb;    // --memory
  std::optional<int> Method;      // --method
  // --long: a window log, 0 for no long-range pass, or WholeInput (--long
  // without a value). Unset: the level's choice.
  std::optional<int> LongLog;
  static constexpr int WholeInput = -1;
  std::string OutputFile;         // -o; empty: none ("-o -" is -c)
  std::string Suffix;             // -S; empty: .vorn or .vrn by the format
  std::string OutputDirectory;    // --output-dir; empty: beside the input
  std::optional<std::string> StoredName;  // --name
  std::string ModelFile;          // -M; empty: no model
  bool ShowHelp = false;
  bool ShowVersion = false;
  std::vector<std::string> Files;  // as given; "-" (or /dev/stdin) is standard input
};

// The window log of the long-range pass for one input: the level's choice
// (`levelLongLog`), the one given, or for --long without a value the log
// of a regular file's size rounded up (within the library's bounds) and
// PipeLongLog for a stream whose length is unknown. 0: no pass.
constexpr int PipeLongLog = 27;
int LongLogFor(const VornzOptions& options, int levelLongLog, bool regularFile, uint64_t size);

// The result of reading the command line: the options, or the message
// that explains why they cannot be read (without the "vornz: " prefix).
struct ParsedCommandLine {
  VornzOptions Options;
  std::string Error;
};

// The variables that set vornz's defaults; unset and empty are alike.
struct VornzEnvironment {
  std::string Options;  // VORNZ_OPT: options read before the command line
  std::string Level;    // VORNZ_CLEVEL: the default level
  std::string Threads;  // VORNZ_NBTHREADS: the default -T
};

// The variables as this process has them.
VornzEnvironment ReadEnvironment();

// Reads `arguments` (without the program name). `programName` is argv[0]:
// called as "unvornz" the program restores. Short options may be bundled
// ("-dc", "-T4", "-o" with its value in the same or the next argument);
// long options take their value after '=' or as the next argument, and
// may be cut to any unambiguous start ("--decomp"); "--" ends the options.
// Numbers out of range are errors, not clamped. The command line wins over
// VORNZ_OPT, which wins over VORNZ_CLEVEL and VORNZ_NBTHREADS; a bad value
// in a variable is an error that names it.
ParsedCommandLine ReadCommandLine(const std::string& programName, const std::vector<std::string>& arguments,
                                  const VornzEnvironment& environment = {});

// The --help text, under the name the program was run as.
std::string HelpText(const std::string& programName);

}  // namespace vorn
