// The file-safety layer on its own: identities that a reused inode number
// cannot fool, new files that never follow or empty what is there, output
// targets that are refused, the null device written into and kept, the
// first failure of a temporary output kept to its commit, the signal that
// finds every temporary of every thread, and when an input may go.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_safety.h"
#include "tests/test_files.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process and gives its exit status (or 1000 + the
// signal that ended it), for what must not touch the test process: limits,
// closed descriptors, signal handlers.
int InChild(const std::function<int()>& body) {
  // Pending stdio output is written before the fork, or the child would hold a copy of it and
  // could print it a second time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  // The child leaves through _exit, so it never returns into the test runner and runs no exit
  // handlers or destructors of objects the parent still uses. Failed assertions in `body` would be
  // lost with it, which is why bodies report by number.
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit status is at most 255, so the two ranges cannot meet: a child ended by signal 9 gives
  // 1009.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// The tests take an empty result as proof that no temporary is left, which holds as long as
// temporaries have names beginning with a dot. Finished outputs do not show up here.
std::vector<std::string> HiddenNames(const fs::path& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : ListFolder(folder)) {
    if (name[0] == '.') hidden.push_back(name);
  }
  return hidden;
}

TEST(FileIdentity, AFileCreatedWhereAnotherWasDeletedIsAnotherFile) {
  TemporaryFolder folder;
  // The file system hands a freed inode number to the next new file; a
  // few rounds find one that it reuses.
  bool reused = false;
  for (int round = 0; round < 50 && !reused; ++round) {
    const fs::path path = folder / std::string("f").append(std::to_string(round));
    WriteFile(path, "first");
    const std::optional<PathFacts> first = LookAtPath(path.string());
    ASSERT_TRUE(first);
    fs::remove(path);
    // The content is the same as before, so neither size nor bytes can tell the two files apart.
    WriteFile(path, "first");
    const std::optional<PathFacts> second = LookAtPath(path.string());
    ASSERT_TRUE(second);
    // Only a reused inode number tests anything: device and inode then agree, and the identity has
    // to differ by something else. Other rounds go on with a fresh name.
    if (second->Inode != first->Inode) continue;
    reused = true;
    EXPECT_FALSE(second->IsSameFile(*first));
    EXPECT_FALSE(second->IsUnchangedFile(*first));
    EXPECT_NE(IdentifyFile(path.string()), first->Identity());
  }
  if (!reused) GTEST_SKIP() << "this file system reused no inode number";
}

TEST(FileIdentity, WritesAndRenamesKeepAFileWhatItIs) {
  TemporaryFolder folder;
  WriteFile(folder / "a", "one");
  const std::optional<PathFacts> before = LookAtPath((folder / "a").string());
  ASSERT_TRUE(before);
  fs::rename(folder / "a", folder / "b");
  {
    std::FILE* file = std::fopen((folder / "b").c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("two", file);
    std::fclose(file);
  }
  const std::optional<PathFacts> after = LookAtPath((folder / "b").string());
  ASSERT_TRUE(after);
  // A rename and an append cannot change when a file was born. If these fields moved, they hold no
  // true birth time here, and the file cannot be expected to keep its identity.
  if (after->BornSeconds != before->BornSeconds || after->BornNanoseconds != before->BornNanoseconds) {
    GTEST_SKIP() << "no birth time on this file system";
  }
  EXPECT_TRUE(after->IsSameFile(*before));
  // The append took the file from 3 to 6 bytes, so it is the same file but no longer an unchanged
  // one.
  EXPECT_FALSE(after->IsUnchangedFile(*before));
}

TEST(FileIdentity, TheBirthTimeAloneTellsTwoFilesApart) {
  PathFacts a;
  a.Device = 1;
  a.Inode = 2;
  a.BornSeconds = 3;
  PathFacts b = a;
  EXPECT_TRUE(a.IsSameFile(b));
  b.BornNanoseconds = 1;
  EXPECT_FALSE(a.IsSameFile(b));
  EXPECT_FALSE(a.IsUnchangedFile(b));
}

TEST(NewFile, WhatIsThereIsNeverFollowedEmptiedOrReplaced) {
  TemporaryFolder folder;
  WriteFile(folder / "file", "kept");
  WriteFile(folder / "target", "kept too");
  fs::create_symlink("target", folder / "link");
  fs::create_symlink("nowhere", folder / "dangling");
  // The dangling link is the subtle case: a plain creating open would follow it and make
  // "nowhere". EEXIST must come back for the link itself, whatever it points to.
  for (const char* name : {"file", "link", "dangling"}) {
    SCOPED_TRACE(name);
    const OpenedFile opened = CreateNewFile((folder / name).string(), 0644);
    EXPECT_EQ(opened.File, nullptr);
    EXPECT_EQ(opened.Error, EEXIST);
  }
  EXPECT_EQ(ReadFile(folder / "file"), "kept");
  EXPECT_EQ(ReadFile(folder / "target"), "kept too");
  EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST(NewFile, GetsItsBitsLessTheUmaskFromTheStart) {
  TemporaryFolder folder;
  // The umask belongs to the whole process, so it is put back right after the call, before an
  // assertion can leave the test. 0666 less 027 is 0640.
  const mode_t before = ::umask(027);
  const OpenedFile opened = CreateNewFile((folder / "new").string(), 0666);
  ::umask(before);
  ASSERT_NE(opened.File, nullptr);
  std::fclose(opened.File);
  EXPECT_EQ(fs::status(folder / "new").permissions(), static_cast<fs::perms>(0640));
}

// Each kind of file no output may replace, made at `path`.
struct Kind {
  // Also the name of the file made in the test's folder.
  const char* Name;
  // Gives false where the system does not let this process make such a file; the tests then pass
  // over the kind.
  std::function<bool(const fs::path&)> Make;
  OutputTarget Target;
  // What both Create and a later Commit must return when this kind of file is at the path.
  int CreateError;
};

bool MakeSocket(const fs::path& path) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the array, so the path stays
  // terminated. The bind is what creates the file, and closing the descriptor afterwards does not
  // remove it.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool made = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return made;
}

const std::vector<Kind>& RefusedKinds() {
  static const std::vector<Kind> kinds = {
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }, OutputTarget::Directory, EISDIR},
      {"pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, OutputTarget::Pipe, EEXIST},
      {"socket", MakeSocket, OutputTarget::Socket, EEXIST},
      {"device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; },
       OutputTarget::Device, EEXIST},
  };
  return kinds;
}

TEST(OutputTarget, OnlyARegularFileALinkOrNothingMayBecomeAnOutput) {
  TemporaryFolder folder;
  int error = 0;
  EXPECT_EQ(LookAtOutputTarget((folder / "none").string(), error), OutputTarget::Nothing);
  WriteFile(folder / "file", "x");
  EXPECT_EQ(LookAtOutputTarget((folder / "file").string(), error), OutputTarget::RegularFile);
  // The link points to a name that does not exist, yet the answer is SymbolicLink and not Nothing:
  // the link itself is judged. A link to the null device is the exception, since it counts as the
  // device it leads to.
  fs::create_symlink("none", folder / "link");
  EXPECT_EQ(LookAtOutputTarget((folder / "link").string(), error), OutputTarget::SymbolicLink);
  EXPECT_EQ(LookAtOutputTarget("/dev/null", error), OutputTarget::NullDevice);
  fs::create_symlink("/dev/null", folder / "to-null");
  EXPECT_EQ(LookAtOutputTarget((folder / "to-null").string(), error), OutputTarget::NullDevice);

  for (const Kind& kind : RefusedKinds()) {
    SCOPED_TRACE(kind.Name);
    const fs::path path = folder / kind.Name;
    if (!kind.Make(path)) {
      std::printf("[  SKIPPED ] cannot make a %s here\n", kind.Name);
      continue;
    }
    EXPECT_EQ(LookAtOutputTarget(path.string(), error), kind.Target);
    EXPECT_TRUE(IsRefusedTarget(kind.Target));
    TemporaryOutput output;
    EXPECT_EQ(output.Create(path.string(), 0644), kind.CreateError);
    // A refused Create must not leave a temporary behind, and this is checked while `output` is
    // still alive, so its destructor cannot have done the tidying.
    EXPECT_EQ(HiddenNames(folder.Path()), std::vector<std::string>{});
  }
}

TEST(TemporaryOutput, ACommitThatWouldReplaceAnotherKindOfFileIsRefusedEvenWhenReplacing) {
  TemporaryFolder folder;
  for (const Kind& kind : RefusedKinds()) {
    SCOPED_TRACE(kind.Name);
    const fs::path path = folder / kind.Name;
    TemporaryOutput output;
    // The path is still free at this point, so Create succeeds and only the commit can meet the
    // obstacle.
    ASSERT_EQ(output.Create(path.string(), 0644), 0);
    std::fputs("bytes", output.Stream());
    // Made after the output was created: the commit looks again.
    if (!kind.Make(path)) continue;
    PathFacts written;
    EXPECT_EQ(output.Commit(true, written), kind.CreateError);
    int error = 0;
    // The obstacle must outlive the refused commit as the kind it was, even though replacing was
    // allowed.
    EXPECT_EQ(LookAtOutputTarget(path.string(), error), kind.Target);
    EXPECT_EQ(HiddenNames(folder.Path()), std::vector<std::string>{});
  }
}

TEST(TemporaryOutput, CommitPutsTheFileInPlaceAndReplacesOnlyWhenAsked) {
  TemporaryFolder folder;
  const std::string path = (folder / "out").string();
  {
    TemporaryOutput output;
    ASSERT_EQ(output.Create(path, 0640), 0);
    std::fputs("new", output.Stream());
    // The rival file appears between Create and Commit, so the commit itself must detect it and
    // not rely on what Create saw.
    WriteFile(path, "there first");
    PathFacts written;
    EXPECT_EQ(output.Commit(false, written), EEXIST);
    EXPECT_EQ(ReadFile(path), "there first");
  }
  {
    TemporaryOutput output;
    ASSERT_EQ(output.Create(path, 0640), 0);
    std::fputs("new", output.Stream());
    output.SetModifiedTime(1262304000, 5);
    PathFacts written;
    EXPECT_EQ(output.Commit(true, written), 0);
    EXPECT_EQ(ReadFile(path), "new");
    const std::optional<PathFacts> there = LookAtPath(path);
    ASSERT_TRUE(there);
    // The facts handed back by the commit must describe the file now at the path, including the
    // modified time set before it, or a later comparison would take the output for a changed file.
    EXPECT_TRUE(there->IsUnchangedFile(written));
    EXPECT_EQ(there->ModifiedSeconds, 1262304000);
    EXPECT_EQ(there->ModifiedNanoseconds, 5);
  }
  EXPECT_EQ(HiddenNames(folder.Path()), std::vector<std::string>{});
}

TEST(TemporaryOutput, TheNullDeviceIsWrittenIntoAndKept) {
  TemporaryOutput output;
  ASSERT_EQ(output.Create("/dev/null", 0644), 0);
  std::fputs("gone", output.Stream());
  output.SetModifiedTime(0, 0);
  PathFacts written;
  EXPECT_EQ(output.Commit(true, written), 0);
  EXPECT_TRUE(written.IsNullDevice);
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  // The time of 0 asked for above must not reach the device node itself.
  EXPECT_NE(info.st_mtime, 0);

  // A copy of the node elsewhere is the same device, and stays too, also
  // when the output is discarded.
  TemporaryFolder folder;
  const fs::path copy = folder / "null";
  if (::mknod(copy.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod refused";
  {
    TemporaryOutput discarded;
    ASSERT_EQ(discarded.Create(copy.string(), 0644), 0);
    std::fputs("gone", discarded.Stream());
  }
  EXPECT_TRUE(fs::is_character_file(copy));
  // The node is the only entry: no temporary was made beside it, and discarding did not delete it.
  EXPECT_EQ(ListFolder(folder.Path()), std::vector<std::string>{"null"});
}

// The disk fills at `limit` bytes (a file size limit stands for it); the
// output of `bytes` bytes must fail at its commit and leave nothing.
int CommitUnderLimit(const fs::path& folder, long long limit, size_t bytes, bool setTime) {
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG; otherwise the signal would end
  // the process. The hard limit is lowered too, and an ordinary process cannot raise it again, so
  // this may only run in a child. The numbers 10 to 13 tell which step went wrong.
  const rlimit small{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
  TemporaryOutput output;
  if (output.Create((folder / "out").string(), 0644) != 0) return 11;
  const std::string text(bytes, 'x');
  // Whether fwrite itself notices depends on the buffer: the failure must
  // be kept either way.
  (void)std::fwrite(text.data(), 1, text.size(), output.Stream());
  if (setTime) output.SetModifiedTime(1262304000, 0);
  PathFacts written;
  const int error = output.Commit(false, written);
  // The system's reason is known where the layer's own flush failed; a
  // failed write of the caller's leaves only the stream's error mark.
  if (error != EFBIG && (bytes < 65536 || error != EIO)) return 12;
  // The failed commit must already have removed its temporary, as `output` is not yet destroyed
  // here.
  if (!ListFolder(folder).empty()) return 13;
  return 0;
}

TEST(TemporaryOutput, AFullDiskIsReportedByTheCommitWhereverTheWriteFailed) {
  struct Case {
    const char* Label;
    long long Limit;
    size_t Bytes;
    bool SetTime;
  };
  // In the second case 50 of 100 bytes fit, so a write can partly succeed before the rest fails.
  // In the last, 65600 bytes against a limit of 65536 leave 64 that cannot be written.
  const Case cases[] = {
      {"the first write is the time's flush", 0, 100, true},
      {"the time's flush is cut short", 50, 100, true},
      {"the commit's flush fails", 0, 100, false},
      {"a write of more than the buffer fails", 1000, 200000, true},
      {"the last bytes fail", 65536, 65600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TemporaryFolder folder;
    EXPECT_EQ(InChild([&] { return CommitUnderLimit(folder.Path(), c.Limit, c.Bytes, c.SetTime); }), 0);
  }
}

TEST(TemporaryOutput, AFailureReportedByTheCallerIsKept) {
  TemporaryFolder folder;
  TemporaryOutput output;
  ASSERT_EQ(output.Create((folder / "out").string(), 0644), 0);
  output.Fail(ENOSPC);
  // The first error is the cause and must win over later ones, so the commit returns ENOSPC
  // although the stream itself never failed.
  output.Fail(EIO);
  EXPECT_EQ(output.Error(), ENOSPC);
  PathFacts written;
  EXPECT_EQ(output.Commit(true, written), ENOSPC);
  EXPECT_EQ(ListFolder(folder.Path()), std::vector<std::string>{});
}

TEST(StandardDescriptors, AClosedOneIsOpenedOnTheNullDevice) {
  TemporaryFolder folder;
  const std::string path = (folder / "file").string();
  for (int closed = 0; closed <= 2; ++closed) {
    SCOPED_TRACE(closed);
    EXPECT_EQ(InChild([&] {
                ::close(closed);
                // Closing 2 along with 0 leaves two gaps with an open descriptor between them, so
                // filling only the first gap is not enough.
                if (closed == 0) ::close(2);
                if (!EnsureStandardDescriptors()) return 1;
                const OpenedFile file = CreateNewFile(path, 0644);
                if (file.File == nullptr) return 2;
                const int number = ::fileno(file.File);
                std::fclose(file.File);
                ::unlink(path.c_str());
                // An open takes the lowest free number. A file that landed on 0, 1 or 2 would
                // receive whatever the program prints to that standard stream.
                return number > 2 ? 0 : 3;
              }),
              0);
  }
}

// A child with `threads` threads creating, filling and committing or
// discarding temporary outputs as fast as they can, until the signal.
[[noreturn]] void CreateUntilSignalled(const fs::path& folder, int threads) {
  // This comes before the first worker, so no temporary exists while the signals are still
  // unwatched. A signal that arrives even earlier ends the child by default, with nothing to clean
  // up.
  WatchForEndingSignals(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&folder, t] {
      for (unsigned n = 0;; ++n) {
        TemporaryOutput output;
        // Each thread has its own prefix and goes round 50 names, such as f2-0 to f2-49, so
        // threads never share a path and later commits replace earlier files.
        const std::string name = std::string("f").append(std::to_string(t)).append("-").append(std::to_string(n % 50));
        const std::string path = (folder / name).string();
        if (output.Create(path, 0644) != 0) continue;
        std::fputs("bytes", output.Stream());
        PathFacts written;
        // Every third output is left to its destructor, so the signal can arrive during a discard
        // as well as during a commit.
        if (n % 3 != 0) (void)output.Commit(true, written);
      }
    });
  }
  // The workers loop for ever, so this join only keeps the process alive until the signal. A
  // normal exit would fail the parent's check.
  for (std::thread& worker : workers) worker.join();
  ::_exit(0);
}

TEST(EndingSignals, NoTemporaryOutputOfAnyThreadSurvivesThem) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    TemporaryFolder folder;
    const int signal = (int[]){SIGINT, SIGTERM, SIGHUP}[round % 3];
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) CreateUntilSignalled(folder.Path(), 4);
    // The wait runs from 500 to 4499 microseconds, to hit the child at different points of its
    // work. The fixed seed gives the same waits on each run.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 4000));
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must die of the very signal it was sent, not exit with a status, so that its
    // parent can see why it ended.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "round " << round;
    ASSERT_EQ(HiddenNames(folder.Path()), std::vector<std::string>{}) << "round " << round;
  }
}

TEST(InputRemoval, TheInputGoesOnlyWhileNothingCanBeLost) {
  TemporaryFolder folder;
  const fs::path input = folder / "in";
  const fs::path output = folder / "out";
  struct Case {
    const char* Label;
    // Runs after the record is taken and before the decision, and alters either the files on disk
    // or the record itself.
    std::function<void(RemovalRecord&)> Change;
    RemovalVerdict Verdict;
  };
  // When the output is renamed over the input, the input has changed and the output's path is
  // empty, yet the verdict must be TakenByOutput: removing the input's name would delete the
  // output. Output sent to the null device is kept nowhere, so the input must stay.
  const Case cases[] = {
      {"everything done", [](RemovalRecord&) {}, RemovalVerdict::Remove},
      {"not completed", [](RemovalRecord& r) { r.Completed = false; }, RemovalVerdict::NotCompleted},
      {"input grew", [&](RemovalRecord&) { WriteFile(input, "input, longer"); }, RemovalVerdict::InputChanged},
      {"input replaced",
       [&](RemovalRecord&) {
         fs::remove(input);
         WriteFile(input, "input");
       },
       RemovalVerdict::InputChanged},
      {"input gone", [&](RemovalRecord&) { fs::remove(input); }, RemovalVerdict::InputChanged},
      {"nothing known of the input", [](RemovalRecord& r) { r.InputAtOpen.reset(); }, RemovalVerdict::InputChanged},
      {"output gone", [&](RemovalRecord&) { fs::remove(output); }, RemovalVerdict::OutputMissing},
      {"output replaced by another file",
       [&](RemovalRecord&) {
         fs::remove(output);
         WriteFile(output, "output");
       },
       RemovalVerdict::OutputMissing},
      {"output took the input's name",
       [&](RemovalRecord&) { fs::rename(output, input); }, RemovalVerdict::TakenByOutput},
      {"output into the null device",
       [](RemovalRecord& r) { r.Outputs = {{"/dev/null", IdentifyFile("/dev/null").value()}}; },
       RemovalVerdict::OutputDiscarded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Both files are written anew for each case, because the change before may have altered, moved
    // or deleted them.
    WriteFile(input, "input");
    WriteFile(output, "output");
    RemovalRecord record;
    record.InputAtOpen = LookAtPath(input.string());
    record.Outputs = {{output.string(), IdentifyFile(output.string()).value()}};
    record.Completed = true;
    c.Change(record);
    const RemovalDecision decision = DecideInputRemoval(input.string(), record);
    EXPECT_EQ(decision.Verdict, c.Verdict);
    if (c.Verdict == RemovalVerdict::OutputMissing) {
      EXPECT_EQ(decision.Output, output.string());
    }
    // Removing a file that is already gone is no error for fs::remove, so the cases that delete or
    // rename one pass through here too.
    fs::remove(input);
    fs::remove(output);
  }
}

TEST(InputRemoval, AnInputNamedThroughALinkIsJudgedByTheFileReadAndOnlyTheLinkGoes) {
  TemporaryFolder folder;
  WriteFile(folder / "real", "input");
  fs::create_symlink("real", folder / "link");
  const OpenedInput opened = OpenInputFile((folder / "link").string());
  ASSERT_NE(opened.File, nullptr);
  std::fclose(opened.File);
  RemovalRecord record;
  // These facts come from opening through the link, so they describe "real". The decision is given
  // the link's path and must still find the same file behind it.
  record.InputAtOpen = opened.Facts;
  record.Completed = true;
  EXPECT_EQ(DecideInputRemoval((folder / "link").string(), record).Verdict, RemovalVerdict::Remove);
  EXPECT_EQ(RemovePath((folder / "link").string()), 0);
  // RemovePath took away the name it was given and did not follow it, so the file behind the link
  // keeps its content.
  EXPECT_EQ(ReadFile(folder / "real"), "input");
}

}  // namespace
}  // namespace vorn::test
