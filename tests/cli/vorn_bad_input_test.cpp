// Bad input for the two programs, black-box: archives cut at every length
// and with every byte damaged in turn, header fields no writer produces,
// inputs that cannot be read, a current folder where nothing can be
// created, a disk that fills up. Whatever happens, a run ends with 0 or -1
// (255) and the exact message, never by a signal, creates nothing outside
// its current folder, and -d removes only an input that was processed to
// its normal end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/vorn_process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const std::string Banner = "Fast Ostrel compressor for textual data, variant I, Jun  2 2003\n";

bool RunningAsRoot() { return ::geteuid() == 0; }

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every run works in Work; Outside holds the inputs that live elsewhere.
// After each run the test's folder must hold nothing but those two.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = Folder.Path() / "work";
    Outside = Folder.Path() / "outside";
    fs::create_directory(Work);
    fs::create_directory(Outside);
  }

  void FreshWork() {
    fs::remove_all(Work);
    fs::create_directory(Work);
  }

  ProcessResult Vorn(const std::vector<std::string>& arguments, long long fileSizeLimit = -1) {
    RunOptions options;
    options.FileSizeLimit = fileSizeLimit;
    return Checked(RunVorn(Work, arguments, options));
  }

  // The checks that hold for every run, whatever its input.
  ProcessResult Checked(ProcessResult result) {
    EXPECT_TRUE(result.ExitStatus == 0 || result.ExitStatus == 255) << "ended with " << result.ExitStatus;
    EXPECT_EQ(result.Errors, "");
    EXPECT_EQ(ListFolder(Folder.Path()), (std::vector<std::string>{"outside", "work"}));
    if (fs::exists(Work)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(Work)) {
        EXPECT_TRUE(entry.is_regular_file() && !entry.is_symlink()) << entry.path();
      }
    }
    return result;
  }

  // An archive of the given files with the given switches, made by Vorn.
  std::string ArchiveOf(const std::vector<std::pair<std::string, std::string>>& files,
                        const std::vector<std::string>& switches = {}) {
    FreshWork();
    std::vector<std::string> arguments{"e"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    arguments.push_back("-fmade.vrn");
    for (const auto& [name, text] : files) {
      WriteFile(Work / name, text);
      arguments.push_back(name);
    }
    EXPECT_EQ(Vorn(arguments).ExitStatus, 0);
    const std::string archive = ReadFile(Work / "made.vrn");
    FreshWork();
    return archive;
  }

  TemporaryFolder Folder;
  fs::path Work;
  fs::path Outside;
};

// Two members, cut at every length. Each cut falls into a header, a name or
// a stream (or at a member's end), and decides the outcome exactly; a file
// whose stream was cut short is taken away again.
TEST_F(BadInput, AnArchiveCutAtEveryLength) {
  const std::string first = "abracadabra, abracadabra!\n";
  const std::string second = "the second member\n";
  const std::string archive = ArchiveOf({{"a", first}, {"bb", second}}, {"-m1"});
  const size_t end1 = archive.find(std::string("\x8F\xAF\xAC\x84", 4), 1);
  ASSERT_NE(end1, std::string::npos);
  ASSERT_LT(archive.size(), 200u);

  for (size_t length = 0; length < archive.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(archive.size()));
    FreshWork();
    WriteFile(Work / "cut.vrn", archive.substr(0, length));
    const ProcessResult run = Vorn({"d", "-d", "cut.vrn"});

    // Where the cut falls, relative to the member it falls in.
    const bool inSecond = length >= end1;
    const size_t at = inSecond ? length - end1 : length;
    const std::string name = inSecond ? "bb" : "a";
    std::vector<std::string> restored;
    if (inSecond) restored.push_back("a");
    if (at == 0 && inSecond) {
      // The file's end right behind a member ends the archive: -d removes
      // it.
      EXPECT_EQ(run.ExitStatus, 0);
      EXPECT_EQ(WithoutProgress(run.Output), Banner);
      EXPECT_EQ(ListFolder(Work), restored);
    } else if (at < 16) {
      // No whole header at the start is no archive; a part of one behind a
      // member is an archive cut short. Either way the archive stays.
      EXPECT_EQ(run.ExitStatus, 255);
      EXPECT_EQ(WithoutProgress(run.Output),
                Banner + (inSecond ? "cut.vrn is cut short inside a member header\n" : "Can`t open file cut.vrn\n"));
      restored.push_back("cut.vrn");
      EXPECT_EQ(ListFolder(Work), restored);
    } else if (at < 16 + name.size()) {
      EXPECT_EQ(run.ExitStatus, 255);
      EXPECT_EQ(WithoutProgress(run.Output),
                Banner + "read/write error for files cut.vrn/" + name.substr(0, at - 16) + "\n");
      restored.push_back("cut.vrn");
      EXPECT_EQ(ListFolder(Work), restored);
    } else {
      EXPECT_EQ(run.ExitStatus, 255);
      EXPECT_EQ(WithoutProgress(run.Output), Banner + "read/write error for files cut.vrn/" + name + "\n");
      // The part of the file that was restored is no file: it goes.
      restored.push_back("cut.vrn");
      EXPECT_EQ(ListFolder(Work), restored);
    }
    if (inSecond) {
      EXPECT_EQ(ReadFile(Work / "a"), first);
    }
    if (fs::exists(Work / "cut.vrn")) {
      EXPECT_EQ(ReadFile(Work / "cut.vrn"), archive.substr(0, length));
    }
  }
}

// One member with each byte inverted in turn. The header's fixed fields and
// the name decide the outcome exactly; a damaged order, memory, length or
// stream may give anything the format allows (there is no checksum), but
// never a crash, a hang, or a removed archive after a failure.
TEST_F(BadInput, AnArchiveWithEachByteDamaged) {
  const std::string text = "She sells sea shells by the sea shore.\n";
  const std::string archive = ArchiveOf({{"t.txt", text}}, {"-m1"});
  ASSERT_LT(archive.size(), 120u);

  for (size_t offset = 0; offset < archive.size(); ++offset) {
    SCOPED_TRACE("byte " + std::to_string(offset) + " of " + std::to_string(archive.size()));
    FreshWork();
    std::string damaged = archive;
    damaged[offset] = static_cast<char>(damaged[offset] ^ 0xFF);
    WriteFile(Work / "f.vrn", damaged);
    const ProcessResult run = Vorn({"d", "-d", "f.vrn"});
    const std::string message = WithoutProgress(run.Output);

    if (offset < 4 || offset == 9) {
      // Signature or variant letter: refused before any file is created.
      EXPECT_EQ(run.ExitStatus, 255);
      EXPECT_EQ(message, Banner + "Can`t open file t.txt\n");
      EXPECT_EQ(ListFolder(Work), std::vector<std::string>{"f.vrn"});
    } else if ((offset >= 4 && offset < 8) || (offset >= 12 && offset < 21)) {
      // Attributes, time, date and name bytes are taken as they come.
      EXPECT_EQ(run.ExitStatus, 0);
      EXPECT_EQ(message, Banner);
      std::string name = "t.txt";
      if (offset >= 16) name[offset - 16] = damaged[offset];
      EXPECT_EQ(ListFolder(Work), std::vector<std::string>{name});
      EXPECT_EQ(ReadFile(Work / name), text);
    } else if (run.ExitStatus == 255) {
      EXPECT_TRUE(StartsWith(message, Banner + "read/write error for files f.vrn/") ||
                  StartsWith(message, Banner + "Can`t open file "))
          << message;
      EXPECT_TRUE(EndsWith(message, "\n")) << message;
    } else {
      EXPECT_EQ(message, Banner);
    }
    // -d removes the archive exactly when the run completed.
    EXPECT_EQ(fs::exists(Work / "f.vrn"), run.ExitStatus != 0);
    if (run.ExitStatus != 0) {
      EXPECT_EQ(ReadFile(Work / "f.vrn"), damaged);
    }
  }
}

// Header fields a writer never produces, or only at their limits.
TEST_F(BadInput, HeaderFieldsAtAndBeyondTheirLimits) {
  const std::string text = "header fields at their limits\n";
  const std::string one = ArchiveOf({{"m", text}}, {"-m1"});
  const std::string two = ArchiveOf({{"m", text}, {"n", text}}, {"-m1"});
  const std::string stream = one.substr(17);
  auto member = [&](uint16_t nameField, const std::string& name, uint8_t memoryField = 0) {
    std::string header = one.substr(0, 16);
    header[8] = static_cast<char>((header[8] & 0x0F) | (memoryField << 4));
    header[9] = static_cast<char>((header[9] & 0xF0) | (memoryField >> 4));
    header[10] = static_cast<char>(nameField & 0xFF);
    header[11] = static_cast<char>(nameField >> 8);
    return header + name + stream;
  };
  std::string badSecond = two;
  badSecond[one.size()] = '\0';  // the second member's signature

  const std::string n255(255, 'n'), n259(259, 'n');
  struct Case {
    std::string Label;
    std::string Archive;
    int Status;
    std::string Message;
    std::vector<std::string> Left;
  } const cases[] = {
      // Linux takes names of up to 255 bytes; 259 is the reader's limit,
      // and a longer length field reads 259 bytes as well.
      {"name of 255 bytes", member(255, n255), 0, "", {n255}},
      {"name of 259 bytes", member(259, n259), 255, "Can`t open file " + n259 + "\n", {"x.vrn"}},
      {"length field 511", member(511, n259), 255, "Can`t open file " + n259 + "\n", {"x.vrn"}},
      {"bits 9-13 of the name field set", member(1 | (31 << 9), "m"), 0, "", {"m"}},
      // 256 MB for a stream coded in 1 MB: a text that never fills the
      // memory gives the same model in either size.
      {"memory field 255", member(1, "m", 255), 0, "", {"m"}},
      // No header behind the first member: the first member did not end
      // where its encoder ended it, and its file is taken back.
      {"second member without signature", badSecond, 255,
       "x.vrn: member m is damaged: no member header follows it\n"
       "The archive may have been made with another model file, or with one, or without: "
       "Vorn uses the !Vorn.mdl of the current directory\n",
       {"x.vrn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FreshWork();
    WriteFile(Work / "x.vrn", c.Archive);
    const ProcessResult run = Vorn({"d", "-d", "x.vrn"});
    EXPECT_EQ(run.ExitStatus, c.Status);
    EXPECT_EQ(WithoutProgress(run.Output), Banner + c.Message);
    EXPECT_EQ(ListFolder(Work), c.Left);
    if (c.Status == 0) {
      EXPECT_EQ(ReadFile(Work / c.Left[0]), text);
    }
  }
}

// A file that opens but whose first read fails: /proc/self/mem, whose page
// at offset 0 is never mapped, so even root cannot read it. The system's
// reason follows the message.
TEST_F(BadInput, InputsThatCannotBeRead) {
  struct Case {
    std::string Label;
    std::vector<std::string> Arguments;
    std::string Message;
    std::vector<std::string> Left;
  } const cases[] = {
      {"archive", {"d", "-d", "/proc/self/mem"}, "Can`t open file /proc/self/mem\nInput/output error\n", {}},
      // The archive begun for it is taken back.
      {"source",
       {"e", "-d", "/proc/self/mem"},
       "read/write error for files /proc/self/mem/mem.vrn\nInput/output error\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FreshWork();
    const ProcessResult run = Vorn(c.Arguments);
    EXPECT_EQ(run.ExitStatus, 255);
    EXPECT_EQ(WithoutProgress(run.Output), Banner + c.Message);
    EXPECT_EQ(ListFolder(Work), c.Left);
  }
}

TEST_F(BadInput, InputsWithoutReadPermissionAreKept) {
  if (RunningAsRoot()) GTEST_SKIP() << "permission bits do not keep root from reading";
  const std::string text = SampleText(500);
  const std::string archive = ArchiveOf({{"p.txt", text}});
  for (const std::string command : {"e", "d"}) {
    SCOPED_TRACE(command);
    FreshWork();
    const std::string input = command == "e" ? "p.txt" : "p.vrn";
    WriteFile(Work / input, command == "e" ? text : archive);
    fs::permissions(Work / input, fs::perms::none);
    const ProcessResult run = Vorn({command, "-d", input});
    EXPECT_EQ(run.ExitStatus, 255);
    EXPECT_EQ(run.Output, Banner + "Can`t open file " + input + "\n");
    EXPECT_EQ(ListFolder(Work), std::vector<std::string>{input});
    fs::permissions(Work / input, fs::perms::owner_read);
    EXPECT_EQ(ReadFile(Work / input), command == "e" ? text : archive);
  }
}

// Neither the archive nor a restored file can be created: the input stays.
// A current folder that was removed refuses every new name, also to root;
// one without write permission does so for everyone else.
TEST_F(BadInput, ACurrentFolderWhereNothingCanBeCreated) {
  const std::string text = SampleText(700);
  const std::string archive = ArchiveOf({{"a.txt", text}});
  WriteFile(Outside / "a.txt", text);
  WriteFile(Outside / "a.vrn", archive);
  struct Case {
    std::string Label;
    std::vector<std::string> Arguments;
    std::string Message;
  } const cases[] = {
      {"encoding", {"e", "-d", (Outside / "a.txt").string()}, "Can`t open file a.vrn\n"},
      {"decoding", {"d", "-d", (Outside / "a.vrn").string()}, "Can`t open file a.txt\n"},
  };
  for (const bool removed : {true, false}) {
    if (!removed && RunningAsRoot()) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Label + (removed ? ", folder removed" : ", folder read-only"));
      FreshWork();
      RunOptions options;
      options.RemoveDirectory = removed;
      if (!removed) fs::permissions(Work, fs::perms::owner_read | fs::perms::owner_exec);
      ProcessResult run = RunVorn(Work, c.Arguments, options);
      if (!removed) {
        EXPECT_TRUE(ListFolder(Work).empty());
        fs::permissions(Work, fs::perms::owner_all);
      }
      fs::create_directories(Work);
      run = Checked(run);
      EXPECT_EQ(run.ExitStatus, 255);
      EXPECT_EQ(run.Output, Banner + c.Message);
      EXPECT_EQ(ReadFile(Outside / "a.txt"), text);
      EXPECT_EQ(ReadFile(Outside / "a.vrn"), archive);
    }
  }
}

// A disk that fills up (a file size limit, with SIGXFSZ ignored, so writes
// fail as they would with no space left) loses nothing that was there: an
// archive appended to gets back exactly its earlier bytes, so what is
// appended later can still be reached, and the members restored before the
// failure are whole.
TEST_F(BadInput, ADiskThatFillsUpLosesNothingThatWasThere) {
  const std::string small = SampleText(1000, 1), large = SampleText(300000, 2), later = SampleText(500, 3);

  // Appending a large member to an archive of a small one, then a small
  // one once there is room again.
  const std::string earlier = ArchiveOf({{"s.txt", small}});
  WriteFile(Work / "arc.vrn", earlier);
  WriteFile(Work / "l.txt", large);
  ProcessResult run = Vorn({"e", "-d", "-farc.vrn", "l.txt"}, 16384);
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(WithoutProgress(run.Output), Banner + "read/write error for files l.txt/arc.vrn\nFile too large\n");
  EXPECT_EQ(ReadFile(Work / "l.txt"), large);
  EXPECT_EQ(ReadFile(Work / "arc.vrn"), earlier);
  // A new archive that failed in its first member is not left behind.
  run = Vorn({"e", "l.txt"}, 16384);
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_FALSE(fs::exists(Work / "l.vrn"));

  fs::remove(Work / "l.txt");
  WriteFile(Work / "t.txt", later);
  ASSERT_EQ(Vorn({"e", "-d", "-farc.vrn", "t.txt"}).ExitStatus, 0);
  run = Vorn({"d", "-d", "arc.vrn"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFile(Work / "s.txt"), small);
  EXPECT_EQ(ReadFile(Work / "t.txt"), later);
  EXPECT_EQ(ListFolder(Work), (std::vector<std::string>{"s.txt", "t.txt"}));

  // Restoring a small and then a large member onto a disk with room for
  // the first one only.
  const std::string both = ArchiveOf({{"s.txt", small}, {"l.txt", large}});
  WriteFile(Outside / "both.vrn", both);
  run = Vorn({"d", "-d", (Outside / "both.vrn").string()}, 65536);
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(WithoutProgress(run.Output), Banner + "read/write error for files " + (Outside / "both.vrn").string() +
                                             "/l.txt\nFile too large\n");
  EXPECT_EQ(ReadFile(Work / "s.txt"), small);
  EXPECT_EQ(ReadFile(Outside / "both.vrn"), both);
}

// Vornlearn: a text that opens but cannot be read, a model file it cannot
// write. The failure comes after the passes, so the run prints their lines
// first; the message ends the output. No earlier model is touched and no
// temporary file is left.
TEST_F(BadInput, VornlearnOnTextsItCannotReadAndModelsItCannotWrite) {
  WriteFile(Outside / "t.txt", SampleText(3000));
  struct Case {
    std::string Label;
    std::vector<std::string> Arguments;
    bool ModelIsFolder;
    bool RemoveDirectory;
    std::string Message;
  } const cases[] = {
      {"text cannot be read", {"/proc/self/mem"}, false, false, "Can`t read file /proc/self/mem\n"},
      {"model name is a folder", {(Outside / "t.txt").string()}, true, false, "Can`t write file !Vorn.mdl\n"},
      {"current folder removed", {(Outside / "t.txt").string()}, false, true, "Can`t write file !Vorn.mdl\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FreshWork();
    if (c.ModelIsFolder) {
      fs::create_directory(Work / "!Vorn.mdl");
    } else if (!c.RemoveDirectory) {
      WriteFile(Work / "!Vorn.mdl", "earlier model");
    }
    RunOptions options;
    options.Program = "Vornlearn";
    options.RemoveDirectory = c.RemoveDirectory;
    const ProcessResult run = RunVorn(Work, c.Arguments, options);
    EXPECT_EQ(run.ExitStatus, 255);
    EXPECT_EQ(run.Errors, "");
    EXPECT_TRUE(EndsWith(run.Output, c.Message)) << run.Output;
    fs::create_directories(Work);
    EXPECT_EQ(ListFolder(Work), c.RemoveDirectory ? std::vector<std::string>{} : std::vector<std::string>{"!Vorn.mdl"});
    if (!c.ModelIsFolder && !c.RemoveDirectory) {
      EXPECT_EQ(ReadFile(Work / "!Vorn.mdl"), "earlier model");
    }
    EXPECT_EQ(ListFolder(Folder.Path()), (std::vector<std::string>{"outside", "work"}));
  }
}

TEST_F(BadInput, VornlearnWithoutPermissionToReadOrWrite) {
  if (RunningAsRoot()) GTEST_SKIP() << "permission bits do not keep root from reading or writing";
  FreshWork();
  WriteFile(Work / "t.txt", "some text");
  fs::permissions(Work / "t.txt", fs::perms::none);
  RunOptions options;
  options.Program = "Vornlearn";
  ProcessResult run = RunVorn(Work, {"t.txt"}, options);
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(run.Output, "Can`t open file t.txt\n");
  fs::permissions(Work / "t.txt", fs::perms::owner_all);

  fs::permissions(Work, fs::perms::owner_read | fs::perms::owner_exec);
  run = RunVorn(Work, {"t.txt"}, options);
  fs::permissions(Work, fs::perms::owner_all);
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_TRUE(EndsWith(run.Output, "Can`t write file !Vorn.mdl\n")) << run.Output;
  EXPECT_EQ(ListFolder(Work), std::vector<std::string>{"t.txt"});
}

}  // namespace
}  // namespace vorn::test
