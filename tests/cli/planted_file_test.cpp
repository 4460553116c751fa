// A file or a link that appears where a program is about to create one,
// after every check it made (the preloaded seam plants it at the very
// call): the planted file is never followed, emptied or replaced. Through
// vornz this holds the file-safety layer's temporary output and its
// rename; Vornlearn's temporary model file and its rename too.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/vorn_process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : ListFolder(folder)) {
    const fs::path path = folder / name;
    contents[name] = fs::is_symlink(fs::symlink_status(path)) ? "<link to " + fs::read_symlink(path).string() + ">"
                                                               : ReadFile(path);
  }
  return contents;
}

struct Planting {
  std::string Label;
  std::string Program;
  std::vector<std::string> Arguments;
  std::string Pattern;  // where the seam plants, as an fnmatch pattern
  std::string Plant;    // "file:BYTES" or "link:TARGET"
  bool Succeeds;        // the run goes around the planted file
  // What the folder holds afterwards besides the sample, with the planted
  // file by the name it got ("<planted>" for the file's own bytes).
  std::map<std::string, std::string> Left;
};

class PlantedFile : public ::testing::Test {
 protected:
  void Run(const Planting& p) {
    SCOPED_TRACE(p.Label);
    const fs::path work = Folder.Path() / "work";
    fs::remove_all(work);
    fs::create_directory(work);
    WriteFile(work / "a.txt", Sample);
    WriteFile(Folder.Path() / "victim", "victim's bytes\n");
    RunOptions options;
    options.Program = p.Program;
    options.Environment = {std::string("LD_PRELOAD=") + VORN_PLANT_BEFORE_CREATE,
                           "VORN_TEST_PLANT_PATTERN=" + p.Pattern, "VORN_TEST_PLANT=" + p.Plant};
    const ProcessResult run = RunVorn(work, p.Arguments, options);
    EXPECT_EQ(run.ExitStatus == 0, p.Succeeds) << run.Output << run.Errors;
    std::map<std::string, std::string> left = Contents(work);
    EXPECT_EQ(left["a.txt"], Sample);
    left.erase("a.txt");
    // A name of the temporary file the planted one took: only its bytes
    // are known.
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : p.Left) {
      if (name.back() != '*') {
        expected[name] = bytes;
        continue;
      }
      const std::string prefix = name.substr(0, name.size() - 1);
      for (const auto& [actual, content] : left) {
        if (actual.rfind(prefix, 0) == 0 && content == bytes) expected[actual] = bytes;
      }
    }
    for (auto& [name, bytes] : expected) {
      if (bytes == "<output>" && left.count(name) != 0) bytes = left[name];
    }
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadFile(Folder.Path() / "victim"), "victim's bytes\n");
  }

  TemporaryFolder Folder;
  const std::string Sample = SampleText(5000, 3);
};

TEST_F(PlantedFile, IsNeverFollowedEmptiedOrReplaced) {
  if (SanitizerBuild()) GTEST_SKIP() << "the sanitizer's runtime must come first; nothing can be preloaded";
  const std::string planted = "planted\n";
  const std::vector<Planting> plantings = {
      // vornz: the temporary output's name is taken by another file, which
      // stays; a new name is drawn.
      {"vornz: a file where the temporary output goes", "vornz", {"a.txt"}, "*.a.txt.vorn.*", "file:" + planted,
       true, {{".a.txt.vorn.*", planted}, {"a.txt.vorn", "<output>"}}},
      {"vornz: a link where the temporary output goes", "vornz", {"a.txt"}, "*.a.txt.vorn.*", "link:../victim",
       true, {{".a.txt.vorn.*", "<any>"}, {"a.txt.vorn", "<output>"}}},
      // ... and the final name, taken between the check and the rename, is
      // not replaced; the temporary output goes.
      {"vornz: a file where the output goes", "vornz", {"a.txt"}, "*a.txt.vorn", "file:" + planted, false,
       {{"a.txt.vorn", planted}}},
      {"vornz: a link where the output goes", "vornz", {"a.txt"}, "*a.txt.vorn", "link:../victim", false,
       {{"a.txt.vorn", "<link to ../victim>"}}},
      // Vornlearn: its temporary model file likewise.
      {"Vornlearn: a file where the temporary model goes", "Vornlearn", {"-s4", "a.txt"}, "*.vornlearn-*.tmp",
       "file:" + planted, true, {{".vornlearn-*", planted}, {"!Vorn.mdl", "<output>"}}},
      {"Vornlearn: a link where the temporary model goes", "Vornlearn", {"-s4", "a.txt"}, "*.vornlearn-*.tmp",
       "link:../victim", true, {{".vornlearn-*", "<any>"}, {"!Vorn.mdl", "<output>"}}},
      // The model file itself is replaced, as every run replaces it; a link
      // planted there goes, never its target.
      {"Vornlearn: a link where the model goes", "Vornlearn", {"-s4", "a.txt"}, "*!Vorn.mdl", "link:../victim",
       true, {{"!Vorn.mdl", "<output>"}}},
  };
  for (const Planting& p : plantings) {
    Planting adjusted = p;
    // A planted link is known by what it points to, not by bytes.
    for (auto& [name, bytes] : adjusted.Left) {
      if (bytes == "<any>") bytes = "<link to ../victim>";
    }
    Run(adjusted);
  }
}

}  // namespace
}  // namespace vorn::test
