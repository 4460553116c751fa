// The overwrite question on a real (pseudo-)terminal: each answer, upper
// and lower case, keys that are ignored, and no echo of the key typed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/vorn_process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const std::string Question = "a.vrn already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?";
const std::string AnyQuestion = " already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?";

class VornPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = Folder.Path() / "work";
    fs::create_directory(Work);
    WriteFile(Work / "a.txt", SampleText(600, 1));
    WriteFile(Work / "a.doc", SampleText(600, 2));
    WriteFile(Work / "b.txt", SampleText(600, 3));
  }

  // Whether the file now holds an archive rather than the older bytes.
  bool Replaced(const std::string& name) { return ReadFile(Work / name).rfind("\x8F\xAF\xAC\x84", 0) == 0; }

  TemporaryFolder Folder;
  fs::path Work;
};

// a.txt and b.txt meet the question for a.vrn and b.vrn, which hold older
// bytes; which of the two were replaced tells the answers.
TEST_F(VornPrompt, EachAnswerDoesWhatItSays) {
  struct Case {
    std::string Label;
    std::vector<std::string> Keys;
    int Status;
    size_t Questions;
    bool ReplacedA, ReplacedB;
  } const cases[] = {
      {"Y, Y", {"Y", "Y"}, 0, 2, true, true},
      {"y, n", {"y", "n"}, 0, 2, true, false},
      {"N, N", {"N", "N"}, 0, 2, false, false},
      {"Enter (CR), Enter (LF)", {"\r", "\n"}, 0, 2, true, true},
      {"A asks no more", {"A"}, 0, 1, true, true},
      {"a asks no more", {"a"}, 0, 1, true, true},
      {"Q", {"Q"}, 255, 1, false, false},
      {"q", {"q"}, 255, 1, false, false},
      {"lone Esc", {"\x1b"}, 255, 1, false, false},
      {"other keys are ignored", {"x7 ?y", "n"}, 0, 2, true, false},
      {"cursor and function keys are ignored whole", {"\x1b[A\x1bOP\x1b[15~y", "N"}, 0, 2, true, false},
  };
  for (const Case& c : cases) {
    WriteFile(Work / "a.vrn", "older a");
    WriteFile(Work / "b.vrn", "older b");
    const ProcessResult run = RunVornOnTerminal(Work, {"e", "a.txt", "b.txt"}, c.Keys);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.Label;
    EXPECT_EQ(run.Errors, "") << c.Label;
    EXPECT_EQ(CountOf(run.Output, AnyQuestion), c.Questions) << c.Label;
    EXPECT_EQ(Replaced("a.vrn"), c.ReplacedA) << c.Label;
    EXPECT_EQ(Replaced("b.vrn"), c.ReplacedB) << c.Label;
    EXPECT_TRUE(run.TerminalRestored) << c.Label;
    if (c.Status == 255) {
      EXPECT_NE(run.Output.find(Question + "\r\nUser break\r\n"), std::string::npos) << c.Label;
    } else {
      // Nothing is echoed: the next output follows the question directly.
      EXPECT_EQ(run.Output.find(Question + c.Keys.front()), std::string::npos) << c.Label;
    }
  }
}

// Ctrl-C at the question ends the run by its signal, as anywhere else,
// and the terminal gets its echo and its lines back.
TEST_F(VornPrompt, CtrlCAtTheQuestionGivesTheTerminalBack) {
  WriteFile(Work / "a.vrn", "older a");
  const ProcessResult run = RunVornOnTerminal(Work, {"e", "a.txt"}, {"\x03"});
  EXPECT_EQ(run.ExitStatus, 1000 + SIGINT);
  EXPECT_TRUE(run.TerminalRestored);
  EXPECT_EQ(ReadFile(Work / "a.vrn"), "older a");
}

TEST_F(VornPrompt, YesToAllHoldsForRestoringToo) {
  ASSERT_EQ(RunVornOnTerminal(Work, {"e", "-farc.vrn", "a.txt", "a.doc"}, {}).ExitStatus, 0);
  const std::string text = ReadFile(Work / "a.txt");
  WriteFile(Work / "a.txt", "older");
  WriteFile(Work / "a.doc", "older");
  const ProcessResult run = RunVornOnTerminal(Work, {"d", "arc.vrn"}, {"A"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(CountOf(run.Output, "already exists"), 1u);
  EXPECT_EQ(ReadFile(Work / "a.txt"), text);
  EXPECT_NE(ReadFile(Work / "a.doc"), "older");
}

TEST_F(VornPrompt, AReadOnlyFileIsReplacedAfterYes) {
  ASSERT_EQ(RunVornOnTerminal(Work, {"e", "a.txt"}, {}).ExitStatus, 0);
  fs::rename(Work / "a.txt", Work / "a.keep");
  WriteFile(Work / "a.txt", "read-only older file");
  fs::permissions(Work / "a.txt", fs::perms::owner_read);
  const ProcessResult run = RunVornOnTerminal(Work, {"d", "a.vrn"}, {"y"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFile(Work / "a.txt"), ReadFile(Work / "a.keep"));
  // The restored file has the mode of a new file again: it was writable.
  EXPECT_NE(fs::status(Work / "a.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

// A symbolic link where an output is to go is a file that exists, so the
// question comes; after Y the link itself is removed and the output created
// in its place, so nothing is written where the link pointed, whether its
// target exists or not.
TEST_F(VornPrompt, ALinkInTheWayIsReplacedNotFollowed) {
  ASSERT_EQ(RunVornOnTerminal(Work, {"e", "a.txt"}, {}).ExitStatus, 0);
  const std::string text = ReadFile(Work / "a.txt");
  const std::string archive = ReadFile(Work / "a.vrn");
  const fs::file_time_type written = fs::last_write_time(Work / "a.txt");
  const fs::path outside = Folder.Path() / "outside";
  struct Case {
    std::string Label;
    std::vector<std::string> Arguments;
    std::string Output;
    bool TargetExists;
    std::string Expected;
  } const cases[] = {
      {"restoring over a link to a file", {"d", "a.vrn"}, "a.txt", true, text},
      {"restoring over a dangling link", {"d", "a.vrn"}, "a.txt", false, text},
      {"compressing over a dangling link", {"e", "a.txt"}, "a.vrn", false, archive},
  };
  for (const Case& c : cases) {
    fs::remove(outside);
    if (c.TargetExists) WriteFile(outside, "outside");
    WriteFile(Work / "a.txt", text);
    // The archive records the file's time: compressed again, a.txt must
    // give the very same bytes.
    fs::last_write_time(Work / "a.txt", written);
    WriteFile(Work / "a.vrn", archive);
    fs::remove(Work / c.Output);
    fs::create_symlink(outside, Work / c.Output);
    const ProcessResult run = RunVornOnTerminal(Work, c.Arguments, {"y"});
    EXPECT_EQ(run.ExitStatus, 0) << c.Label;
    EXPECT_EQ(CountOf(run.Output, "already exists"), 1u) << c.Label;
    EXPECT_FALSE(fs::is_symlink(Work / c.Output)) << c.Label;
    EXPECT_EQ(ReadFile(Work / c.Output), c.Expected) << c.Label;
    EXPECT_EQ(fs::exists(outside), c.TargetExists) << c.Label;
    if (c.TargetExists) {
      EXPECT_EQ(ReadFile(outside), "outside") << c.Label;
    }
  }
}

// An archive named like its own member: after Y the archive's name is given
// to the restored file (the open archive is still read to its end), and -d
// then leaves that name alone, since it no longer names the archive.
TEST_F(VornPrompt, DeletingAnArchiveNeverRemovesAFileRestoredUnderItsName) {
  ASSERT_EQ(RunVornOnTerminal(Work, {"e", "a.txt"}, {}).ExitStatus, 0);
  const std::string text = ReadFile(Work / "a.txt");
  fs::rename(Work / "a.vrn", Work / "a.txt");
  const ProcessResult run = RunVornOnTerminal(Work, {"d", "-d", "a.txt"}, {"y"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(CountOf(run.Output, "a.txt already exists"), 1u);
  EXPECT_EQ(ReadFile(Work / "a.txt"), text);
}

}  // namespace
}  // namespace vorn::test
