// Black-box tests of Vorn with "!Vorn.mdl": anything under that name is used
// or refused, a file deeper than the order is passed over with a note, and
// each stream codes with the copy read at its start, whatever happens to
// the file while it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/cli/vorn_process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const std::string Banner = "Fast Ostrel compressor for textual data, variant I, Jun  2 2003\n";
const std::string Refused = "Can`t use model file !Vorn.mdl\n";
constexpr int64_t FileTime = 1'300'000'000;

// Letters, spaces and line feeds in no pattern: at -m1 and order 8 such a text fills
// the block every few dozen kilobytes, so the model restarts often.
std::string LetterSoup(size_t bytes, uint32_t seed) {
  std::string text;
  text.reserve(bytes);
  uint32_t state = seed * 2654435761u + 7;
  while (text.size() < bytes) {
    state = state * 1103515245u + 12345u;
    const uint32_t pick = (state >> 16) % 28;
    text += pick < 26 ? static_cast<char>('a' + pick) : pick == 26 ? ' ' : '\n';
  }
  return text;
}

void SetFileTime(const fs::path& path) {
  ASSERT_TRUE(SetFileTimes(path, FileTime)) << path;
}

class VornModelFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a feeding test sees a closed pipe as an error
    Work = Folder.Path() / "work";
    fs::create_directory(Work);
  }

  fs::path Subfolder(const std::string& name) {
    fs::create_directories(Folder.Path() / name);
    return Folder.Path() / name;
  }

  ProcessResult Vorn(const fs::path& where, const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    ProcessResult result = RunVorn(where, arguments, options);
    EXPECT_EQ(result.Errors, "") << "Vorn wrote to standard error";
    return result;
  }

  // A model file that Vornlearn trains on `text`, with `switches`.
  std::string TrainedModel(const std::string& text, std::vector<std::string> switches) {
    const fs::path where = Subfolder("training");
    WriteFile(where / "sample.txt", text);
    RunOptions trainer;
    trainer.Program = "Vornlearn";
    std::vector<std::string> arguments = std::move(switches);
    arguments.push_back("sample.txt");
    const ProcessResult run = RunVorn(where, arguments, trainer);
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    const std::string model = ReadFile(where / "!Vorn.mdl");
    fs::remove_all(where);
    return model;
  }

  TemporaryFolder Folder;
  fs::path Work;
};

// ---- Present means used or refused ------------------------------------------

class VornUnusableModelFile : public VornModelFile {
 protected:
  // Puts what `make` makes under the name next to an archive and next to a
  // restore, and runs both ways: each run ends at once with the message;
  // an archive appended to keeps its bytes, a new one is not created, a
  // restored member is not created, and -d removes no input.
  void ExpectRefusedBothWays(const std::function<void(const fs::path& model)>& make, const RunOptions& options = {}) {
    WriteFile(Work / "a.txt", SampleText(900, 1));
    WriteFile(Work / "b.txt", SampleText(700, 2));
    fs::remove(Work / "arc.vrn");
    ASSERT_EQ(Vorn(Work, {"e", "-m1", "-farc.vrn", "a.txt"}).ExitStatus, 0);
    const std::string archive = ReadFile(Work / "arc.vrn");
    const fs::path out = Subfolder("out");
    for (const fs::path& folder : {Work, out}) make(folder / "!Vorn.mdl");

    ProcessResult run = Vorn(Work, {"e", "-m1", "-d", "b.txt"}, options);
    EXPECT_EQ(run.ExitStatus, 255);
    EXPECT_EQ(run.Output, Banner + Refused);
    EXPECT_FALSE(fs::exists(Work / "b.vrn"));
    run = Vorn(Work, {"e", "-m1", "-d", "-farc.vrn", "b.txt"}, options);
    EXPECT_EQ(run.ExitStatus, 255);
    EXPECT_EQ(run.Output, Banner + Refused);
    EXPECT_EQ(ReadFile(Work / "arc.vrn"), archive);
    EXPECT_TRUE(fs::exists(Work / "b.txt"));

    run = Vorn(out, {"d", "-d", "../work/arc.vrn"}, options);
    EXPECT_EQ(run.ExitStatus, 255);
    EXPECT_EQ(run.Output, Banner + Refused);
    EXPECT_EQ(ListFolder(out), std::vector<std::string>{"!Vorn.mdl"});
    EXPECT_TRUE(fs::exists(Work / "arc.vrn"));

    for (const fs::path& folder : {Work, out}) {
      // The mode goes back only on a file of the test's own: through a
      // link, it would change what the link names (/dev/null, as root).
      const fs::path model = folder / "!Vorn.mdl";
      std::error_code ignored;
      if (!fs::is_symlink(fs::symlink_status(model, ignored))) fs::permissions(model, fs::perms::owner_all, ignored);
      fs::remove_all(model);
    }
  }
};

TEST_F(VornUnusableModelFile, EveryFormEndsTheRunBothWays) {
  RunOptions fewDescriptors;
  fewDescriptors.OpenFileLimit = 4;  // the three streams and the input
  const struct {
    const char* Name;
    std::function<void(const fs::path& model)> Make;
    RunOptions Options;
  } cases[] = {
      {"dangling link", [](const fs::path& m) { fs::create_symlink("no-such-model", m); }, {}},
      {"looping link", [](const fs::path& m) { fs::create_symlink(m.filename(), m); }, {}},
      {"link to a device", [](const fs::path& m) { fs::create_symlink("/dev/null", m); }, {}},
      {"pipe", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0644), 0); }, {}},
      {"directory", [](const fs::path& m) { fs::create_directory(m); }, {}},
      {"no descriptor left", [](const fs::path& m) { WriteFile(m, std::string(514, '\0')); }, fewDescriptors},
      {"empty file", [](const fs::path& m) { WriteFile(m, ""); }, {}},
      {"damaged model", [](const fs::path& m) { WriteFile(m, std::string("\x02\x05\x01\x02", 4)); }, {}},
      // Refused from its size alone: it is never read into memory.
      {"sparse file of 3 GB",
       [](const fs::path& m) {
         WriteFile(m, std::string(1, '\x02'));
         fs::resize_file(m, 3ull << 30);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectRefusedBothWays(c.Make, c.Options);
  }
}

TEST_F(VornUnusableModelFile, NoReadPermissionEndsTheRunBothWays) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  ExpectRefusedBothWays([](const fs::path& m) {
    WriteFile(m, std::string("\x00\xFF", 2));
    fs::permissions(m, fs::perms::none);
  });
}

// ---- Passed over, and said so -----------------------------------------------

TEST_F(VornModelFile, AModelDeeperThanTheOrderIsPassedOverWithANote) {
  const std::string model = TrainedModel(SampleText(20000, 3), {"-o5"});
  ASSERT_EQ(model.at(0), 5);
  WriteFile(Work / "a.txt", SampleText(3000, 4));
  WriteFile(Work / "b.txt", SampleText(2000, 5));
  for (const char* name : {"a.txt", "b.txt"}) SetFileTime(Work / name);
  ASSERT_EQ(Vorn(Work, {"e", "-farc.vrn", "a.txt", "b.txt"}).ExitStatus, 0);
  const std::string without = ReadFile(Work / "arc.vrn");
  fs::remove(Work / "arc.vrn");

  WriteFile(Work / "!Vorn.mdl", model);
  ProcessResult run = Vorn(Work, {"e", "-farc.vrn", "a.txt", "b.txt"});
  EXPECT_EQ(run.ExitStatus, 0);
  // Once per run, however many streams pass it over.
  EXPECT_EQ(WithoutProgress(run.Output),
            Banner + "!Vorn.mdl is not used: its order 5 is above the model order 4 (use -o5 or more)\n");
  EXPECT_EQ(ReadFile(Work / "arc.vrn"), without);

  const fs::path out = Subfolder("out");
  WriteFile(out / "!Vorn.mdl", model);
  run = Vorn(out, {"d", "../work/arc.vrn"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner + "!Vorn.mdl is not used: its order 5 is above the model order 4\n");
  EXPECT_EQ(ReadFile(out / "b.txt"), ReadFile(Work / "b.txt"));

  // At its own order it is used, without a word.
  run = Vorn(Work, {"e", "-o5", "-fused.vrn", "a.txt"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner);
  fs::remove(Work / "!Vorn.mdl");
  ASSERT_EQ(Vorn(Work, {"e", "-o5", "-fplain.vrn", "a.txt"}).ExitStatus, 0);
  EXPECT_LT(ReadFile(Work / "used.vrn").size(), ReadFile(Work / "plain.vrn").size());
}

// ---- One copy per stream ----------------------------------------------------

// Writes `bytes` into the pipe: its first `firstPart` bytes, then calls
// `between`, then the rest. A write into a pipe returns only once the
// reader has taken all but the pipe's capacity (64 KB) of it, so when
// `between` runs the reader is well past its start and far from its end.
// (A reader that stops early may leave the rest unwritten.)
void Feed(const fs::path& pipe, const std::string& bytes, size_t firstPart, const std::function<void()>& between) {
  const int descriptor = OpenPipeForWriting(pipe);
  ASSERT_GE(descriptor, 0) << "nobody opened " << pipe;
  auto writeAll = [&](size_t from, size_t to) {
    while (from < to) {
      const ssize_t put = ::write(descriptor, bytes.data() + from, to - from);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      from += static_cast<size_t>(put);
    }
    return true;
  };
  const bool first = writeAll(0, firstPart);
  between();
  if (first) (void)writeAll(firstPart, bytes.size());
  ::close(descriptor);
  EXPECT_TRUE(first) << "the reader stopped reading in the first part";
}

// The model file changes in the middle of a long stream at -m1 that
// restarts its model dozens of times, while compressing (the input is a
// named pipe) and while restoring (the archive is one). That stream never
// sees the change: it codes exactly as if the file had stayed. The next
// stream of the run reads the file anew: a valid model is used, anything
// else ends the run with the message and exit status 255, the archive
// holding exactly the finished member. (No -d here: a named pipe that was
// written to has changed since it was opened, so -d would keep it and end
// the run; the unusable-model table covers -d.)
TEST_F(VornModelFile, AModelChangedWhileAStreamRunsTakesEffectFromTheNextStream) {
  const std::string longText = LetterSoup(3 << 20, 1);
  const std::string shortText = LetterSoup(20000, 2);
  const std::string model = TrainedModel(LetterSoup(300000, 3), {"-o3", "-s64"});
  const std::string other = TrainedModel("", {"-o2"});
  ASSERT_EQ(other.size(), 514u);
  const std::vector<std::pair<const char*, std::string>> changes = {
      {"truncated copy", model.substr(0, model.size() / 2)}, {"empty file", ""}, {"another valid model", other}};

  // The archives of each text, with each model, with the file left alone.
  const fs::path reference = Subfolder("reference");
  WriteFile(reference / "in.txt", longText);
  WriteFile(reference / "short.txt", shortText);
  for (const char* name : {"in.txt", "short.txt"}) SetFileTime(reference / name);
  auto referenceArchive = [&](const std::string& modelBytes, const char* name) {
    WriteFile(reference / "!Vorn.mdl", modelBytes);
    fs::remove(reference / "ref.vrn");
    const ProcessResult run = Vorn(reference, {"e", "-m1", "-o8", "-fref.vrn", name});
    EXPECT_EQ(run.ExitStatus, 0);
    return ReadFile(reference / "ref.vrn");
  };
  const std::string longMember = referenceArchive(model, "in.txt");
  const std::string shortMember = referenceArchive(model, "short.txt");
  const std::string shortMemberOther = referenceArchive(other, "short.txt");
  ASSERT_GT(longMember.size(), 1u << 20);

  for (const auto& [name, changed] : changes) {
    SCOPED_TRACE(name);
    const bool valid = changed == other;
    const std::string expected = longMember + (valid ? shortMemberOther : "");

    const fs::path encoding = Subfolder(std::string("encoding ") + name);
    WriteFile(encoding / "!Vorn.mdl", model);
    ASSERT_EQ(::mkfifo((encoding / "in.txt").c_str(), 0644), 0);
    WriteFile(encoding / "short.txt", shortText);
    for (const char* file : {"in.txt", "short.txt"}) SetFileTime(encoding / file);
    ProcessResult run = RunVornWhile(encoding, {"e", "-m1", "-o8", "-farc.vrn", "in.txt", "short.txt"}, [&] {
      Feed(encoding / "in.txt", longText, longText.size() / 2,
           [&] { WriteFile(encoding / "!Vorn.mdl", changed); });
    });
    EXPECT_EQ(run.ExitStatus, valid ? 0 : 255);
    EXPECT_EQ(WithoutProgress(run.Output), Banner + (valid ? "" : Refused));
    EXPECT_TRUE(ReadFile(encoding / "arc.vrn") == expected);
    EXPECT_TRUE(fs::exists(encoding / "short.txt"));

    const fs::path restoring = Subfolder(std::string("restoring ") + name);
    WriteFile(restoring / "!Vorn.mdl", model);
    ASSERT_EQ(::mkfifo((restoring / "arc.vrn").c_str(), 0644), 0);
    const std::string archive = longMember + (valid ? shortMemberOther : shortMember);
    run = RunVornWhile(restoring, {"d", "arc.vrn"}, [&] {
      Feed(restoring / "arc.vrn", archive, longMember.size() / 2,
           [&] { WriteFile(restoring / "!Vorn.mdl", changed); });
    });
    EXPECT_EQ(run.ExitStatus, valid ? 0 : 255);
    EXPECT_EQ(WithoutProgress(run.Output), Banner + (valid ? "" : Refused));
    EXPECT_TRUE(ReadFile(restoring / "in.txt") == longText);
    if (valid) {
      EXPECT_EQ(ReadFile(restoring / "short.txt"), shortText);
    } else {
      EXPECT_FALSE(fs::exists(restoring / "short.txt"));
    }
  }
}

// A member named like the model file is restored with the model that was
// there before it, and the member after it with the model it restored.
TEST_F(VornModelFile, AMemberNamedLikeTheModelFileIsRestoredWithTheModelBeforeIt) {
  const std::string first = TrainedModel(SampleText(30000, 6), {"-o4"});
  const std::string second = TrainedModel(SampleText(30000, 7), {"-o3", "-s4"});
  ASSERT_NE(first, second);
  const fs::path shipped = Subfolder("shipped");
  WriteFile(shipped / "!Vorn.mdl", second);
  WriteFile(Work / "!Vorn.mdl", first);
  ASSERT_EQ(Vorn(Work, {"e", "-farc.vrn", "../shipped/!Vorn.mdl"}).ExitStatus, 0);
  WriteFile(shipped / "text.txt", SampleText(5000, 8));
  ASSERT_EQ(Vorn(shipped, {"e", "-f../work/arc.vrn", "text.txt"}).ExitStatus, 0);

  const fs::path out = Subfolder("out");
  WriteFile(out / "!Vorn.mdl", first);
  const ProcessResult run = RunVornOnTerminal(out, {"d", "../work/arc.vrn"}, {"y"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(ReadFile(out / "!Vorn.mdl"), second);
  EXPECT_EQ(ReadFile(out / "text.txt"), SampleText(5000, 8));
}

}  // namespace
}  // namespace vorn::test
