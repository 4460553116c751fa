// Every way found of losing data with Vorn, or of a failure reported as
// success, reproduced: names the reader would refuse, archives of one run
// replacing each other, paths read as switches, names that name nothing,
// damaged headers, files that cannot be replaced, links planted before an
// output is created, inputs changed while read, memory and disk running
// out inside a stream, control bytes in names, pipes named by -f, and the
// line the overwrite question leaves open. Each row checks the exit
// status, the messages, and every file left, byte for byte. And a private
// file stays private: archives and restored files never grant more access
// than their source, not even for a moment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/vorn_process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const std::string Banner = "Fast Ostrel compressor for textual data, variant I, Jun  2 2003\n";
const std::string Question = " already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?";
constexpr int64_t FixedTime = 1262304000;  // 2010-01-01 00:00:00 UTC
const std::string AnyFile = "<any file>";
const std::string ModelFileHint =
    "The archive may have been made with another model file, or with one, or without: "
    "Vorn uses the !Vorn.mdl of the current directory\n";

std::string Describe(const fs::path& path) {
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status)) return "<link to " + fs::read_symlink(path).string() + ">";
  if (fs::is_directory(status)) return "<folder>";
  if (fs::is_fifo(status)) return "<pipe>";
  return Shown(ReadFile(path));
}

std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  if (!fs::exists(folder)) return contents;
  for (const std::string& name : ListFolder(folder)) contents[name] = Describe(folder / name);
  return contents;
}

void ExpectContents(const fs::path& folder, const std::map<std::string, std::string>& expected) {
  std::map<std::string, std::string> actual = Contents(folder);
  for (const auto& [name, bytes] : expected) {
    if (bytes == AnyFile && actual.count(name) != 0 && actual[name].rfind("<link", 0) != 0 &&
        actual[name] != "<folder>" && actual[name] != "<pipe>") {
      actual[name] = AnyFile;
    }
  }
  EXPECT_EQ(actual, expected) << folder;
}

void Put(const fs::path& path, const std::string& text) {
  WriteFile(path, text);
  ASSERT_TRUE(SetFileTimes(path, FixedTime)) << path;
}

// Waits until the program is blocked opening a named pipe, which no writer
// has opened yet: it has then passed every check before that open.
void WaitUntilWaitingForAWriter(int pid) {
  for (int step = 0; step < 10000; ++step) {
    const std::string waitingIn = ReadFile("/proc/" + std::to_string(pid) + "/wchan");
    if (waitingIn == "wait_for_partner" || waitingIn == "fifo_open") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the program never waited for a writer";
}

// Writes `bytes` into the pipe; how many went in before the reader left
// (which must not end the test by SIGPIPE).
size_t FeedPipe(int descriptor, const std::string& bytes) {
  ::signal(SIGPIPE, SIG_IGN);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(descriptor, bytes.data() + done, std::min<size_t>(65536, bytes.size() - done));
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  ::close(descriptor);
  return done;
}

// Stops the program once `path` has grown (its stream is under way), does
// `change` while it stands still, and lets it go on.
void ChangeWhileRunning(int pid, const fs::path& path, const std::function<void()>& change) {
  for (int step = 0; step < 20000 && SizeOrZero(path) == 0; ++step) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_TRUE(ChangeWhilePaused(pid, change)) << "the run ended before the change could be made";
}

struct Situation {
  std::string Label;
  std::function<void()> Prepare;
  std::vector<std::string> Arguments;
  int Status;
  std::string Output;                               // after the banner, progress lines taken out
  std::map<std::string, std::string> Left;          // the current folder afterwards
  std::map<std::string, std::string> LeftOutside{};  // the other folder afterwards
  std::vector<std::string> Keys{};                  // typed at the questions, on a terminal
  std::function<void(size_t)> AtQuestion{};
  std::function<void(int)> Alongside{};
  RunOptions Options{};
  size_t SmallDiskBytes = 0;  // a file system of this size as the current folder
  std::string Shows{};        // a piece the raw output must hold
};

class VornSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = Folder.Path() / "work";
    Outside = Folder.Path() / "outside";
  }

  // The archive Vorn makes of these files (with the fixed time), and the
  // same bytes as a file of `name` in the folder.
  std::string ArchiveOf(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path scratch = Folder.Path() / "scratch";
    fs::create_directory(scratch);
    std::vector<std::string> arguments{"e", "-fmade.vrn"};
    for (const auto& [name, text] : files) {
      Put(scratch / name, text);
      arguments.push_back(name);
    }
    EXPECT_EQ(RunVorn(scratch, arguments).ExitStatus, 0);
    const std::string archive = ReadFile(scratch / "made.vrn");
    fs::remove_all(scratch);
    return archive;
  }

  void Run(const Situation& c) {
    SCOPED_TRACE(c.Label);
    fs::remove_all(Work);
    fs::remove_all(Outside);
    fs::create_directory(Work);
    fs::create_directory(Outside);
    if (c.SmallDiskBytes != 0 && !MountSmallDisk(Work, c.SmallDiskBytes)) {
      std::printf("[  SKIPPED ] %s: no tmpfs can be mounted here\n", c.Label.c_str());
      return;
    }
    c.Prepare();
    ProcessResult run;
    if (!c.Keys.empty()) {
      run = RunVornOnTerminal(Work, c.Arguments, c.Keys, c.Options, c.AtQuestion);
      // The terminal turns each line feed into CR LF.
      std::string output;
      for (size_t at = 0; at < run.Output.size(); ++at) {
        if (run.Output.compare(at, 2, "\r\n") == 0) continue;
        output += run.Output[at];
      }
      run.Output = output;
    } else if (c.Alongside) {
      run = RunVornAlongside(Work, c.Arguments, c.Options, c.Alongside);
    } else {
      run = RunVorn(Work, c.Arguments, c.Options);
    }
    EXPECT_EQ(run.ExitStatus, c.Status);
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(WithoutProgress(run.Output), Banner + c.Output);
    // Nothing from a name reaches the terminal as a control byte.
    for (const char byte : run.Output) {
      EXPECT_TRUE((static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F) || byte == '\n' || byte == '\r')
          << "byte " << static_cast<int>(byte);
    }
    if (!c.Shows.empty()) {
      EXPECT_NE(run.Output.find(c.Shows), std::string::npos) << run.Output;
    }
    ExpectContents(Work, c.Left);
    ExpectContents(Outside, c.LeftOutside);
    if (c.SmallDiskBytes != 0) ::umount2(Work.c_str(), MNT_DETACH);
  }

  TemporaryFolder Folder;
  fs::path Work;
  fs::path Outside;
};

TEST_F(VornSafety, NoDataLostAndNoFailureReportedAsSuccess) {
  const std::string t1 = SampleText(3000, 1), t2 = SampleText(2000, 2), older = "older bytes\n";
  const std::string noise = NoiseBytes(8 << 20);
  const std::string oneArchive = ArchiveOf({{"a.txt", t1}});

  // A second member whose signature is damaged, behind a good one.
  std::string damaged = ArchiveOf({{"a", t1}, {"b", t2}});
  const size_t second = damaged.find(std::string("\x8F\xAF\xAC\x84", 4), 1);
  ASSERT_NE(second, std::string::npos);
  damaged[second] = '\x8E';

  // A name that retitles the terminal, clears it and starts a new line.
  const std::string evil = "\x1b]0;owned\x07x\x1b[2J\n.txt";
  const std::string evilShown = "?]0;owned?x?[2J?.txt";
  const std::string evilArchive = ArchiveOf({{evil, t1}});

  // 356 bytes: the buffer of the progress line for this 100-byte name.
  const std::string longName(100, 'm');
  const std::string earlier = ArchiveOf({{"s.txt", t2}});
  RunOptions failingNew;
  failingNew.Environment = {std::string("LD_PRELOAD=") + VORN_FAILING_NEW, "VORN_TEST_FAILING_NEW_SIZE=356"};
  RunOptions fileSizeLimit;
  fileSizeLimit.FileSizeLimit = 16384;

  size_t fedBeforeTheEnd = 0;
  const std::vector<Situation> situations = {
      // 1. The writer stores only names that the reader takes.
      {.Label = "1: a name with a backslash is not compressed, nor deleted",
       .Prepare = [&] { Put(Work / "q\\a.txt", "important\n"); },
       .Arguments = {"e", "-d", "q\\a.txt"},
       .Status = 255,
       .Output = "Can`t open file q\\a.txt\n",
       .Left = {{"q\\a.txt", "important\n"}}},
      {.Label = "1: nor does any file of the run's list, even with -f",
       .Prepare = [&] { Put(Work / "a.txt", t1), Put(Work / "q\\a.txt", "important\n"); },
       .Arguments = {"e", "-d", "-farc.vrn", "a.txt", "q\\a.txt"},
       .Status = 255,
       .Output = "Can`t open file q\\a.txt\n",
       .Left = {{"a.txt", Shown(t1)}, {"q\\a.txt", "important\n"}}},
      // 2. An archive of this run is never replaced by a later file of it.
      {.Label = "2: a second file for the same archive is passed over",
       .Prepare = [&] { Put(Work / "a.txt", t1), Put(Work / "a.md", t2); },
       .Arguments = {"e", "-d", "a.txt", "a.md"},
       .Status = 0,
       .Output = "a.md: a.vrn was written earlier in this run, skipped\n",
       .Left = {{"a.md", Shown(t2)}, {"a.vrn", Shown(oneArchive)}}},
      {.Label = "2: a file restored over an input is not taken for an archive and deleted",
       .Prepare = [&] { WriteFile(Work / "x.vrn", ArchiveOf({{"y.vrn", t1}})), Put(Work / "y.vrn", older); },
       .Arguments = {"d", "-d", "x.vrn", "y.vrn"},
       .Status = 0,
       .Output = "y.vrn" + Question + "y.vrn was written earlier in this run, skipped\n",
       .Left = {{"y.vrn", Shown(t1)}},
       .Keys = {"y"}},
      // 3. A path beginning with '/' is a switch only when it fits one.
      {.Label = "3: /data... is a file name, not -d",
       .Prepare = [&] { Put(Work / "other.txt", t1); },
       .Arguments = {"e", "/data-vorn-test-missing.txt", "other.txt"},
       .Status = 255,
       .Output = "Can`t open file /data-vorn-test-missing.txt\n",
       .Left = {{"other.txt", Shown(t1)}}},
      {.Label = "3: /d alone is still -d",
       .Prepare = [&] { Put(Work / "a.txt", t1); },
       .Arguments = {"e", "/d", "a.txt"},
       .Status = 0,
       .Output = "",
       .Left = {{"a.vrn", Shown(oneArchive)}}},
      // 4. A name that names nothing ends the run before any file.
      {.Label = "4: a missing file to compress",
       .Prepare = [&] { Put(Work / "a.txt", t1); },
       .Arguments = {"e", "-d", "a.txt", "nosuchfile.txt"},
       .Status = 255,
       .Output = "Can`t open file nosuchfile.txt\n",
       .Left = {{"a.txt", Shown(t1)}}},
      {.Label = "4: a missing archive",
       .Prepare = [] {},
       .Arguments = {"d", "nosuch.vrn"},
       .Status = 255,
       .Output = "Can`t open file nosuch.vrn\n",
       .Left = {}},
      {.Label = "4: a pattern that matches nothing stays silent",
       .Prepare = [] {},
       .Arguments = {"e", "nosuch*.txt"},
       .Status = 0,
       .Output = "",
       .Left = {}},
      // 5. A damaged header touches no file, even after A; the member
      // before it, which no header confirms, is taken back.
      {.Label = "5: a damaged second header leaves its file alone",
       .Prepare = [&] { WriteFile(Work / "arc.vrn", damaged), Put(Work / "a", older), Put(Work / "b", older); },
       .Arguments = {"d", "-d", "arc.vrn"},
       .Status = 255,
       .Output = "a" + Question + "arc.vrn: member a is damaged: no member header follows it\n" + ModelFileHint,
       .Left = {{"arc.vrn", Shown(damaged)}, {"b", older}},
       .Keys = {"A"}},
      // 6. After Y, a file that cannot be replaced ends the run.
      {.Label = "6: a folder where the archive would go",
       .Prepare = [&] { Put(Work / "a.txt", t1), fs::create_directory(Work / "a.vrn"); },
       .Arguments = {"e", "-d", "a.txt"},
       .Status = 255,
       .Output = "a.vrn" + Question + "\nCan`t open file a.vrn\n",
       .Left = {{"a.txt", Shown(t1)}, {"a.vrn", "<folder>"}},
       .Keys = {"Y"}},
      {.Label = "6: a folder where a restored file would go",
       .Prepare = [&] { WriteFile(Work / "x.vrn", oneArchive), fs::create_directory(Work / "a.txt"); },
       .Arguments = {"d", "-d", "x.vrn"},
       .Status = 255,
       .Output = "a.txt" + Question + "\nCan`t open file a.txt\n",
       .Left = {{"a.txt", "<folder>"}, {"x.vrn", Shown(oneArchive)}},
       .Keys = {"Y"}},
      // 7. A link planted after the check is not followed. The program
      // waits for the pipe it compresses after every check of the archive's
      // name; the link comes then.
      {.Label = "7: a link planted where the archive goes",
       .Prepare =
           [&] {
             ::mkfifo((Work / "p").c_str(), 0644);
             Put(Outside / "target", older);
           },
       .Arguments = {"e", "p"},
       .Status = 255,
       .Output = "Can`t open file p.vrn\n",
       .Left = {{"p", "<pipe>"}, {"p.vrn", "<link to " + (Outside / "target").string() + ">"}},
       .LeftOutside = {{"target", older}},
       .Alongside =
           [&](int pid) {
             WaitUntilWaitingForAWriter(pid);
             fs::create_symlink(Outside / "target", Work / "p.vrn");
             FeedPipe(OpenPipeForWriting(Work / "p"), t1);
           }},
      {.Label = "7: a link planted where a new -f archive goes",
       .Prepare =
           [&] {
             ::mkfifo((Work / "p").c_str(), 0644);
             Put(Outside / "target", older);
           },
       .Arguments = {"e", "-fnew.vrn", "p"},
       .Status = 255,
       .Output = "Can`t open file new.vrn\n",
       .Left = {{"new.vrn", "<link to " + (Outside / "target").string() + ">"}, {"p", "<pipe>"}},
       .LeftOutside = {{"target", older}},
       .Alongside =
           [&](int pid) {
             WaitUntilWaitingForAWriter(pid);
             fs::create_symlink(Outside / "target", Work / "new.vrn");
             FeedPipe(OpenPipeForWriting(Work / "p"), t1);
           }},
      // 8. -d deletes only an unchanged input whose output is in place.
      {.Label = "8: an input changed while it is compressed is kept",
       .Prepare = [&] { Put(Work / "n.bin", noise); },
       .Arguments = {"e", "-d", "n.bin"},
       .Status = 255,
       .Output = "n.bin changed while it was read, kept\n",
       .Left = {{"n.bin", Shown("changed")}, {"n.vrn", AnyFile}},
       .Alongside = [&](int pid) { ChangeWhileRunning(pid, Work / "n.vrn", [&] { WriteFile(Work / "n.bin", "changed"); }); }},
      {.Label = "8: an input whose archive went with its folder is kept",
       .Prepare = [&] { Put(Outside / "n.bin", noise); },
       .Arguments = {"e", "-d", (Outside / "n.bin").string()},
       .Status = 255,
       .Output = (Outside / "n.bin").string() + " kept: n.vrn is no longer the file written\n",
       .Left = {},
       .LeftOutside = {{"n.bin", Shown(noise)}},
       .Alongside = [&](int pid) { ChangeWhileRunning(pid, Work / "n.vrn", [&] { fs::remove_all(Work); }); }},
      // 10. A full disk ends the member at the first failed write, with the
      // reason; the input offered through a pipe is left unread.
      {.Label = "10: a file size limit stops the coding at once",
       .Prepare = [&] { ::mkfifo((Work / "p").c_str(), 0644); },
       .Arguments = {"e", "p"},
       .Status = 255,
       .Output = "read/write error for files p/p.vrn\nFile too large\n",
       .Left = {{"p", "<pipe>"}},
       .Alongside =
           [&](int) {
             fedBeforeTheEnd = FeedPipe(OpenPipeForWriting(Work / "p"), NoiseBytes(32 << 20));
           },
       .Options = fileSizeLimit},
      {.Label = "10: a full disk, with -d",
       .Prepare = [&] { Put(Outside / "n.bin", NoiseBytes(1 << 20)); },
       .Arguments = {"e", "-d", (Outside / "n.bin").string()},
       .Status = 255,
       .Output = "read/write error for files " + (Outside / "n.bin").string() + "/n.vrn\nNo space left on device\n",
       .Left = {},
       .LeftOutside = {{"n.bin", Shown(NoiseBytes(1 << 20))}},
       .SmallDiskBytes = 256 << 10},
      // 11. Control bytes of a name never reach the terminal.
      {.Label = "11: a member name with control bytes",
       .Prepare = [&] { WriteFile(Work / "arc.vrn", evilArchive); },
       .Arguments = {"d", "arc.vrn"},
       .Status = 0,
       .Output = "",
       .Left = {{"arc.vrn", Shown(evilArchive)}, {evil, Shown(t1)}},
       .Shows = evilShown + ":"},
      {.Label = "11: ... in the question",
       .Prepare = [&] { WriteFile(Work / "arc.vrn", evilArchive), Put(Work / evil, older); },
       .Arguments = {"d", "arc.vrn"},
       .Status = 0,
       .Output = evilShown + Question + "\n",
       .Left = {{"arc.vrn", Shown(evilArchive)}, {evil, older}}},
      {.Label = "11: ... and in a message",
       .Prepare = [] {},
       .Arguments = {"e", "\x1b]0;gone\x07"},
       .Status = 255,
       .Output = "Can`t open file ?]0;gone?\n",
       .Left = {}},
      // 12. -f naming a pipe is refused without waiting for a writer.
      {.Label = "12: -f naming a pipe",
       .Prepare = [&] { ::mkfifo((Work / "p").c_str(), 0644), Put(Work / "a.txt", t1); },
       .Arguments = {"e", "-fp", "a.txt"},
       .Status = 255,
       .Output = "Can`t open file p\n",
       .Left = {{"a.txt", Shown(t1)}, {"p", "<pipe>"}}},
      // 13. The answer ends the question's line.
      {.Label = "13: the automatic N without a terminal",
       .Prepare = [&] { Put(Work / "a.txt", t1), Put(Work / "a.vrn", older); },
       .Arguments = {"e", "a.txt"},
       .Status = 0,
       .Output = "a.vrn" + Question + "\n",
       .Left = {{"a.txt", Shown(t1)}, {"a.vrn", older}}},
      {.Label = "13: N on a terminal",
       .Prepare = [&] { Put(Work / "a.txt", t1), Put(Work / "a.vrn", older); },
       .Arguments = {"e", "a.txt"},
       .Status = 0,
       .Output = "a.vrn" + Question + "\n",
       .Left = {{"a.txt", Shown(t1)}, {"a.vrn", older}},
       .Keys = {"n"}},
      {.Label = "13: Q on a terminal",
       .Prepare = [&] { Put(Work / "a.txt", t1), Put(Work / "a.vrn", older); },
       .Arguments = {"e", "a.txt"},
       .Status = 255,
       .Output = "a.vrn" + Question + "\nUser break\n",
       .Left = {{"a.txt", Shown(t1)}, {"a.vrn", older}},
       .Keys = {"q"}},
  };
  for (const Situation& situation : situations) Run(situation);
  // The limit is met at the first flush; what the pipe held beyond what
  // was read by then was never taken.
  EXPECT_LT(fedBeforeTheEnd, 4u << 20);

  // 9. Memory that runs out inside a stream (at its progress line) takes
  // the member back; the input stays.
  if (SanitizerBuild()) GTEST_SKIP() << "the sanitizer's runtime must come first; nothing can be preloaded";
  Run({.Label = "9: out of memory inside a stream",
       .Prepare = [&] { WriteFile(Work / "arc.vrn", earlier), Put(Work / longName, t1); },
       .Arguments = {"e", "-d", "-farc.vrn", longName},
       .Status = 255,
       .Output = "Out of memory!\n",
       .Left = {{"arc.vrn", Shown(earlier)}, {longName, Shown(t1)}},
       .Options = failingNew});
}

// The second round: every write of a restored file checked, what follows a
// member judged, two members of one name, files that are no archive or an
// archive cut short, a model file passed over whatever its size, and C1
// control bytes in names. -d removes an archive only when every member of
// it was restored.
TEST_F(VornSafety, EveryOutputCheckedAndNoArchiveRemovedThatWasNotRestoredWhole) {
  const std::string t1 = SampleText(3000, 1), t2 = SampleText(2000, 2), older = "older bytes\n";
  const std::string noise = NoiseBytes(1 << 20);
  const std::string noiseArchive = ArchiveOf({{"n.bin", noise}});
  const std::string oneArchive = ArchiveOf({{"a.txt", t1}});
  const std::string twoArchive = ArchiveOf({{"a", t1}, {"b", t2}});
  // What `Vorn e -fboth.vrn x/a.txt y/a.txt` makes: two members a.txt.
  const std::string both = oneArchive + ArchiveOf({{"a.txt", t2}});
  // The archive of a text made with a model file, which the folder of the
  // restore lacks.
  const fs::path scratch = Folder.Path() / "with-model";
  fs::create_directory(scratch);
  fs::copy_file(GoldenFile("model-lcet10-o8-s64.mdl"), scratch / "!Vorn.mdl");
  Put(scratch / "note.txt", t1);
  ASSERT_EQ(RunVorn(scratch, {"e", "-o8", "note.txt"}).ExitStatus, 0);
  const std::string withModel = ReadFile(scratch / "note.vrn");
  // A model of order 4, larger than a 1 MB block could hold.
  const std::string deepModel = std::string(1, '\x04') + std::string(2390000, '\x01');
  // Names with C1 control bytes, raw and in UTF-8, beside a UTF-8 letter
  // whose second byte lies in the same range.
  const std::string c1 = "a\x9b" "2J\xc2\x9b" "2J\xe2\x82\xac.txt";
  const std::string c1Archive = ArchiveOf({{c1, t1}});
  RunOptions smallFiles;
  smallFiles.FileSizeLimit = 2000;
  RunOptions archiveAllButItsEnd;
  archiveAllButItsEnd.FileSizeLimit = static_cast<long long>(oneArchive.size()) - 10;

  const std::vector<Situation> situations = {
      // A full disk while restoring: the part restored goes, and -d keeps
      // the archive.
      {.Label = "14: a full disk while restoring, with -d",
       .Prepare = [&] { WriteFile(Outside / "n.vrn", noiseArchive); },
       .Arguments = {"d", "-d", (Outside / "n.vrn").string()},
       .Status = 255,
       .Output = "read/write error for files " + (Outside / "n.vrn").string() + "/n.bin\nNo space left on device\n",
       .Left = {},
       .LeftOutside = {{"n.vrn", Shown(noiseArchive)}},
       .SmallDiskBytes = 256 << 10},
      {.Label = "14: a restored file that fails at its last bytes",
       .Prepare = [&] { WriteFile(Outside / "x.vrn", oneArchive); },
       .Arguments = {"d", "-d", (Outside / "x.vrn").string()},
       .Status = 255,
       .Output = "read/write error for files " + (Outside / "x.vrn").string() + "/a.txt\nFile too large\n",
       .Left = {},
       .LeftOutside = {{"x.vrn", Shown(oneArchive)}},
       .Options = smallFiles},
      {.Label = "14: an archive that fails at its last bytes, with -d",
       .Prepare = [&] { Put(Work / "a.txt", t1); },
       .Arguments = {"e", "-d", "a.txt"},
       .Status = 255,
       .Output = "read/write error for files a.txt/a.vrn\nFile too large\n",
       .Left = {{"a.txt", Shown(t1)}},
       .Options = archiveAllButItsEnd},
      // A pipe, a device or a socket of an output's name is never removed
      // for a file, even after Y.
      {.Label = "22: a named pipe where the archive would go",
       .Prepare = [&] { Put(Work / "a.txt", t1), ::mkfifo((Work / "a.vrn").c_str(), 0644); },
       .Arguments = {"e", "-d", "a.txt"},
       .Status = 255,
       .Output = "a.vrn" + Question + "\nCan`t open file a.vrn\n",
       .Left = {{"a.txt", Shown(t1)}, {"a.vrn", "<pipe>"}},
       .Keys = {"Y"}},
      {.Label = "22: ... or a restored file",
       .Prepare = [&] { WriteFile(Work / "x.vrn", oneArchive), ::mkfifo((Work / "a.txt").c_str(), 0644); },
       .Arguments = {"d", "-d", "x.vrn"},
       .Status = 255,
       .Output = "a.txt" + Question + "\nCan`t open file a.txt\n",
       .Left = {{"a.txt", "<pipe>"}, {"x.vrn", Shown(oneArchive)}},
       .Keys = {"Y"}},
      // A member decoded without the model it was made with: what follows
      // it is no header.
      {.Label = "15: an archive made with a model file, restored without one",
       .Prepare = [&] { WriteFile(Work / "note.vrn", withModel), Put(Work / "note.txt", older); },
       .Arguments = {"d", "-d", "note.vrn"},
       .Status = 255,
       .Output = "note.txt" + Question + "note.vrn: member note.txt is damaged: no member header follows it\n" +
                 ModelFileHint,
       .Left = {{"note.vrn", Shown(withModel)}},
       .Keys = {"y"}},
      // Two members of one name: the second never replaces the first.
      {.Label = "16: two members of one name, after A",
       .Prepare = [&] { WriteFile(Work / "both.vrn", both), Put(Work / "a.txt", older); },
       .Arguments = {"d", "-d", "both.vrn"},
       .Status = 0,
       .Output = "a.txt" + Question + "a.txt was written earlier in this run, skipped\n",
       .Left = {{"a.txt", Shown(t1)}, {"both.vrn", Shown(both)}},
       .Keys = {"A"}},
      {.Label = "16: two members of one name, no question",
       .Prepare = [&] { WriteFile(Work / "both.vrn", both); },
       .Arguments = {"d", "-d", "both.vrn"},
       .Status = 0,
       .Output = "a.txt was written earlier in this run, skipped\n",
       .Left = {{"a.txt", Shown(t1)}, {"both.vrn", Shown(both)}}},
      // Files that hold no whole member are no archive, and stay.
      {.Label = "17: an empty file is no archive",
       .Prepare = [&] { WriteFile(Work / "e.vrn", ""); },
       .Arguments = {"d", "-d", "e.vrn"},
       .Status = 255,
       .Output = "Can`t open file e.vrn\n",
       .Left = {{"e.vrn", ""}}},
      {.Label = "17: nor is a file of 15 bytes",
       .Prepare = [&] { WriteFile(Work / "s.vrn", "not an archive\n"); },
       .Arguments = {"d", "-d", "s.vrn"},
       .Status = 255,
       .Output = "Can`t open file s.vrn\n",
       .Left = {{"s.vrn", "not an archive\n"}}},
      // An archive cut inside a header is cut, and stays.
      {.Label = "18: an archive cut 5 bytes into its second header",
       .Prepare = [&] { WriteFile(Work / "c.vrn", oneArchive + twoArchive.substr(0, 5)); },
       .Arguments = {"d", "-d", "c.vrn"},
       .Status = 255,
       .Output = "c.vrn is cut short inside a member header\n",
       .Left = {{"a.txt", Shown(t1)}, {"c.vrn", Shown(oneArchive + twoArchive.substr(0, 5))}}},
      // The order byte comes first: a model deeper than the order is passed
      // over, however large.
      {.Label = "19: a large model deeper than the order",
       .Prepare = [&] { WriteFile(Work / "!Vorn.mdl", deepModel), Put(Work / "a.txt", t1); },
       .Arguments = {"e", "-o3", "-m1", "a.txt"},
       .Status = 0,
       .Output = "!Vorn.mdl is not used: its order 4 is above the model order 3 (use -o4 or more)\n",
       .Left = {{"!Vorn.mdl", Shown(deepModel)}, {"a.txt", Shown(t1)}, {"a.vrn", AnyFile}}},
      {.Label = "19: ... which is too large where it would be used",
       .Prepare = [&] { WriteFile(Work / "!Vorn.mdl", deepModel), Put(Work / "a.txt", t1); },
       .Arguments = {"e", "-o4", "-m1", "a.txt"},
       .Status = 255,
       .Output = "Can`t use model file !Vorn.mdl\n",
       .Left = {{"!Vorn.mdl", Shown(deepModel)}, {"a.txt", Shown(t1)}}},
      // C1 control bytes of a name are shown as '?'; a UTF-8 letter is not.
      {.Label = "20: a member name with C1 control bytes",
       .Prepare = [&] { WriteFile(Work / "arc.vrn", c1Archive); },
       .Arguments = {"d", "arc.vrn"},
       .Status = 0,
       .Output = "",
       .Left = {{"arc.vrn", Shown(c1Archive)}, {c1, Shown(t1)}},
       .Shows = "a?2J?2J\xe2\x82\xac.txt:"},
  };
  for (const Situation& situation : situations) Run(situation);

  // A file or a link that appears right at the creation, after every
  // check (the preloaded seam plants it at the open): never followed,
  // emptied or replaced; the run ends and the input stays.
  if (SanitizerBuild()) GTEST_SKIP() << "the sanitizer's runtime must come first; nothing can be preloaded";
  const auto planting = [](const std::string& pattern, const std::string& plant) {
    RunOptions options;
    options.Environment = {std::string("LD_PRELOAD=") + VORN_PLANT_BEFORE_CREATE,
                           "VORN_TEST_PLANT_PATTERN=" + pattern, "VORN_TEST_PLANT=" + plant};
    return options;
  };
  const std::vector<Situation> planted = {
      {.Label = "21: a file planted where the archive goes",
       .Prepare = [&] { Put(Work / "a.txt", t1); },
       .Arguments = {"e", "-d", "a.txt"},
       .Status = 255,
       .Output = "Can`t open file a.vrn\n",
       .Left = {{"a.txt", Shown(t1)}, {"a.vrn", older}},
       .Options = planting("a.vrn", "file:" + older)},
      {.Label = "21: a link planted where a new -f archive goes",
       .Prepare = [&] { Put(Work / "a.txt", t1), Put(Outside / "victim", older); },
       .Arguments = {"e", "-d", "-fnew.vrn", "a.txt"},
       .Status = 255,
       .Output = "Can`t open file new.vrn\n",
       .Left = {{"a.txt", Shown(t1)}, {"new.vrn", "<link to ../outside/victim>"}},
       .LeftOutside = {{"victim", older}},
       .Options = planting("new.vrn", "link:../outside/victim")},
      {.Label = "21: a link planted where a restored file goes",
       .Prepare = [&] { WriteFile(Work / "x.vrn", oneArchive), Put(Outside / "victim", older); },
       .Arguments = {"d", "-d", "x.vrn"},
       .Status = 255,
       .Output = "Can`t open file a.txt\n",
       .Left = {{"a.txt", "<link to ../outside/victim>"}, {"x.vrn", Shown(oneArchive)}},
       .LeftOutside = {{"victim", older}},
       .Options = planting("a.txt", "link:../outside/victim")},
  };
  for (const Situation& situation : planted) Run(situation);
}

// Started with standard output or error closed, Vorn opens them on the
// null device first, so the archive never gets the banner written into it.
TEST_F(VornSafety, AClosedStandardDescriptorNeverBecomesAnOutput) {
  for (const char* closed : {">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    fs::remove_all(Work);
    fs::create_directory(Work);
    Put(Work / "a.txt", SampleText(3000, 1));
    EXPECT_EQ(RunShell(Work, std::string("Vorn e a.txt ") + closed).ExitStatus, 0);
    ASSERT_EQ(RunShell(Work, "mv a.txt b.txt && Vorn d a.vrn >/dev/null").ExitStatus, 0);
    EXPECT_EQ(ReadFile(Work / "a.txt"), ReadFile(Work / "b.txt"));
  }
}

unsigned ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Compressing gives the archive the source's bits (kept readable and
// writable by its owner) and restoring gives the file the archive's,
// each less the umask, without write bits for a read-only member, and
// never setuid, setgid or sticky.
TEST_F(VornSafety, APrivateFileStaysPrivate) {
  struct Case {
    std::string Label;
    unsigned Source;
    int Umask;
    unsigned Archive;
    unsigned Restored;
  } const cases[] = {
      {"private", 0600, 022, 0600, 0600},
      {"public", 0644, 022, 0644, 0644},
      {"read-only", 0444, 022, 0644, 0444},
      {"group-readable, umask 077", 0640, 077, 0600, 0600},
      {"public, umask 077", 0644, 077, 0600, 0600},
      {"read-only, umask 077", 0444, 077, 0600, 0400},
      {"setuid, setgid and sticky", 07755, 022, 0755, 0755},
  };
  const std::string text = SampleText(2000);
  fs::create_directory(Work);
  const fs::path out = Work / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    fs::remove_all(Work);
    fs::create_directories(out);
    Put(Work / "s.txt", text);
    ASSERT_EQ(::chmod((Work / "s.txt").c_str(), c.Source), 0);
    RunOptions options;
    options.Umask = c.Umask;
    ASSERT_EQ(RunVorn(Work, {"e", "s.txt"}, options).ExitStatus, 0);
    EXPECT_EQ(ModeOf(Work / "s.vrn"), c.Archive);
    ASSERT_EQ(RunVorn(out, {"d", "../s.vrn"}, options).ExitStatus, 0);
    EXPECT_EQ(ReadFile(out / "s.txt"), text);
    EXPECT_EQ(ModeOf(out / "s.txt"), c.Restored);
  }
}

// One archive for several files takes the first one's bits, and an
// existing archive keeps its own: no later member widens either.
TEST_F(VornSafety, AnArchiveIsNeverWidenedByALaterMember) {
  fs::create_directory(Work);
  Put(Work / "private.txt", SampleText(900, 1));
  Put(Work / "public.txt", SampleText(900, 2));
  ::chmod((Work / "private.txt").c_str(), 0600);
  ::chmod((Work / "public.txt").c_str(), 0644);
  ASSERT_EQ(RunVorn(Work, {"e", "-farc.vrn", "private.txt", "public.txt"}).ExitStatus, 0);
  EXPECT_EQ(ModeOf(Work / "arc.vrn"), 0600u);
  ASSERT_EQ(RunVorn(Work, {"e", "-farc.vrn", "public.txt"}).ExitStatus, 0);
  EXPECT_EQ(ModeOf(Work / "arc.vrn"), 0600u);
  ASSERT_EQ(::chmod((Work / "arc.vrn").c_str(), 0640), 0);
  ASSERT_EQ(RunVorn(Work, {"e", "-farc.vrn", "public.txt", "private.txt"}).ExitStatus, 0);
  EXPECT_EQ(ModeOf(Work / "arc.vrn"), 0640u);
}

// The bits are there from the moment the file exists: the program is held
// inside its stream (it waits for more of its input, a pipe) while the
// mode of the file it has just created is looked at.
TEST_F(VornSafety, NoMomentOfWiderAccess) {
  fs::create_directory(Work);
  const fs::path pipe = Work / "p";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string noise = NoiseBytes(300000);
  auto waitFor = [](const fs::path& path) {
    for (int step = 0; step < 10000 && !fs::exists(path); ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  unsigned created = 0;
  ProcessResult run = RunVornAlongside(Work, {"e", "p"}, {}, [&](int) {
    const int writer = OpenPipeForWriting(pipe);
    waitFor(Work / "p.vrn");
    created = ModeOf(Work / "p.vrn");
    FeedPipe(writer, noise);
  });
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(created, 0600u);

  // Restoring from the pipe: all but the last byte of the archive, so the
  // program has created its output and waits for the rest.
  const std::string archive = ReadFile(Work / "p.vrn");
  ASSERT_GT(archive.size(), 2 * 65536u);
  const fs::path out = Work / "out";
  fs::create_directory(out);
  run = RunVornAlongside(out, {"d", "../p"}, {}, [&](int) {
    const int writer = OpenPipeForWriting(pipe);
    ASSERT_EQ(::write(writer, archive.data(), archive.size() - 1), static_cast<ssize_t>(archive.size() - 1));
    waitFor(out / "p");
    created = ModeOf(out / "p");
    FeedPipe(writer, archive.substr(archive.size() - 1));
  });
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(created, 0600u);
  EXPECT_TRUE(ReadFile(out / "p") == noise);
}

}  // namespace
}  // namespace vorn::test
