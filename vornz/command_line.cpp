// Option reading for vornz. Each option is one row of a table, so the help
// text, the short letter and the long name cannot drift apart.
#include "vornz/command_line.h"

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "vorn/vorn.h"

namespace vorn {

namespace {

// Names what an option does, not how it is spelled: synonyms share one id, which lets FindLong
// tell two names of one option from two different options. Reader::Apply switches on it.
enum class OptionId {
  ToStdout, Decompress, Compress, Keep, Force, Test, List, Quiet, Verbose, Threads, Recursive, Output, Name,
  OutputDir, Remove, StoredName, Model, Order, Memory, Method, Long, NoLong, Format, Suffix, Fast, Best, Help,
  Version,
};

// One spelling of an option. Long is null for a row with a letter alone (-o), so code that walks
// the table tests it before comparing.
struct OptionRow {
  char Short;  // 0: none
  const char* Long;
  bool TakesValue;
  OptionId Id;
  // A value only after '=' ("--long=27"): without one the next argument
  // stays a file name, as zstd reads its --long.
  bool ValueOptional = false;
};

// The searches walk the rows from the top, and the candidates of an ambiguous name are listed in
// this order. ReadCommandLine looks up the letter T without testing the result, so a row with that
// letter has to stay.
constexpr OptionRow Options[] = {
    {'c', "stdout", false, OptionId::ToStdout},
    {0, "to-stdout", false, OptionId::ToStdout},
    {'d', "decompress", false, OptionId::Decompress},
    {0, "uncompress", false, OptionId::Decompress},
    {'z', "compress", false, OptionId::Compress},
    {'k', "keep", false, OptionId::Keep},
    {'f', "force", false, OptionId::Force},
    {'t', "test", false, OptionId::Test},
    {'l', "list", false, OptionId::List},
    {'q', "quiet", false, OptionId::Quiet},
    {'v', "verbose", false, OptionId::Verbose},
    {'T', "threads", true, OptionId::Threads},
    {'r', "recursive", false, OptionId::Recursive},
    {'o', nullptr, true, OptionId::Output},
    {0, "name", true, OptionId::Name},
    {0, "output-dir", true, OptionId::OutputDir},
    {0, "rm", false, OptionId::Remove},
    {'N', "stored-name", false, OptionId::StoredName},
    {'M', "model", true, OptionId::Model},
    {0, "order", true, OptionId::Order},
    {0, "memory", true, OptionId::Memory},
    {0, "method", true, OptionId::Method},
    {0, "long", false, OptionId::Long, true},
    {0, "no-long", false, OptionId::NoLong},
    {'F', "format", true, OptionId::Format},
    {'S', "suffix", true, OptionId::Suffix},
    {0, "fast", false, OptionId::Fast},
    {0, "best", false, OptionId::Best},
    {'h', "help", false, OptionId::Help},
    {'V', "version", false, OptionId::Version},
};

// A whole decimal number within [low, high], or nothing.
std::optional<int> ReadNumber(std::string_view text, int low, int high) {
  // from_chars skips no white space and takes no plus sign, so " 5" and "+5" are refused. A minus
  // sign is read, and the range decides on it.
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing the end pointer refuses trailing text: "12k" parses as 12 but stops one character
  // short. A number too large for an int comes back as an error code, not as a wrapped value.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Turns one recognised option into fields of the options it refers to. ReadCommandLine uses a
// single Reader for the environment and the arguments, so a later source overwrites what an
// earlier one set. Error is meaningful once Apply has returned false.
class Reader {
 public:
  explicit Reader(VornzOptions& options) : Out(options) {}

  // Applies one option; false with Error set when it cannot be. `given` is
  // the value, absent only for an option whose value is optional.
  bool Apply(const OptionRow& row, const std::string& shownName, std::optional<std::string_view> given) {
    // An absent value and an empty one look the same from here on. Where the difference matters,
    // as for --long, the case tests `given` itself.
    const std::string_view value = given.value_or(std::string_view());
    switch (row.Id) {
      case OptionId::ToStdout: Out.ToStandardOutput = true; break;
      // Decompress, compress, test and list share one field, so the last of them wins: -dt ends as
      // Test.
      case OptionId::Decompress: Out.Mode = VornzMode::Decompress; break;
      case OptionId::Compress: Out.Mode = VornzMode::Compress; break;
      // The last of -k and --rm wins, so that an alias with --rm can be
      // overridden on the command line.
      case OptionId::Keep: Out.RemoveSources = false; break;
      case OptionId::Force: Out.Force = true; break;
      case OptionId::Test: Out.Mode = VornzMode::Test; break;
      case OptionId::List: Out.Mode = VornzMode::List; break;
      // Quiet and Verbose are counters, so repeats add up, within a bundle (-qq) as well as
      // between VORNZ_OPT and the command line.
      case OptionId::Quiet: ++Out.Quiet; break;
      case OptionId::Verbose: ++Out.Verbose; break;
      case OptionId::Recursive: Out.Recursive = true; break;
      case OptionId::Output: Out.OutputFile = std::string(value); break;
      case OptionId::Name: Out.StoredName = std::string(value); break;
      case OptionId::OutputDir: Out.OutputDirectory = std::string(value); break;
      case OptionId::Remove: Out.RemoveSources = true; break;
      case OptionId::StoredName: Out.UseStoredNames = true; break;
      case OptionId::Model: Out.ModelFile = std::string(value); break;
      case OptionId::Suffix:
        if (value.empty()) {
          Error = shownName + ": the suffix is empty";
          return false;
        }
        // The suffix is put after a name and taken off one: with a '/' it
        // would name a file in another folder.
        if (value.find('/') != std::string_view::npos) {
          Error = shownName + ": '" + std::string(value) + "': a suffix cannot hold a '/'";
          return false;
        }
        Out.Suffix = std::string(value);
        break;
      // Writes the same field as the digit options and VORNZ_CLEVEL, so the last one read decides:
      // "-9 --fast" ends at the lowest level.
      case OptionId::Fast: Out.Level = VORN_MIN_LEVEL; break;
      case OptionId::Best: Out.Level = VORN_MAX_LEVEL; break;
      case OptionId::Help: Out.ShowHelp = true; break;
      case OptionId::Version: Out.ShowVersion = true; break;
      // The numeric cases return at once with the helper's result, since the empty-name check
      // after the switch does not concern them. An empty value already fails in ReadNumber.
      case OptionId::Threads: return SetNumber(Out.Threads, shownName, value, 0, MaxThreads, "a thread count");
      // These three go into optional fields, so that "not given" stays distinct from every number;
      // 0 is a real method, for instance.
      case OptionId::Order: return SetOptional(Out.Order, shownName, value, 2, 16, "an order");
      case OptionId::Memory: return SetOptional(Out.MemoryMb, shownName, value, 1, 256, "a memory size in MB");
      case OptionId::Method: return SetOptional(Out.Method, shownName, value, 0, 2, "a method");
      case OptionId::Long:
        // Plain --long arrives without a value and asks for the whole input. "--long=" arrives
        // with an empty one, which is not a number and ends in the error below.
        if (!given) {
          Out.LongLog = VornzOptions::WholeInput;
        } else if (value == "0") {
          // Tested ahead of the range because 0 lies outside it and means no long-range pass. The
          // comparison is with the text, so "00" is refused.
          Out.LongLog = 0;
        } else if (const std::optional<int> log = ReadNumber(value, VORN_MIN_LONG_LOG, VORN_MAX_LONG_LOG)) {
          Out.LongLog = *log;
        } else {
          Error = shownName + ": '" + std::string(value) + "' is not a window log (" +
                  std::to_string(VORN_MIN_LONG_LOG) + ".." + std::to_string(VORN_MAX_LONG_LOG) + ", or 0 for none)";
          return false;
        }
        break;
      // An explicit 0 differs from leaving the field unset: LongLogFor returns the 0 as it stands,
      // but falls back to the level's own value when the field is unset.
      case OptionId::NoLong: Out.LongLog = 0; break;
      case OptionId::Format:
        if (value == "vorn") {
          Out.Format = VornzFormat::Frame;
        } else if (value == "vrn") {
          Out.Format = VornzFormat::Archive;
        } else {
          Error = shownName + ": '" + std::string(value) + "' is not a format (vorn or vrn)";
          return false;
        }
        break;
    }
    // Checked after the switch, when the field already holds the empty text; the false result
    // makes the callers give up on the whole command line. An empty --name is let through, and
    // --suffix has its own check above.
    if ((row.Id == OptionId::Output || row.Id == OptionId::Model || row.Id == OptionId::OutputDir) &&
        value.empty()) {
      Error = shownName + ": the name is empty";
      return false;
    }
    return true;
  }

  std::string Error;
  static constexpr int MaxThreads = 256;

 private:
  // Stores the number if it lies in [low, high], both ends included. On failure the field keeps
  // its old value and Error quotes the text and the range.
  bool SetNumber(int& field, const std::string& shownName, std::string_view value, int low, int high,
                 const char* what) {
    const std::optional<int> number = ReadNumber(value, low, high);
    if (!number) {
      Error = shownName + ": '" + std::string(value) + "' is not " + what + " (" + std::to_string(low) + ".." +
              std::to_string(high) + ")";
      return false;
    }
    field = *number;
    return true;
  }
  // Reads into a local first, so a refused value leaves the field as it was instead of setting it
  // to 0.
  bool SetOptional(std::optional<int>& field, const std::string& shownName, std::string_view value, int low,
                   int high, const char* what) {
    int number = 0;
    if (!SetNumber(number, shownName, value, low, high, what)) return false;
    field = number;
    return true;
  }

  VornzOptions& Out;
};

// Returns a pointer into the constant table, or null for an unknown letter. The caller does not
// own it, and it stays valid for the whole run.
const OptionRow* FindShort(char letter) {
  for (const OptionRow& row : Options) {
    if (row.Short == letter) return &row;
  }
  return nullptr;
}

// The row of a long name, or of the one option it is the start of. Rows of
// one option under two names (--stdout, --to-stdout) are no ambiguity.
const OptionRow* FindLong(std::string_view name, std::string& error) {
  // Full names are tried before beginnings, so an option stays reachable even if its name is also
  // the start of a longer one.
  for (const OptionRow& row : Options) {
    if (row.Long != nullptr && name == row.Long) return &row;
  }
  const OptionRow* found = nullptr;
  bool ambiguous = false;
  std::string candidates;
  for (const OptionRow& row : Options) {
    // An empty name is the start of every long name, so "--=5" is reported as ambiguous with the
    // whole list of candidates.
    if (row.Long == nullptr || !std::string_view(row.Long).starts_with(name)) continue;
    candidates += std::string(" '--") + row.Long + "'";
    // Compares ids, not rows. "--me" fits memory and method and is ambiguous, while "--mem" leaves
    // one row and is accepted.
    if (found != nullptr && found->Id != row.Id) ambiguous = true;
    if (found == nullptr) found = &row;
  }
  if (found == nullptr) {
    error = "unknown option: --" + std::string(name);
  } else if (ambiguous) {
    error = "option '--" + std::string(name) + "' is ambiguous; possibilities:" + candidates;
    // A null result is what tells the caller to read `error`, so the first match must not be
    // returned along with it.
    found = nullptr;
  }
  return found;
}

// The part after the last '/', so "/usr/bin/unvornz" gives "unvornz". A path without a '/' is
// returned whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads `words` into the options Reader fills: an error, or nothing. In
// VORNZ_OPT (`optionsOnly`) a word that is no option is refused, as xz
// refuses one in XZ_OPT: a file name there would be read on every run.
std::string ReadWords(const std::vector<std::string>& words, Reader& reader, VornzOptions& options,
                      bool optionsOnly) {
  bool optionsEnded = false;
  for (size_t at = 0; at < words.size(); ++at) {
    const std::string& argument = words[at];
    // The length test keeps a lone "-" as a file name, which the help text defines as standard
    // input. After "--" even words that start with '-' are file names.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      if (optionsOnly) return "'" + argument + "' is not an option (file names go on the command line)";
      options.Files.push_back(argument);
      continue;
    }
    // Has to come before the long-option branch, which would take "--" for an option with an empty
    // name.
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument[1] == '-') {
      const size_t equals = argument.find('=');
      // Splits at the first '=', so a value may itself hold one. For "--memory=64" the '=' is at
      // 8, and the 6 characters from 2 on are "memory".
      const std::string typed = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      std::string error;
      const OptionRow* row = FindLong(typed, error);
      if (row == nullptr) return error;
      // Messages use the full name from the table, so a mistake in "--mem=0" is reported for
      // --memory.
      const std::string shownName = std::string("--") + row->Long;
      std::optional<std::string> value;
      if (row->TakesValue) {
        if (equals != std::string::npos) {
          value = argument.substr(equals + 1);
        } else if (at + 1 < words.size()) {
          // Stepping `at` keeps the value from being read again as a file name or an option. The
          // word is taken as it is, even when it starts with '-'.
          value = words[++at];
        } else {
          return shownName + " needs a value";
        }
      } else if (equals != std::string::npos) {
        if (!row->ValueOptional) return shownName + " takes no value";
        value = argument.substr(equals + 1);
      } else if (!row->ValueOptional) {
        // A plain flag gets an empty but present value. Absence is kept for options whose value is
        // optional, because Apply reads it as "given without =".
        value.emplace();
      }
      // Apply sees a view of `value`, which outlives the call; what it keeps, it copies into
      // strings of its own.
      if (!reader.Apply(*row, shownName, value)) return reader.Error;
      continue;
    }
    // A bundle of short options. Digits are a level; a letter that takes a
    // value takes the rest of the bundle, or else the next argument.
    for (size_t letterAt = 1; letterAt < argument.size(); ++letterAt) {
      const char letter = argument[letterAt];
      if (letter >= '0' && letter <= '9') {
        // Takes the whole run of digits as one number, so "-19" is refused as level 19 rather than
        // read as -1 and then -9.
        size_t end = letterAt;
        while (end < argument.size() && argument[end] >= '0' && argument[end] <= '9') ++end;
        const std::string digits = argument.substr(letterAt, end - letterAt);
        const std::optional<int> level = ReadNumber(digits, VORN_MIN_LEVEL, VORN_MAX_LEVEL);
        if (!level) return "-" + digits + ": levels run from -1 to -9";
        options.Level = *level;
        // Stops on the last digit because the loop steps once more. In "-9k" the run is [1, 2), so
        // letterAt stays 1 and the next round reads 'k'.
        letterAt = end - 1;
        continue;
      }
      const OptionRow* row = FindShort(letter);
      const std::string shownName = std::string("-") + letter;
      if (row == nullptr) return "unknown option: " + shownName;
      std::string value;
      if (row->TakesValue) {
        // "-kT4" sets keep and then gives T the value "4". No '=' is stripped here, so "-T=4"
        // passes on "=4", which is no number.
        if (letterAt + 1 < argument.size()) {
          value = argument.substr(letterAt + 1);
        } else if (at + 1 < words.size()) {
          value = words[++at];
        } else {
          return shownName + " needs a value";
        }
        // The rest of the bundle was the value, so this ends the loop before its characters are
        // read as letters.
        letterAt = argument.size();
      }
      // The value is present here even if empty. A row with an optional value therefore could not
      // be seen as given without one through a short letter.
      if (!reader.Apply(*row, shownName, std::string_view(value))) return reader.Error;
    }
  }
  return {};
}

// VORNZ_OPT's words, split on white space as XZ_OPT's are (no quoting).
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  // Extraction skips runs of white space, so no empty words arise and an empty variable gives
  // none. Quotes stay ordinary characters: a quoted name with a space becomes two words.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

// Chooses the window log for one input: the level's value when no option was given, an explicit
// log or 0 as it stands, and otherwise one fitted to the input's size.
int LongLogFor(const VornzOptions& options, int levelLongLog, bool regularFile, uint64_t size) {
  if (!options.LongLog) return levelLongLog;
  if (*options.LongLog != VornzOptions::WholeInput) return *options.LongLog;
  // Without a regular file `size` is not consulted, and a fixed log is used instead.
  if (!regularFile) return PipeLongLog;
  // Finds the smallest permitted log whose window covers the file. From 16, a file of 100000 bytes
  // moves on to 17, as 65536 is too small and 131072 is enough; one of exactly 65536 stays at 16.
  // An empty file gets the minimum, and a file larger than the largest window gets the maximum.
  // The shift is done in 64 bits so that high logs do not overflow an int.
  int log = VORN_MIN_LONG_LOG;
  while (log < VORN_MAX_LONG_LOG && (uint64_t{1} << log) < size) ++log;
  return log;
}

// Reads the environment apart from the parsing, so ReadCommandLine depends on its parameters
// alone. An unset variable and an empty one both become an empty string, which means "not set"
// there.
VornzEnvironment ReadEnvironment() {
  auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  // The values are matched to the members by position, so this order has to follow the struct's
  // declaration.
  return VornzEnvironment{get("VORNZ_OPT"), get("VORNZ_CLEVEL"), get("VORNZ_NBTHREADS")};
}

// Applies the sources from weakest to strongest: program name, VORNZ_CLEVEL and VORNZ_NBTHREADS,
// VORNZ_OPT, then the arguments. They all write the same options, so this order is the precedence.
// The first error ends the reading.
ParsedCommandLine ReadCommandLine(const std::string& programName, const std::vector<std::string>& arguments,
                                  const VornzEnvironment& environment) {
  ParsedCommandLine parsed;
  VornzOptions& options = parsed.Options;
  // Set before any word is read, so that -z or another mode option can still override it.
  if (BaseName(programName) == "unvornz") options.Mode = VornzMode::Decompress;
  Reader reader(options);
  // Returns a copy of `parsed` with the message set. The options in it may be partly filled, so a
  // caller has to look at Error first.
  auto fail = [&](std::string message) {
    parsed.Error = std::move(message);
    return parsed;
  };

  if (!environment.Level.empty()) {
    const std::optional<int> level = ReadNumber(environment.Level, VORN_MIN_LEVEL, VORN_MAX_LEVEL);
    if (!level) {
      return fail("VORNZ_CLEVEL: '" + environment.Level + "' is not a level (" + std::to_string(VORN_MIN_LEVEL) +
                  ".." + std::to_string(VORN_MAX_LEVEL) + ")");
    }
    options.Level = *level;
  }
  // Goes through the same row as -T, and so through the same range check, but puts the variable's
  // name in the message.
  if (!environment.Threads.empty() &&
      !reader.Apply(*FindShort('T'), "VORNZ_NBTHREADS", std::string_view(environment.Threads))) {
    return fail(reader.Error);
  }
  // A separate call from the one for the arguments, so a "--" inside VORNZ_OPT does not end the
  // options of the command line.
  if (std::string error = ReadWords(SplitWords(environment.Options), reader, options, true); !error.empty()) {
    return fail("VORNZ_OPT: " + error);
  }
  if (std::string error = ReadWords(arguments, reader, options, false); !error.empty()) return fail(error);
  // "-o -" is standard output, as it is to most programs that take -o; a
  // file named "-" is still "-o ./-".
  if (options.OutputFile == "-") {
    // Done after all words are read, so a later "-o FILE" still replaces an earlier "-o -", even
    // one from VORNZ_OPT. Clearing the name leaves a single destination set.
    options.OutputFile.clear();
    options.ToStandardOutput = true;
  }
  return parsed;
}

// The ranges and defaults are typed out in this text, while Apply and the table enforce them, so a
// change to an option's limits or names has to be made in both places. The program name is shown
// as passed in, folder included.
std::string HelpText(const std::string& programName) {
  return "Usage: " + programName + " [OPTION]... [FILE]...\n"
         "Compress each FILE into FILE.vorn beside it, or restore (-d) each FILE.vorn\n"
         "or FILE.vrn. With no FILE, or when FILE is -, read standard input and\n"
         "write standard output.\n"
         "\n"
         "  -d, --decompress    restore (also as unvornz); checks every block\n"
         "  -z, --compress      compress (the default)\n"
         "  -F, --format FMT    write FMT: vorn (the default: checked frames, .vorn)\n"
         "                      or vrn (the Vorn program's archives, .vrn)\n"
         "  -c, --stdout        write to standard output, keep the inputs\n"
         "  -o FILE             write the output of the one input into FILE (-o -:\n"
         "                      standard output)\n"
         "  -S, --suffix SUF    write SUF (not .vorn or .vrn); restoring takes it off,\n"
         "                      as it does .vorn and .vrn\n"
         "      --output-dir DIR  write outputs into DIR\n"
         "      --name NAME     the name stored for standard input (default: stdin)\n"
         "  -N, --stored-name   restore under the name stored in the file, not the\n"
         "                      file's own name without .vorn or .vrn\n"
         "  -k, --keep          keep the inputs (the default; undoes an earlier --rm)\n"
         "      --rm            remove each input once its output is complete\n"
         "  -f, --force         replace existing outputs; write compressed data to a\n"
         "                      terminal\n"
         "  -t, --test          restore and check each file, write nothing\n"
         "  -l, --list          list the frames (-lv: and blocks) or members of each file\n"
         "  -r, --recursive     go into directories\n"
         "  -1 .. -9            level: faster (-1, --fast) to smaller (-9, --best);\n"
         "                      the default is -5\n"
         "      --order N       model order 2..16 (overrides the level)\n"
         "      --memory N      model memory 1..256 MB (overrides the level)\n"
         "      --method N      when the memory is full: 0 restart, 1 cut off,\n"
         "                      2 freeze (overrides the level)\n"
         "      --long[=W]      find repeats up to 2^W bytes back before the model\n"
         "                      (W 16..31; no W: the whole file, 2^27 for a pipe;\n"
         "                      0: none); overrides the level\n"
         "      --no-long       no long-range pass (--long=0)\n"
         "  -M, --model FILE    use the pretrained model FILE (as Vornlearn writes\n"
         "                      it); restoring needs the same model\n"
         "  -T, --threads N     use N threads, on the blocks of a file and on files at\n"
         "                      once; 0: one per core (default 1)\n"
         "  -q, --quiet         no warnings; twice: no errors either\n"
         "  -v, --verbose       say more\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Long options may be shortened to any start that is no other's. VORNZ_OPT\n"
         "holds options read before the command line; VORNZ_CLEVEL and VORNZ_NBTHREADS\n"
         "set the default level and -T.\n"
         "\n"
         "Exit status: 0 success, 1 an error, 2 a warning only.\n";
}

}  // namespace vorn
