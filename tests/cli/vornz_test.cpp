// Program tests of vornz: its options and exit statuses as a table of cases,
// the streams it shares with Vorn, pipes and tar, many threads against one,
// permissions, a full disk, a signal in mid-write, and a terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/vorn_process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// `options` is taken by value, so setting Program here leaves the caller's copy alone and
// overrides whatever Program it held. The other fields, such as StandardInput, Environment or
// FileSizeLimit, go on to RunVorn as the caller set them. A run under the name "unvornz" therefore
// has to call RunVorn directly.
ProcessResult Vornz(const fs::path& folder, const std::vector<std::string>& arguments, RunOptions options = {}) {
  options.Program = "vornz";
  return RunVorn(folder, arguments, options);
}

// Runs a shell command line in `folder` with the built programs first on
// the PATH; its exit status.
int Shell(const fs::path& folder, const std::string& command) { return RunShell(folder, command).ExitStatus; }

// The mask 07777 drops the file type and keeps the set-user, set-group and sticky bits along with
// the nine permission bits, so a set-user bit passed on to an output would show up as 04700
// instead of 0700. A failed stat gives 0, which matches none of the modes the tests expect, so a
// missing file fails the comparison.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A folder with a few texts in it.
struct Workspace {
  // Members are initialized in the order they are declared and the constructor body runs last, so
  // both the folder and the text exist when the files are written.
  TemporaryFolder Folder;
  // Kept in memory so that a check can still compare against the content of a.txt after a run has
  // removed, renamed or replaced the file.
  std::string Text = SampleText(30000);
  // The folder starts with exactly a.txt and b.txt. Several tests compare a whole folder listing
  // or its size, for example 3 for these two plus one archive, so a further file written here
  // would break them.
  Workspace() {
    WriteFile(Folder.Path() / "a.txt", Text);
    WriteFile(Folder.Path() / "b.txt", SampleText(20000, 2));
  }
  // Gives the path of a file inside the folder; the name may hold slashes, as in w / "t/u/two".
  fs::path operator/(const std::string& name) const { return Folder.Path() / name; }
};

// One row of the table in OptionsStatusesAndMessages. The loop there runs Prepare, then vornz with
// Arguments, compares the status and the two streams, and runs Check last, all in a Workspace made
// for that row.
struct OptionCase {
  const char* Name;
  std::vector<std::string> Arguments;
  // Runs before vornz and sets up what the row needs beyond a.txt and b.txt. An ASSERT inside it
  // returns from this function only: the row is marked as failed, but vornz is still started and
  // Check still runs.
  std::function<void(Workspace&)> Prepare;  // may be empty
  int ExitStatus;
  std::string Errors;  // standard error, exactly
  // False does not demand any output, it only drops the comparison with the empty string; a row
  // that expects output looks at it in Check.
  bool OutputIsEmpty;  // nothing on standard output
  // Runs after the streams and the status were compared, and may start vornz again in the same
  // folder, as the rows that restore or test what they made do.
  std::function<void(Workspace&, const ProcessResult&)> Check;  // may be empty
};

// symlink_status does not follow a link, so a link whose target is missing counts as existing as
// well. With fs::exists on the path alone, such a link left behind would look like no file.
bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// Every row starts vornz as a process of its own and compares standard error as a whole, so
// changing the wording of a message in the program means changing it here too. The statuses follow
// one scheme: 0 for success, 1 for an error, 2 when there were only warnings.
TEST(Vornz, OptionsStatusesAndMessages) {
  const std::vector<OptionCase> cases = {
      {"compresses beside the source and keeps it", {"a.txt"}, {}, 0, "", true,
       [](Workspace& w, const ProcessResult&) {
         EXPECT_TRUE(Exists(w / "a.txt.vorn"));
         EXPECT_EQ(ReadFile(w / "a.txt"), w.Text);
       }},
      {"-k is accepted", {"-k", "a.txt"}, {}, 0, "", true,
       [](Workspace& w, const ProcessResult&) { EXPECT_TRUE(Exists(w / "a.txt")); }},
      {"--rm removes the source once the archive is complete", {"--rm", "a.txt"}, {}, 0, "", true,
       [](Workspace& w, const ProcessResult&) {
         EXPECT_FALSE(Exists(w / "a.txt"));
         EXPECT_TRUE(Exists(w / "a.txt.vorn"));
       }},
      {"an existing output is not replaced", {"a.txt"},
       [](Workspace& w) { WriteFile(w / "a.txt.vorn", "old"); }, 1,
       "vornz: a.txt.vorn: already exists; not overwritten (-f replaces it)\n", true,
       [](Workspace& w, const ProcessResult&) { EXPECT_EQ(ReadFile(w / "a.txt.vorn"), "old"); }},
      {"-f replaces it", {"-f", "a.txt"}, [](Workspace& w) { WriteFile(w / "a.txt.vorn", "old"); }, 0, "", true,
       [](Workspace& w, const ProcessResult&) { EXPECT_NE(ReadFile(w / "a.txt.vorn"), "old"); }},
      {"the other files go on after an error", {"missing.txt", "b.txt"}, {}, 1,
       "vornz: missing.txt: No such file or directory\n", true,
       [](Workspace& w, const ProcessResult&) { EXPECT_TRUE(Exists(w / "b.txt.vorn")); }},
      {"a directory without -r is a warning", {"sub", "a.txt"}, [](Workspace& w) { fs::create_directory(w / "sub"); },
       2, "vornz: sub: is a directory; left alone (-r goes into it)\n", true, {}},
      {"-q silences warnings, not the status", {"-q", "sub"}, [](Workspace& w) { fs::create_directory(w / "sub"); }, 2,
       "", true, {}},
      {"an archive is not compressed again", {"x.vrn"}, [](Workspace& w) { WriteFile(w / "x.vrn", "x"); }, 2,
       "vornz: x.vrn: already has the .vrn suffix; left alone (-f compresses it)\n", true, {}},
      {"-r compresses a tree, passing archives over", {"-r", "t"},
       [](Workspace& w) {
         // Makes t and t/u in one call. The tree has a plain file on each level, so the check can
         // tell that -r goes down into subfolders, and one archive of each suffix that it must
         // pass over.
         fs::create_directories(w / "t/u");
         WriteFile(w / "t/one", "1");
         WriteFile(w / "t/u/two", "2");
         WriteFile(w / "t/old.vrn", "x");
         WriteFile(w / "t/older.vorn", "x");
       },
       0, "", true,
       [](Workspace& w, const ProcessResult&) {
         // old.vrn and older.vorn have gained no archive of their own, and the row expects status
         // 0 and no message: found by -r, an archive is skipped silently, while one named on the
         // command line gives a warning and status 2.
         EXPECT_EQ(ListFolder(w / "t"), (std::vector<std::string>{"old.vrn", "older.vorn", "one", "one.vorn", "u"}));
         EXPECT_EQ(ListFolder(w / "t/u"), (std::vector<std::string>{"two", "two.vorn"}));
       }},
      // The temporary name beside the output is longer than the output's.
      {"a name as long as a folder allows", {std::string(250, 'n')},
       [](Workspace& w) { WriteFile(w / std::string(250, 'n'), w.Text); }, 0, "", true,
       [](Workspace& w, const ProcessResult&) {
         const std::string name(250, 'n');
         // The source has to go before restoring, since -d without -f refuses to write over an
         // existing file. The name has 250 bytes and ".vorn" adds 5, which makes 255, the usual
         // limit for one name on Linux file systems.
         fs::remove(w / name);
         EXPECT_EQ(Vornz(w.Folder.Path(), {"-d", name + ".vorn"}).ExitStatus, 0);
         EXPECT_EQ(ReadFile(w / name), w.Text);
       }},
      {"-o names the output", {"-o", "out.bin", "a.txt"}, {}, 0, "", true,
       [](Workspace& w, const ProcessResult&) { EXPECT_TRUE(Exists(w / "out.bin")); }},
      {"-o takes one input", {"-o", "out.bin", "a.txt", "b.txt"}, {}, 1,
       "vornz: -o names the output of one input, and 2 are given\n", true, {}},
      {"--output-dir", {"--output-dir", "out", "a.txt"}, {}, 0, "", true,
       [](Workspace& w, const ProcessResult&) { EXPECT_TRUE(Exists(w / "out/a.txt.vorn")); }},
      // A frame with a time stores its name behind 24 bytes.
      {"-c writes the frame to standard output", {"-c", "a.txt"}, {}, 0, "", false,
       [](Workspace& w, const ProcessResult& r) {
         // The escape \xD7 ends before the V, which is no hexadecimal digit, so the literal is
         // four bytes long: 0xD7 and the letters VRF.
         EXPECT_EQ(r.Output.substr(0, 4), "\xD7VRF");
         // The offset follows from the layout that FirstRecordKind walks: 10 bytes of header, 12
         // for the time and 2 for the length of the name make 24. A frame tied to a model would
         // hold 8 bytes more before the name.
         EXPECT_EQ(r.Output.substr(24, 5), "a.txt");
         EXPECT_FALSE(Exists(w / "a.txt.vorn"));
       }},
      {"-F vrn writes an archive member", {"-c", "-F", "vrn", "a.txt"}, {}, 0, "", false,
       [](Workspace&, const ProcessResult& r) { EXPECT_EQ(r.Output.substr(16, 5), "a.txt"); }},
      {"an unknown format", {"--format=zip", "a.txt"}, {}, 1,
       "vornz: --format: 'zip' is not a format (vorn or vrn)\nTry 'vornz --help' for more information.\n", true, {}},
      {"-v tells sizes and the model", {"-v", "a.txt"}, {}, 0, "", true,
       [](Workspace&, const ProcessResult& r) { EXPECT_NE(r.Errors.find("vornz: a.txt: 30000 -> "), std::string::npos); }},
      {"--help goes to standard output", {"--help"}, {}, 0, "", false,
       [](Workspace&, const ProcessResult& r) { EXPECT_EQ(r.Output.rfind("Usage: vornz ", 0), 0u); }},
      {"--version names the library's", {"-V"}, {}, 0, "", false,
       [](Workspace&, const ProcessResult& r) { EXPECT_EQ(r.Output, "vornz 1.0.0\n"); }},
      {"an unknown option", {"-x", "a.txt"}, {}, 1,
       "vornz: unknown option: -x\nTry 'vornz --help' for more information.\n", true, {}},
      {"an order out of range", {"--order", "17", "a.txt"}, {}, 1,
       "vornz: --order: '17' is not an order (2..16)\nTry 'vornz --help' for more information.\n", true, {}},
      {"a level out of range", {"-10", "a.txt"}, {}, 1,
       "vornz: -10: levels run from -1 to -9\nTry 'vornz --help' for more information.\n", true, {}},
      {"threads out of range", {"-T", "x", "a.txt"}, {}, 1,
       "vornz: -T: 'x' is not a thread count (0..256)\nTry 'vornz --help' for more information.\n", true, {}},
      {"a model that is not one", {"-M", "junk", "a.txt"}, [](Workspace& w) { WriteFile(w / "junk", "junk"); }, 1,
       "vornz: junk: not a usable model\n", true, {}},
      {"a model that is a folder", {"-M", ".", "a.txt"}, {}, 1, "vornz: .: not a regular file\n", true, {}},
      {"a sparse model of gigabytes is refused unread", {"-M", "big.mdl", "a.txt"},
       [](Workspace& w) {
         WriteFile(w / "big.mdl", "");
         // Growing an empty file leaves a hole, so on file systems with sparse files the 3 GiB
         // take up almost no disk. The shift is done in uint64_t because 3 << 30 does not fit into
         // a 32-bit int.
         fs::resize_file(w / "big.mdl", uint64_t{3} << 30);
       }, 1,
       "vornz: big.mdl: larger than any model memory, so never usable\n", true, {}},
      // Its first byte, the depth, is all that is read: deeper than the
      // order, it is passed over whatever its size, both ways.
      {"a sparse model deeper than the order is passed over, unread", {"-v", "-F", "vrn", "-M", "big.mdl", "a.txt"},
       [](Workspace& w) {
         // The first byte, 0x10, is the depth 16 that the expected message names; resizing then
         // fills the rest with zeros. The row's archive is made at order 6, and since 16 is deeper
         // than 6 the model is passed over.
         WriteFile(w / "big.mdl", "\x10");
         fs::resize_file(w / "big.mdl", uint64_t{3} << 30);
       },
       0,
       "vornz: a.txt: model big.mdl not used: its order 16 is deeper than the order 6\n"
       "vornz: a.txt: 30000 -> 3131 bytes (10.44%), a.txt.vrn\n",
       true,
       [](Workspace& w, const ProcessResult&) {
         // A second archive of the same file at order 16, equal to the model's depth, so that here
         // the model is no longer passed over. With -c it goes to standard output, and the
         // a.txt.vrn made by the row itself stays as it is.
         const ProcessResult deep = Vornz(w.Folder.Path(), {"-c", "-F", "vrn", "--order", "16", "a.txt"});
         WriteFile(w / "deep.vrn", deep.Output);
         // Tests both archives in one run. a.txt.vrn was made at order 6, so the model of depth 16
         // does not apply to it and it adds no message; deep.vrn would need the model, whose 3 GiB
         // do not fit, and alone gives the error and the status 1.
         const ProcessResult refused = Vornz(w.Folder.Path(), {"-t", "-M", "big.mdl", "a.txt.vrn", "deep.vrn"});
         EXPECT_EQ(refused.ExitStatus, 1);
         EXPECT_EQ(refused.Errors,
                   "vornz: deep.vrn: member 1 (a.txt): the model big.mdl does not fit into the model memory\n");
       }},
      {"a model that is a named pipe is not waited for", {"-M", "p", "a.txt"},
       [](Workspace& w) { ASSERT_EQ(::mkfifo((w / "p").c_str(), 0600), 0); }, 1, "vornz: p: not a regular file\n", true,
       {}},
      {"a named pipe is left alone", {"p", "a.txt"}, [](Workspace& w) { ASSERT_EQ(::mkfifo((w / "p").c_str(), 0600), 0); },
       2, "vornz: p: not a regular file; left alone\n", true,
       [](Workspace& w, const ProcessResult&) { EXPECT_TRUE(Exists(w / "a.txt.vorn")); }},
      {"--name must be a plain name", {"--name", "a/b"}, {}, 1, "vornz: --name: 'a/b' is not a plain file name\n", true,
       {}},
      {"-d restores NAME.vorn as NAME beside it, not under the stored name", {"-d", "--rm", "p.vorn"},
       [](Workspace& w) {
         // -o gives the archive the name p.vorn while the stored name remains a.txt, so the two
         // ways of choosing the output name lead to different files.
         ASSERT_EQ(Vornz(w.Folder.Path(), {"-o", "p.vorn", "a.txt"}).ExitStatus, 0);
         // With a.txt gone, finding it after the run could only mean that vornz restored under the
         // stored name.
         fs::remove(w / "a.txt");
       },
       0, "", true,
       [](Workspace& w, const ProcessResult&) {
         EXPECT_EQ(ReadFile(w / "p"), w.Text);
         EXPECT_FALSE(Exists(w / "a.txt"));
         EXPECT_FALSE(Exists(w / "p.vorn"));
       }},
      {"-N restores under the stored name", {"-dN", "p.vorn"},
       [](Workspace& w) {
         ASSERT_EQ(Vornz(w.Folder.Path(), {"-o", "p.vorn", "a.txt"}).ExitStatus, 0);
         // Removed because -N writes to a.txt again, and without -f an existing file there would
         // be refused.
         fs::remove(w / "a.txt");
       },
       0, "", true,
       [](Workspace& w, const ProcessResult&) {
         EXPECT_EQ(ReadFile(w / "a.txt"), w.Text);
         // The mirror image of the row before: the name taken from p.vorn must not appear when the
         // stored name is asked for.
         EXPECT_FALSE(Exists(w / "p"));
       }},
      {"-v names a stored name that is not the file's", {"-dv", "p.vorn"},
       [](Workspace& w) { ASSERT_EQ(Vornz(w.Folder.Path(), {"-o", "p.vorn", "a.txt"}).ExitStatus, 0); }, 0,
       "vornz: p.vorn: p, 30000 bytes (stored as a.txt)\n", true, {}},
      {"without the suffix and -N, the output has no name", {"-d", "p.bin"},
       [](Workspace& w) { ASSERT_EQ(Vornz(w.Folder.Path(), {"-o", "p.bin", "a.txt"}).ExitStatus, 0); }, 2,
       "vornz: p.bin: does not end in .vorn or .vrn; left alone (-N restores under the stored name, -o names the output)\n",
       true, [](Workspace& w, const ProcessResult&) { EXPECT_EQ(ListFolder(w.Folder.Path()).size(), 3u); }},
      {"-d does not replace an existing file", {"-d", "a.txt.vorn"},
       [](Workspace& w) { ASSERT_EQ(Vornz(w.Folder.Path(), {"a.txt"}).ExitStatus, 0); }, 1,
       "vornz: a.txt: already exists; not overwritten (-f replaces it)\n", true, {}},
      {"-dc writes the restored bytes to standard output", {"-dc", "a.txt.vorn"},
       [](Workspace& w) { ASSERT_EQ(Vornz(w.Folder.Path(), {"a.txt"}).ExitStatus, 0); }, 0, "", false,
       [](Workspace& w, const ProcessResult& r) { EXPECT_EQ(r.Output, w.Text); }},
      {"-t passes a whole archive", {"-t", "a.txt.vorn"},
       [](Workspace& w) { ASSERT_EQ(Vornz(w.Folder.Path(), {"a.txt"}).ExitStatus, 0); }, 0, "", true, {}},
      {"-t reports a cut stream", {"-t", "cut.vrn"},
       [](Workspace& w) {
         ASSERT_EQ(Vornz(w.Folder.Path(), {"-F", "vrn", "-o", "cut.vrn", "a.txt"}).ExitStatus, 0);
         // The 100 bytes that stay hold the member's header and its name, which takes up bytes 16
         // to 20, so the message can still name a.txt; the cut falls into the compressed stream
         // behind it.
         fs::resize_file(w / "cut.vrn", 100);
       },
       1,
       "vornz: cut.vrn: member 1 (a.txt): the stream runs past the end of the archive; the archive may have been "
       "made with a model file (-M FILE restores with it)\n",
       true, {}},
      {"-t names a member whose name is not plain", {"-t", "x.vrn"},
       [](Workspace& w) {
         ASSERT_EQ(Vornz(w.Folder.Path(), {"-F", "vrn", "-o", "x.vrn", "a.txt"}).ExitStatus, 0);
         std::string bytes = ReadFile(w / "x.vrn");
         // In a .vrn member the name begins at byte 16, as the row for -F vrn shows. Replacing its
         // first letter turns "a.txt" into "/.txt" without changing any length.
         bytes[16] = '/';
         WriteFile(w / "x.vrn", bytes);
       },
       1, "vornz: x.vrn: member 1: '/.txt' is not a plain file name\n", true, {}},
      {"-t reports stray bytes behind the last member as damage", {"-t", "x.vrn"},
       [](Workspace& w) {
         ASSERT_EQ(Vornz(w.Folder.Path(), {"-F", "vrn", "-o", "x.vrn", "a.txt"}).ExitStatus, 0);
         // The first member is left whole, so what has to be noticed is only that the bytes behind
         // its stream are no header. The expected message also suggests a missing model, because
         // this format does not record whether one was used.
         WriteFile(w / "x.vrn", ReadFile(w / "x.vrn") + "stray bytes, not a member");
       },
       1,
       "vornz: x.vrn: member 1 (a.txt): damaged: no member header follows its stream; the archive may have been "
       "made with a model file (-M FILE restores with it)\n",
       true, {}},
      {"-t reports a frame cut short", {"-t", "cut.vorn"},
       [](Workspace& w) {
         ASSERT_EQ(Vornz(w.Folder.Path(), {"-o", "cut.vorn", "a.txt"}).ExitStatus, 0);
         // The stored name ends at byte 29 of the frame (24 + 5), so a cut at 100 leaves the
         // header and the name whole and falls into the first block.
         fs::resize_file(w / "cut.vorn", 100);
       },
       1, "vornz: cut.vorn: cut short in its first block\n", true, {}},
      {"-t reports stray bytes behind the last frame as damage", {"-t", "x.vorn"},
       [](Workspace& w) {
         ASSERT_EQ(Vornz(w.Folder.Path(), {"-o", "x.vorn", "a.txt"}).ExitStatus, 0);
         // The frame in front is whole. The message counts the 30000 bytes it restored, which is
         // the size of a.txt.
         WriteFile(w / "x.vorn", ReadFile(w / "x.vorn") + "stray bytes, not a frame");
       },
       1, "vornz: x.vorn: damaged: the bytes behind the 30000 bytes restored are no frame\n", true, {}},
      {"-t reports a file that is no archive", {"-t", "b.txt"}, {}, 1,
       "vornz: b.txt: not a vornz archive (no member header at its start)\n", true, {}},
      {"-l lists the members", {"-l", "a.txt.vrn"},
       [](Workspace& w) {
         // Order and memory are given so that the two columns checked below are fixed and do not
         // depend on the defaults of the level.
         ASSERT_EQ(Vornz(w.Folder.Path(), {"-F", "vrn", "--order", "6", "--memory", "32", "a.txt"}).ExitStatus, 0);
       },
       0, "", false,
       [](Workspace&, const ProcessResult& r) {
         EXPECT_NE(r.Output.find(" 30000  "), std::string::npos) << r.Output;
         // The order, the memory, the word "restart" and the name as they stand in the row for the
         // member. The spaces are part of the comparison, so a change of column widths has to be
         // made here as well.
         EXPECT_NE(r.Output.find("     6     32  restart  a.txt\n"), std::string::npos) << r.Output;
         // Only a listing of the .vrn format carries this remark; ListsFramesFromTheirIndex checks
         // that it is absent for frames.
         EXPECT_NE(r.Output.find("does not record whether a model was used"), std::string::npos);
       }},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Made anew for each row, so archives and sources changed by one row are not there for the
    // next, and rows can be added or moved freely.
    Workspace w;
    // Calling an empty std::function throws std::bad_function_call, hence the test for rows that
    // give {}.
    if (c.Prepare) c.Prepare(w);
    const ProcessResult result = Vornz(w.Folder.Path(), c.Arguments);
    EXPECT_EQ(result.ExitStatus, c.ExitStatus);
    // The message of this row holds a compressed size that the table does not fix, so its Check
    // looks for the start of the message instead. The std::string makes this a comparison of
    // characters and not of pointers. Whoever renames the row has to change the text here too.
    if (c.Name != std::string("-v tells sizes and the model")) {
      EXPECT_EQ(result.Errors, c.Errors);
    }
    if (c.OutputIsEmpty) {
      EXPECT_EQ(result.Output, "");
    }
    if (c.Check) c.Check(w, result);
    // No temporary file is ever left behind.
    for (const auto& entry : fs::recursive_directory_iterator(w.Folder.Path())) {
      // rfind(".", 0) tries position 0 only, so it gives 0 for a name that begins with a dot and
      // npos for any other. Since the whole tree is walked, Prepare must not create hidden files
      // of its own either.
      EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << entry.path();
    }
  }
}

// The habits carried over from gzip, xz and zstd: the variables that set
// defaults (and which of them wins), -S, -o -, shortened long options and
// messages under the name the program was run as.
struct HabitCase {
  const char* Name;
  // The name the program is started under. Rows with "unvornz" restore without giving -d, and
  // their messages begin with that name.
  std::string Program;                   // "vornz" or "unvornz"
  std::vector<std::string> Environment;  // "NAME=value"
  std::vector<std::string> Arguments;
  std::function<void(Workspace&)> Prepare;  // may be empty
  int ExitStatus;
  std::string Errors;  // standard error, exactly
  std::function<void(Workspace&, const ProcessResult&)> Check;  // may be empty
};

// a.txt as `arguments` compress it to standard output.
std::string CompressedAs(Workspace& w, std::vector<std::string> arguments) {
  // The reference output for a row: "-c" and the file name are put behind the given options, so
  // {"-F", "vrn", "-9"} runs as "-F vrn -9 -c a.txt". The row's Environment is not handed on, so
  // only the options given here count. With -c the folder stays as it was.
  arguments.insert(arguments.end(), {"-c", "a.txt"});
  return Vornz(w.Folder.Path(), arguments).Output;
}

auto OutputIsLevel(int level) {
  return [level](Workspace& w, const ProcessResult&) {
    EXPECT_EQ(ReadFile(w / "a.txt.vrn"), CompressedAs(w, {"-F", "vrn", "-" + std::to_string(level)}));
  };
}

TEST(Vornz, HabitsOfTheOtherCompressors) {
  // The advice as vornz prints it. Rows run as "unvornz" write it out themselves, since the name
  // in it follows the program.
  const std::string tryHelp = "Try 'vornz --help' for more information.\n";
  // A Prepare shared by the rows that restore: --rm leaves only a.txt.vorn, so nothing stands in
  // the way of writing a.txt, and finding it afterwards proves that it was restored.
  const auto compressed = [](Workspace& w) { ASSERT_EQ(Vornz(w.Folder.Path(), {"--rm", "a.txt"}).ExitStatus, 0); };
  // The rows on levels compare bytes of the output instead of a listing, so a variable that was
  // ignored or that won wrongly shows as a different archive. Where two settings meet, each names
  // another level, for instance 1 in VORNZ_CLEVEL against 8 in VORNZ_OPT.
  const std::vector<HabitCase> cases = {
      {"VORNZ_OPT holds default options", "vornz", {"VORNZ_OPT=  -F\tvrn  -9 "}, {"a.txt"}, {}, 0, "",
       OutputIsLevel(9)},
      {"the command line wins over VORNZ_OPT", "vornz", {"VORNZ_OPT=-F vorn -9"}, {"-F", "vrn", "-2", "a.txt"}, {},
       0, "", OutputIsLevel(2)},
      {"VORNZ_CLEVEL is the default level", "vornz", {"VORNZ_CLEVEL=1"}, {"-F", "vrn", "a.txt"}, {}, 0, "",
       OutputIsLevel(1)},
      {"VORNZ_OPT wins over VORNZ_CLEVEL", "vornz", {"VORNZ_CLEVEL=1", "VORNZ_OPT=-8"}, {"-F", "vrn", "a.txt"}, {},
       0, "", OutputIsLevel(8)},
      {"an empty variable is an unset one", "vornz", {"VORNZ_CLEVEL=", "VORNZ_NBTHREADS=", "VORNZ_OPT="},
       {"-F", "vrn", "a.txt"}, {}, 0, "", OutputIsLevel(5)},
      {"VORNZ_NBTHREADS sets -T, which leaves the bytes as they are", "vornz", {"VORNZ_NBTHREADS=0"}, {"-c", "a.txt"},
       {}, 0, "", [](Workspace& w, const ProcessResult& r) { EXPECT_EQ(r.Output, CompressedAs(w, {})); }},
      {"a file name in VORNZ_OPT is refused", "vornz", {"VORNZ_OPT=-k b.txt"}, {"a.txt"}, {}, 1,
       "vornz: VORNZ_OPT: 'b.txt' is not an option (file names go on the command line)\n" + tryHelp,
       [](Workspace& w, const ProcessResult&) { EXPECT_FALSE(Exists(w / "a.txt.vorn")); }},
      {"a bad option in VORNZ_OPT names it", "vornz", {"VORNZ_OPT=--levels"}, {"a.txt"}, {}, 1,
       "vornz: VORNZ_OPT: unknown option: --levels\n" + tryHelp, {}},
      {"a bad VORNZ_CLEVEL names it", "vornz", {"VORNZ_CLEVEL=10"}, {"a.txt"}, {}, 1,
       "vornz: VORNZ_CLEVEL: '10' is not a level (1..9)\n" + tryHelp, {}},
      {"a bad VORNZ_NBTHREADS names it", "vornz", {"VORNZ_NBTHREADS=two"}, {"a.txt"}, {}, 1,
       "vornz: VORNZ_NBTHREADS: 'two' is not a thread count (0..256)\n" + tryHelp, {}},

      {"-S writes its suffix", "vornz", {}, {"-S", ".z", "a.txt"}, {}, 0, "",
       [](Workspace& w, const ProcessResult&) {
         EXPECT_TRUE(Exists(w / "a.txt.z"));
         EXPECT_FALSE(Exists(w / "a.txt.vorn"));
       }},
      {"-S takes its suffix off", "unvornz", {}, {"--suffix=.z", "a.txt.z"},
       [](Workspace& w) { ASSERT_EQ(Vornz(w.Folder.Path(), {"--rm", "-S.z", "a.txt"}).ExitStatus, 0); }, 0, "",
       [](Workspace& w, const ProcessResult&) { EXPECT_EQ(ReadFile(w / "a.txt"), w.Text); }},
      {"with -S the formats' own suffixes still come off", "unvornz", {}, {"-S", ".z", "a.txt.vorn"}, compressed,
       0, "", [](Workspace& w, const ProcessResult&) { EXPECT_EQ(ReadFile(w / "a.txt"), w.Text); }},
      {"a file without any of them is left alone", "unvornz", {}, {"-S", ".z", "b.txt"}, {}, 2,
       "unvornz: b.txt: does not end in .z, .vorn or .vrn; left alone (-N restores under the stored name, -o "
       "names the output)\n",
       {}},
      {"a file that has the suffix is not compressed again", "vornz", {}, {"-S", ".txt", "a.txt"}, {}, 2,
       "vornz: a.txt: already has the .txt suffix; left alone (-f compresses it)\n", {}},
      {"-r restores the files with the suffix", "vornz", {}, {"-dr", "-S", ".z", "in"},
       [](Workspace& w) {
         fs::create_directory(w / "in");
         // Moved rather than copied, and packed with --rm, so that the folder holds nothing but
         // in/a.txt.z when -dr goes through it.
         fs::rename(w / "a.txt", w / "in" / "a.txt");
         ASSERT_EQ(Vornz(w.Folder.Path(), {"--rm", "-S", ".z", "in/a.txt"}).ExitStatus, 0);
       },
       0, "", [](Workspace& w, const ProcessResult&) { EXPECT_EQ(ReadFile(w / "in" / "a.txt"), w.Text); }},
      {"an empty suffix is refused", "vornz", {}, {"-S", "", "a.txt"}, {}, 1,
       "vornz: -S: the suffix is empty\n" + tryHelp, {}},
      {"a suffix with a slash is refused", "vornz", {}, {"--suffix", "/../x", "a.txt"}, {}, 1,
       "vornz: --suffix: '/../x': a suffix cannot hold a '/'\n" + tryHelp,
       [](Workspace& w, const ProcessResult&) { EXPECT_FALSE(Exists(w / "a.txt.vorn")); }},

      {"-o - compresses to standard output", "vornz", {}, {"-o", "-", "a.txt"}, {}, 0, "",
       [](Workspace& w, const ProcessResult& r) {
         EXPECT_EQ(r.Output, CompressedAs(w, {}));
         // Taken as a plain file name, "-" would have left a file of that name in the folder.
         EXPECT_FALSE(Exists(w / "-"));
       }},
      {"-o- restores to standard output", "unvornz", {}, {"-o-", "a.txt.vorn"}, compressed, 0, "",
       [](Workspace& w, const ProcessResult& r) {
         EXPECT_EQ(r.Output, w.Text);
         EXPECT_FALSE(Exists(w / "-"));
       }},
      {"-o ./- is a file named -", "vornz", {}, {"-o", "./-", "a.txt"}, {}, 0, "",
       [](Workspace& w, const ProcessResult&) { EXPECT_TRUE(Exists(w / "-")); }},

      {"a long option by its start", "vornz", {}, {"--decomp", "--stdo", "a.txt.vorn"}, compressed, 0, "",
       [](Workspace& w, const ProcessResult& r) { EXPECT_EQ(r.Output, w.Text); }},
      {"a shortened option takes its value", "vornz", {}, {"--form=vrn", "--thr", "2", "a.txt"}, {}, 0, "",
       [](Workspace& w, const ProcessResult&) { EXPECT_TRUE(Exists(w / "a.txt.vrn")); }},
      {"two names of one option are no ambiguity", "vornz", {}, {"--to", "a.txt"}, {}, 0, "",
       [](Workspace& w, const ProcessResult& r) { EXPECT_EQ(r.Output, CompressedAs(w, {})); }},
      {"an ambiguous start lists the candidates", "vornz", {}, {"--me", "8", "a.txt"}, {}, 1,
       "vornz: option '--me' is ambiguous; possibilities: '--memory' '--method'\n" + tryHelp, {}},
      {"messages name the option as it is", "vornz", {}, {"--decomp=yes", "a.txt"}, {}, 1,
       "vornz: --decompress takes no value\n" + tryHelp, {}},

      {"messages carry the name it runs as", "unvornz", {}, {"missing.vorn"}, {}, 1,
       "unvornz: missing.vorn: No such file or directory\n", {}},
      {"and so does the help", "unvornz", {}, {"--help"}, {}, 0, "",
       [](Workspace&, const ProcessResult& r) { EXPECT_TRUE(r.Output.starts_with("Usage: unvornz [OPTION]...")); }},
      {"and the advice after a bad option", "unvornz", {}, {"--bogus"}, {}, 1,
       "unvornz: unknown option: --bogus\nTry 'unvornz --help' for more information.\n", {}},
  };
  for (const HabitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Workspace w;
    if (c.Prepare) c.Prepare(w);
    // RunVorn is called directly because Vornz() would set the program back to "vornz" and the
    // rows for "unvornz" would test the wrong name.
    RunOptions options;
    options.Program = c.Program;
    options.Environment = c.Environment;
    const ProcessResult result = RunVorn(w.Folder.Path(), c.Arguments, options);
    EXPECT_EQ(result.ExitStatus, c.ExitStatus);
    EXPECT_EQ(result.Errors, c.Errors);
    if (c.Check) c.Check(w, result);
  }
  // argv[0] as a path: its bare name.
  TemporaryFolder folder;
  // `command -v` prints the full path, so the program gets that path as argv[0], while the message
  // is expected to carry the bare name. The inner quotes keep a build folder with spaces in its
  // path as one word.
  const ProcessResult byPath = RunShell(folder.Path(), "\"$(command -v unvornz)\" missing.vorn");
  EXPECT_EQ(byPath.Errors, "unvornz: missing.vorn: No such file or directory\n");
}

// The same engine: vornz and Vorn write the same member at the same
// settings, and each restores what the other wrote.
TEST(Vornz, SharesItsArchivesWithVorn) {
  Workspace w;
  // Vorn works in a folder of its own, so each program's files stay apart.
  const fs::path vorn = w / "vorn";
  fs::create_directory(vorn);
  fs::copy_file(w / "a.txt", vorn / "a.txt");
  // copy_file gives the copy a time of its own. The two archives are compared byte for byte below,
  // so the sources are made alike in their time as well as in content and name.
  fs::last_write_time(vorn / "a.txt", fs::last_write_time(w / "a.txt"));
  RunOptions asVorn;
  ASSERT_EQ(RunVorn(vorn, {"e", "-o6", "-m32", "a.txt"}, asVorn).ExitStatus, 0);
  ASSERT_EQ(Vornz(w.Folder.Path(), {"--format=vrn", "--order", "6", "--memory", "32", "a.txt"}).ExitStatus, 0);
  // Same settings on both sides: -o6 and -m32 for Vorn are --order 6 and --memory 32 for vornz.
  // Only the naming differs, as Vorn replaces the suffix (a.vrn) and vornz adds one (a.txt.vrn).
  EXPECT_EQ(ReadFile(w / "a.txt.vrn"), ReadFile(vorn / "a.vrn"));

  // Vorn restores vornz's archive; vornz restores one of several members
  // that Vorn appended into one archive.
  const fs::path restored = w / "restored";
  fs::create_directory(restored);
  // Vorn runs inside the empty folder and writes the member there under its stored name, so the
  // file read next cannot be the original a.txt.
  ASSERT_EQ(RunVorn(restored, {"d", "../a.txt.vrn"}).ExitStatus, 0);
  EXPECT_EQ(ReadFile(restored / "a.txt"), w.Text);
  fs::copy_file(w / "b.txt", vorn / "b.txt");
  ASSERT_EQ(RunVorn(vorn, {"e", "-o3", "-fboth.vrn", "a.txt", "b.txt"}).ExitStatus, 0);
  // The archive holds two members, so its own name without the suffix could not serve for both;
  // they are expected under their stored names in the folder that --output-dir gives.
  ASSERT_EQ(Vornz(w.Folder.Path(), {"-d", "--output-dir", "fromvorn", "vorn/both.vrn"}).ExitStatus, 0);
  EXPECT_EQ(ReadFile(w / "fromvorn/a.txt"), w.Text);
  EXPECT_EQ(ReadFile(w / "fromvorn/b.txt"), ReadFile(w / "b.txt"));
}

// -M names the model: used when it is not deeper than the order, needed
// again to restore, and the member is Vorn's with "!Vorn.mdl" beside it.
TEST(Vornz, TheModelIsNamedNeverFound) {
  Workspace w;
  // The text the model is trained on, which is not the text it is then used for.
  WriteFile(w / "sample.txt", SampleText(60000, 5));
  RunOptions trainer;
  trainer.Program = "Vornlearn";
  // Vornlearn leaves the model as "!Vorn.mdl" in the folder it runs in; everything below depends
  // on that file.
  ASSERT_EQ(RunVorn(w.Folder.Path(), {"sample.txt"}, trainer).ExitStatus, 0);
  const ProcessResult used =
      Vornz(w.Folder.Path(), {"-v", "-F", "vrn", "-M", "!Vorn.mdl", "--order", "6", "--memory", "32", "a.txt"});
  ASSERT_EQ(used.ExitStatus, 0);
  // With -v the note on the model has to come first, before the line on the sizes.
  EXPECT_EQ(used.Errors.rfind("vornz: a.txt: model !Vorn.mdl used\n", 0), 0u) << used.Errors;
  // Level 1 works at an order below the depth of this model, so the model is passed over with a
  // note instead of an error. -o keeps this run away from a.txt.vrn, which is still needed.
  const ProcessResult shallow = Vornz(w.Folder.Path(), {"-v", "-M", "!Vorn.mdl", "-1", "-o", "low.vrn", "a.txt"});
  EXPECT_NE(shallow.Errors.find("model !Vorn.mdl not used: its order "), std::string::npos) << shallow.Errors;
  EXPECT_EQ(Vornz(w.Folder.Path(), {"-dc", "-M", "!Vorn.mdl", "a.txt.vrn"}).Output, w.Text);
  // "!Vorn.mdl" in the current folder is not looked at.
  EXPECT_NE(Vornz(w.Folder.Path(), {"-dc", "a.txt.vrn"}).Output, w.Text);
  const fs::path vorn = w / "vorn";
  fs::create_directory(vorn);
  fs::copy_file(w / "a.txt", vorn / "a.txt");
  // No option of Vorn's names the model in the run below; it is picked up from the folder, which
  // is why the copy is put there under this exact name.
  fs::copy_file(w / "!Vorn.mdl", vorn / "!Vorn.mdl");
  fs::last_write_time(vorn / "a.txt", fs::last_write_time(w / "a.txt"));
  ASSERT_EQ(RunVorn(vorn, {"e", "-o6", "-m32", "a.txt"}).ExitStatus, 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both binary archives.
  EXPECT_TRUE(ReadFile(vorn / "a.vrn") == ReadFile(w / "a.txt.vrn"));
}

// A model of more bytes than the memory cannot fit: where it would be
// used, an error before anything is written (and -v never says it was
// used); at an order below its depth, passed over with the note.
TEST(Vornz, AModelLargerThanTheMemoryIsAnError) {
  Workspace w;
  // Order 7, 1.3 MB: every pair of bytes, each with a chain of one-symbol
  // contexts below it.
  std::string deep = {7, '\xFF'};
  // The sizes add up as follows: 2 bytes at the start and 2 * 256 here make 514; each turn of the
  // outer loop below adds 1 + 512 + 256 * 18 = 5121. In all that is 514 + 256 * 5121 = 1,311,490
  // bytes, more than 1 MiB (1,048,576).
  for (int a = 0; a < 256; ++a) deep += {static_cast<char>(a == 0 ? 0xC0 : 0x80), static_cast<char>(a)};
  for (int a = 0; a < 256; ++a) {
    deep += '\xFF';
    for (int b = 0; b < 256; ++b) deep += {static_cast<char>(b == 0 ? 0xC0 : 0x80), static_cast<char>(b)};
    for (int b = 0; b < 256; ++b) {
      // The characters are appended as an initializer list because zero bytes are among them; as a
      // string literal the text would end at the first zero. Five turns of 3 bytes and the 3 bytes
      // behind the loop give the 18 bytes for each pair.
      for (int link = 0; link < 5; ++link) deep += {'\0', '\x81', 'e'};
      deep += {'\0', '\x01', 'e'};
    }
  }
  WriteFile(w / "deep.mdl", deep);
  // The order equals the model's depth of 7, so the model is not passed over and has to be loaded,
  // which a memory of 1 does not allow. -v is given so that a note claiming that the model was
  // used would show up in the exact comparison below.
  const ProcessResult refused = Vornz(w.Folder.Path(), {"-v", "-M", "deep.mdl", "--order", "7", "--memory", "1", "a.txt"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Errors, "vornz: a.txt: the model deep.mdl does not fit into the model memory\n");
  // Nothing beside the inputs: no archive and no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(w.Folder.Path()), fs::directory_iterator()), 3);
  // Deeper than the order, it is passed over whatever its size.
  const ProcessResult passedOver =
      Vornz(w.Folder.Path(), {"-v", "-M", "deep.mdl", "--order", "2", "--memory", "1", "a.txt"});
  // The same file and the same small memory, but order 2 is below the depth 7: the size no longer
  // matters, and the run succeeds without the model.
  EXPECT_EQ(passedOver.ExitStatus, 0);
  EXPECT_EQ(passedOver.Errors.rfind("vornz: a.txt: model deep.mdl not used: its order 7 is deeper than the order 2\n", 0),
            0u)
      << passedOver.Errors;
}

// Covers vornz as a filter: standard input from a file, from a pipe, and driven by tar.
TEST(Vornz, PipesAndTarBothWays) {
  Workspace w;
  // With no file, a filter from standard input to standard output.
  RunOptions fromText;
  fromText.StandardInput = (w / "a.txt").string();
  const ProcessResult packed = Vornz(w.Folder.Path(), {}, fromText);
  ASSERT_EQ(packed.ExitStatus, 0);
  EXPECT_EQ(packed.Errors, "");
  // Standard input brings no name, so "stdin" is stored in its place. It still begins at byte 24,
  // so the 12 bytes of a time are there as well.
  EXPECT_EQ(packed.Output.substr(24, 5), "stdin");
  WriteFile(w / "piped.vorn", packed.Output);
  RunOptions fromArchive;
  fromArchive.StandardInput = (w / "piped.vorn").string();
  // The archive's bytes were written to a file first because RunOptions takes the standard input
  // as a path.
  const ProcessResult unpacked = Vornz(w.Folder.Path(), {"-d"}, fromArchive);
  ASSERT_EQ(unpacked.ExitStatus, 0);
  EXPECT_EQ(unpacked.Output, w.Text);
  // "-" names standard input explicitly and --name replaces the stored "stdin"; "notes.txt" is 9
  // characters long.
  const ProcessResult named = Vornz(w.Folder.Path(), {"--name", "notes.txt", "-"}, fromText);
  EXPECT_EQ(named.Output.substr(24, 9), "notes.txt");

  // The pipeline's status is that of its last command, cmp. A failure of vornz or unvornz shows
  // through it because the bytes that arrive are then too few or different.
  EXPECT_EQ(Shell(w.Folder.Path(), "cat a.txt | vornz | unvornz | cmp - a.txt"), 0);
  fs::create_directories(w / "tree/sub");
  WriteFile(w / "tree/one.txt", w.Text);
  WriteFile(w / "tree/sub/two.txt", SampleText(5000, 3));
  // tar runs the program given with -I as a filter on its archive. `test ! -s err` demands that
  // neither tar nor vornz wrote a message, even if tar itself ended with 0.
  ASSERT_EQ(Shell(w.Folder.Path(), "tar -I vornz -cf x.tar.vorn tree 2>err && test ! -s err"), 0);
  // When extracting, tar calls the same program with -d. The new folder keeps the restored tree
  // apart from the original, so the comparisons below read what tar wrote.
  ASSERT_EQ(Shell(w.Folder.Path(), "mkdir out && cd out && tar -I vornz -xf ../x.tar.vorn"), 0);
  EXPECT_EQ(ReadFile(w / "out/tree/one.txt"), w.Text);
  EXPECT_EQ(ReadFile(w / "out/tree/sub/two.txt"), SampleText(5000, 3));
}

// A frame is checked as it is restored: damage anywhere, a cut, the wrong
// model or none end with exit status 1 and a message naming the block,
// and nothing is left under the output's name (an existing file stays);
// on standard output the verified bytes before the damage stand.
TEST(Vornz, FramesAreCheckedAndTiedToTheirModel) {
  Workspace w;
  // Three blocks at -1, whose blocks are the smallest vornz cuts: 4 MiB.
  const std::string text = SampleText(9u << 20, 4);
  // 9 MiB is more than two blocks of 4 MiB; a file of up to 8 MiB would be put into a single
  // larger block, as AFileOfUpToTwoBlocksIsOne shows, and there would be no second and third block
  // to damage.
  WriteFile(w / "big.txt", text);
  ASSERT_EQ(Vornz(w.Folder.Path(), {"-1", "big.txt"}).ExitStatus, 0);
  // The undamaged frame from which each case makes its own damaged copy.
  const std::string frame = ReadFile(w / "big.txt.vorn");
  ASSERT_EQ(frame.substr(0, 4), "\xD7VRF");
  fs::remove(w / "big.txt");

  struct DamageCase {
    const char* Name;
    // Takes the frame by value and returns the damaged bytes, so `frame` itself is whole for every
    // case.
    std::function<std::string(std::string)> Damage;
    // Only the start of the message is compared. Where it ends without a newline, the rest of the
    // line is left open.
    std::string Errors;
  };
  // The blocks hold 4, 4 and 1 MiB of similar text, so the middle of the frame lies at about 4.5
  // of 9 MiB, inside the second. The flip near the end is 30 bytes before it and hits no block,
  // which is why that message speaks of damage after block 3. The offsets depend on the size of
  // the text and on the layout of the frame's end.
  const std::vector<DamageCase> cases = {
      {"a flipped bit in the second block", [](std::string b) { b[b.size() / 2] ^= 0x04; return b; },
       "vornz: big.txt.vorn: block 2: damaged"},
      {"a flipped bit in the content hash", [](std::string b) { b[b.size() - 30] ^= 0x01; return b; },
       "vornz: big.txt.vorn: damaged after block 3\n"},
      {"cut inside the third block", [](std::string b) { return b.substr(0, b.size() - 200); },
       "vornz: big.txt.vorn: cut short after block"},
      {"a second frame damaged behind a whole one",
       [&](std::string b) {
         // The first frame remains whole and a damaged copy follows it, so the message must give
         // the start of the second frame, which is the length of the first, and count its blocks
         // from one again.
         std::string second = b;
         second[second.size() / 2] ^= 0x40;
         return b + second;
       },
       "vornz: big.txt.vorn: the frame at byte " + std::to_string(frame.size()) + ", block 2: damaged"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(w / "big.txt.vorn", c.Damage(frame));
    // Stands for a file the user already has. -f allows replacing it, but only a frame that was
    // verified to its end may do so.
    WriteFile(w / "big.txt", "earlier");
    // The same damage goes through testing, restoring, and restoring on four threads; the result
    // must not depend on which of them meets it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-t", "big.txt.vorn"}, std::vector<std::string>{"-df", "big.txt.vorn"},
          std::vector<std::string>{"-df", "-T4", "big.txt.vorn"}}) {
      const ProcessResult result = Vornz(w.Folder.Path(), arguments);
      EXPECT_EQ(result.ExitStatus, 1);
      EXPECT_EQ(result.Errors.rfind(c.Errors, 0), 0u) << result.Errors;
      EXPECT_EQ(ReadFile(w / "big.txt"), "earlier");
      // The exact listing also rules out temporary files, whose names would appear in it.
      EXPECT_EQ(ListFolder(w.Folder.Path()), (std::vector<std::string>{"a.txt", "b.txt", "big.txt", "big.txt.vorn"}));
    }
    // To standard output: what was checked stands, and it is the start.
    const ProcessResult piped = Vornz(w.Folder.Path(), {"-dc", "big.txt.vorn"});
    EXPECT_EQ(piped.ExitStatus, 1);
    // The text twice over, because the last case holds two frames. For cases with a single frame,
    // a start of the text is a start of this as well, so one comparison serves them all.
    const std::string twice = text + text;
    EXPECT_LE(piped.Output.size(), twice.size());
    // Compares only as many bytes as arrived: the output may stop early but must not hold a wrong
    // byte.
    EXPECT_EQ(twice.compare(0, piped.Output.size(), piped.Output), 0);
    // The loop variable is a reference, so its address tells whether this is the first row. There
    // the damage is in block 2, and exactly block 1 must have been written: 4096 << 10 = 4,194,304
    // bytes.
    if (&c == &cases.front()) {
      EXPECT_EQ(piped.Output.size(), 4096u << 10);
    }
  }

  // Tied to its model: refused before any block without it or with another,
  // naming the identity it needs; restored with it.
  WriteFile(w / "sample.txt", SampleText(60000, 5));
  RunOptions trainer;
  trainer.Program = "Vornlearn";
  ASSERT_EQ(RunVorn(w.Folder.Path(), {"sample.txt"}, trainer).ExitStatus, 0);
  ASSERT_EQ(Vornz(w.Folder.Path(), {"-M", "!Vorn.mdl", "--order", "6", "a.txt"}).ExitStatus, 0);
  // Moved out of the way so that -d could write a.txt; otherwise the existing file would be the
  // reason for the refusal and not the model.
  fs::rename(w / "a.txt", w / "a.orig");
  const ProcessResult without = Vornz(w.Folder.Path(), {"-d", "a.txt.vorn"});
  EXPECT_EQ(without.ExitStatus, 1);
  EXPECT_NE(without.Errors.find("vornz: a.txt.vorn: made with the model of identity "), std::string::npos);
  EXPECT_NE(without.Errors.find("; restore it with -M and that model file\n"), std::string::npos) << without.Errors;
  // The refusal has to come before an output is put in place.
  EXPECT_FALSE(Exists(w / "a.txt"));
  ASSERT_EQ(Vornz(w.Folder.Path(), {"-d", "-M", "!Vorn.mdl", "a.txt.vorn"}).ExitStatus, 0);
  EXPECT_EQ(ReadFile(w / "a.txt"), w.Text);
  // One made without a model needs none, whatever -M gives.
  ASSERT_EQ(Vornz(w.Folder.Path(), {"-o", "plain.vorn", "b.txt"}).ExitStatus, 0);
  const ProcessResult plainTrained = Vornz(w.Folder.Path(), {"-tv", "-M", "!Vorn.mdl", "plain.vorn"});
  EXPECT_EQ(plainTrained.ExitStatus, 0);
  // Unlike the run above, this is no error: a model that is not needed gets a note under -v, and
  // the status stays 0.
  EXPECT_NE(plainTrained.Errors.find("model !Vorn.mdl not used: the frame was made without a model"),
            std::string::npos)
      << plainTrained.Errors;
  // The identity -l shows is the one the message names.
  const ProcessResult listed = Vornz(w.Folder.Path(), {"-l", "a.txt.vorn"});
  // 9 is the length of "identity " with its space, so `at` is where the value itself begins.
  const size_t at = without.Errors.find("identity ") + 9;
  // The value is 16 characters long, as 8 bytes in hexadecimal are, which is the room
  // FirstRecordKind skips for a model.
  EXPECT_NE(listed.Output.find(without.Errors.substr(at, 16)), std::string::npos) << listed.Output;
}

// -l reads the index at the end, without decoding: every frame, with -v
// every block, and a totals line; an archive of the Vorn program is listed
// by decoding, as before.
TEST(Vornz, ListsFramesFromTheirIndex) {
  Workspace w;
  // Fixed order and memory, so that the columns 5 and 8 can be compared below.
  ASSERT_EQ(Vornz(w.Folder.Path(), {"--order", "5", "--memory", "8", "a.txt", "b.txt"}).ExitStatus, 0);
  // Frames simply written one behind the other form one archive, which is what gives the listing
  // its two rows and a total.
  WriteFile(w / "two.vorn", ReadFile(w / "a.txt.vorn") + ReadFile(w / "b.txt.vorn"));
  const ProcessResult listed = Vornz(w.Folder.Path(), {"-lv", "two.vorn"});
  EXPECT_EQ(listed.ExitStatus, 0);
  const std::string& out = listed.Output;
  EXPECT_EQ(out.rfind("two.vorn:\nframe ", 0), 0u) << out;
  EXPECT_NE(out.find("30000"), std::string::npos);
  EXPECT_NE(out.find("      5      8  restart  -                 XXH64  "), std::string::npos) << out;
  // The name is the last column of a frame's row, and with -v the first block follows on the very
  // next line. Both frames are checked this way, which also shows that block numbers begin again
  // with each frame.
  EXPECT_NE(out.find("a.txt\n      block 1 "), std::string::npos) << out;
  EXPECT_NE(out.find("b.txt\n      block 1 "), std::string::npos) << out;
  EXPECT_NE(out.find("total "), std::string::npos);
  // The total of both frames: 30000 + 20000.
  EXPECT_NE(out.find("50000"), std::string::npos);
  EXPECT_NE(out.find("(2 frames)\n"), std::string::npos);
  EXPECT_EQ(out.find("does not record"), std::string::npos);
  // Damage is not decoded here; a cut end is refused.
  WriteFile(w / "cut.vorn", ReadFile(w / "a.txt.vorn").substr(0, 100));
  const ProcessResult cut = Vornz(w.Folder.Path(), {"-l", "cut.vorn"});
  // The index is read from the end, and at a cut there is none to find. The message sends the user
  // to -t, which decodes and can name the place.
  EXPECT_EQ(cut.ExitStatus, 1);
  EXPECT_EQ(cut.Errors, "vornz: cut.vorn: damaged or cut short: its end is no whole frame's end (-t tells where)\n");
}

// The kind of a frame's first record ('B', 'P' or 'S'), behind its header
// and whatever of a model, a time and a name the flags say follows.
char FirstRecordKind(const std::string& frame) {
  // Byte 5 holds the flags: 1 for a model, 2 for a time, 4 for a name. at() throws on a frame that
  // is too short, so a run that failed and wrote nothing ends the test as a failure instead of
  // reading beyond the string.
  const auto flags = static_cast<unsigned char>(frame.at(5));
  // 10 bytes are there in any frame; a model adds 8 and a time 12, in that order.
  size_t at = 10 + ((flags & 1) != 0 ? 8 : 0) + ((flags & 2) != 0 ? 12 : 0);
  if ((flags & 4) != 0) {
    // The name's length is two bytes with the low one first; the shift binds tighter than the |.
    // For "a.txt" with a time and no model, `at` is 22, the bytes there are 5 and 0, and 22 + 2 +
    // 5 = 29. Without the casts, a byte above 0x7F could turn negative where char is signed.
    at += 2 + (static_cast<unsigned char>(frame.at(at)) | static_cast<unsigned char>(frame.at(at + 1)) << 8);
  }
  // Four bytes of the record come before its kind, so in the example the kind is byte 33.
  return frame.at(at + 4);
}

// --order, --memory and --method are taken as given, even when they are
// the level's own: no block takes order 16 and no small file the built-in
// model, which level 5 gives the markup and the report.
TEST(Vornz, SettingsGivenAreTakenExactly) {
  TemporaryFolder folder;
  WriteFile(folder.Path() / "page.html", ReadFile(CorpusFile("html")));
  // Only the first 16384 bytes, to have a small file, the kind that gets the built-in model.
  WriteFile(folder.Path() / "report.txt", ReadFile(CorpusFile("lcet10.txt")).substr(0, 16384));
  struct Case {
    std::vector<std::string> Arguments;
    char Kind;
    bool Model;
  };
  // The rows belong together by file: each file is first run without settings and then with some,
  // and the change from 'P' to 'B' or from a model to none shows that the setting was followed.
  const Case cases[] = {
      {{"page.html"}, 'P', false},
      {{"--order", "6", "page.html"}, 'B', false},
      {{"-5", "--method", "0", "page.html"}, 'B', false},
      {{"report.txt"}, 'B', true},
      {{"--memory", "32", "report.txt"}, 'B', false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"-c"};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const ProcessResult made = Vornz(folder.Path(), arguments);
    // The file name and the number of arguments tell the rows apart: "page.html 2" is the first
    // row, "page.html 4" the one with --order 6, "page.html 5" the one with --method.
    SCOPED_TRACE(arguments.back() + " " + std::to_string(arguments.size()));
    ASSERT_EQ(made.ExitStatus, 0) << made.Errors;
    EXPECT_EQ(FirstRecordKind(made.Output), c.Kind);
    EXPECT_EQ((made.Output.at(5) & 1) != 0, c.Model);
  }
  RunOptions fromEnvironment;
  // A setting that comes from VORNZ_OPT counts as given, too: the page gets 'B' as with --order 6
  // on the command line, not the 'P' of the bare level.
  fromEnvironment.Environment = {"VORNZ_OPT=--order 6"};
  EXPECT_EQ(FirstRecordKind(Vornz(folder.Path(), {"-c", "page.html"}, fromEnvironment).Output), 'B');
}

// The blocks -lv lists for `file`.
size_t BlocksOf(const fs::path& folder, const std::string& file) {
  std::istringstream lines(Vornz(folder, {"-lv", file}).Output);
  size_t blocks = 0;
  // starts_with gives a bool, which adds 1 or 0. A listing that failed has no such lines and
  // counts as 0 blocks, so a test expecting some fails.
  for (std::string line; std::getline(lines, line);) blocks += line.starts_with("      block ");
  return blocks;
}

// The reach -l shows for the first frame of `file`: "-" or "64 KiB" and so
// on, the column behind the block size.
std::string ReachOf(const fs::path& folder, const std::string& file) {
  const ProcessResult listed = Vornz(folder, {"-l", file});
  std::istringstream lines(listed.Output);
  std::string line;
  // Skips the title and the heading up to the row of frame number 1.
  while (std::getline(lines, line) && !line.starts_with("    1 ")) {
  }
  std::istringstream words(line);
  std::vector<std::string> row{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  // The text returned here equals no reach that a test expects, so the comparison fails and prints
  // the whole listing with its errors, which tells why there was no row.
  if (row.size() < 9) return "no frame row in: " + listed.Output + listed.Errors;
  // Sizes are two words, a number and a unit, while a frame without a reach shows the single word
  // "-", so only a size takes the next word along.
  return row[7] == "-" ? row[7] : row[7] + " " + row[8];
}

// --long as zstd spells it: a window log, the whole file without one, a
// fixed window for a pipe whose length is unknown, off with --no-long or 0,
// and the last one given wins, VORNZ_OPT's before the command line's.
TEST(Vornz, TheLongRangeWindow) {
  const std::string tryHelp = "Try 'vornz --help' for more information.\n";
  struct WindowCase {
    const char* Name;
    std::vector<std::string> Environment;
    std::string Command;  // run by the shell in the workspace, writing x.vorn
    std::string Reach;    // as -l shows it for x.vorn
  };
  // big.txt has 200,000 bytes, which rounds up to 2^18 = 256 KiB; small.txt has 30,000 and would
  // get 32 KiB, but is raised to 64 KiB. A given log is a power of two: 20 is 1 MiB, 22 is 4 MiB,
  // 24 is 16 MiB. In the last row, 20 is read as the name of a missing file, so vornz reports an
  // error and still packs big.txt; hence the ';' before mv.
  const std::vector<WindowCase> cases = {
      {"a window log", {}, "vornz --long=20 -o x.vorn big.txt", "1 MiB"},
      {"the whole file, rounded up to a power of two", {}, "vornz --long -o x.vorn big.txt", "256 KiB"},
      {"and never below the smallest window", {}, "vornz --long -o x.vorn small.txt", "64 KiB"},
      {"a pipe's length is unknown", {}, "cat big.txt | vornz --long > x.vorn", "128 MiB"},
      {"a redirected file has its size", {}, "vornz --long < big.txt > x.vorn", "256 KiB"},
      {"0 is none", {}, "vornz -9 --long=0 -o x.vorn big.txt", "-"},
      {"--no-long is none", {}, "vornz -9 --no-long -o x.vorn big.txt", "-"},
      {"the last one wins", {}, "vornz --long --no-long -o x.vorn big.txt", "-"},
      {"either way", {}, "vornz --no-long --long=24 -o x.vorn big.txt", "16 MiB"},
      {"VORNZ_OPT takes it", {"VORNZ_OPT=--long=22"}, "vornz -o x.vorn big.txt", "4 MiB"},
      {"the command line wins over it", {"VORNZ_OPT=--long=22"}, "vornz --no-long -o x.vorn big.txt", "-"},
      {"a value only after '='", {}, "vornz --long 20 big.txt; mv big.txt.vorn x.vorn", "256 KiB"},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Workspace w;
    // Each repeats its first half: a frame of one block records its reach
    // only when it has copies.
    WriteFile(w / "big.txt", SampleText(100000, 3) + SampleText(100000, 3));
    WriteFile(w / "small.txt", SampleText(15000, 4) + SampleText(15000, 4));
    RunOptions options;
    options.Environment = c.Environment;
    // The status is not looked at, because the last row ends with an error by design. A command
    // that wrote no x.vorn is caught by ReachOf.
    RunShell(w.Folder.Path(), c.Command, options);
    EXPECT_EQ(ReachOf(w.Folder.Path(), "x.vorn"), c.Reach);
  }

  struct RefusedCase {
    std::vector<std::string> Arguments;
    std::string Errors;
  };
  // 15 and 32 lie just outside the allowed range on either side. The last row is refused for the
  // combination of options and not for a malformed one, so its message comes without the advice on
  // --help.
  const std::vector<RefusedCase> refused = {
      {{"--long=32", "a.txt"}, "vornz: --long: '32' is not a window log (16..31, or 0 for none)\n" + tryHelp},
      {{"--long=15", "a.txt"}, "vornz: --long: '15' is not a window log (16..31, or 0 for none)\n" + tryHelp},
      {{"--long=", "a.txt"}, "vornz: --long: '' is not a window log (16..31, or 0 for none)\n" + tryHelp},
      {{"--long=2x", "a.txt"}, "vornz: --long: '2x' is not a window log (16..31, or 0 for none)\n" + tryHelp},
      {{"--no-long=1", "a.txt"}, "vornz: --no-long takes no value\n" + tryHelp},
      {{"-F", "vrn", "--long", "a.txt"},
       "vornz: --long: the archives of the vrn format hold no long-range copies (frames do)\n"},
  };
  for (const RefusedCase& c : refused) {
    SCOPED_TRACE(c.Arguments[0]);
    Workspace w;
    const ProcessResult result = Vornz(w.Folder.Path(), c.Arguments);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Errors, c.Errors);
    // Refused before any work: neither an archive nor a temporary file stands beside the two
    // inputs.
    EXPECT_EQ(ListFolder(w.Folder.Path()), (std::vector<std::string>{"a.txt", "b.txt"}));
  }
}

// A file whose last part repeats its first: the copies restore it on any
// thread count, the frame is the same for each, and -lv shows per block
// how much of its content its stream holds.
TEST(Vornz, CopiesFarBackRestoreOnEveryThreadCount) {
  TemporaryFolder folder;
  // 3 MiB that come again at the very end, with 3 MiB of other text between, so a copy has to
  // reach back 6 MiB.
  const std::string first = SampleText(3u << 20, 5);
  // Past two blocks of -1, so that even knowing the size it cuts blocks.
  const std::string text = first + SampleText(3u << 20, 6) + first;
  WriteFile(folder.Path() / "big.txt", text);
  std::string frame;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    // -f is needed from the second round on, when big.vorn exists already.
    ASSERT_EQ(Vornz(folder.Path(), {"-1", "--long", "-T", threads, "-o", "big.vorn", "-f", "big.txt"}).ExitStatus, 0);
    const std::string made = ReadFile(folder.Path() / "big.vorn");
    // The frame of the first thread count is the reference for the others.
    if (frame.empty()) frame = made;
    EXPECT_TRUE(made == frame);
    EXPECT_EQ(Shell(folder.Path(), std::string("vornz -d -T") + threads + " < big.vorn | cmp - big.txt"), 0);
  }
  EXPECT_LT(frame.size(), ReadFile(folder.Path() / "big.txt").size() / 2);
  // The whole file as window: 9 MiB rounded up to a power of two.
  EXPECT_EQ(ReachOf(folder.Path(), "big.vorn"), "16 MiB");

  const ProcessResult listed = Vornz(folder.Path(), {"-lv", "big.vorn"});
  uint64_t literal = 0, content = 0;
  std::istringstream lines(listed.Output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("      block ")) continue;
    // "block N at OFFSET RECORD CONTENT RATIO  content from X, L literal"
    std::istringstream words(line);
    std::vector<std::string> row{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    // The words are counted from 0: the content's size is number 5, the literal bytes number 10
    // and the word "literal" number 11, which makes 12. A block without copies would not show this
    // form and ends the test here, before a wrong column is added up.
    ASSERT_EQ(row.size(), 12u) << line;
    EXPECT_EQ(row[11], "literal");
    content += std::stoull(row[5]);
    literal += std::stoull(row[10]);
  }
  // Together the blocks must account for the whole file, 9,437,184 bytes.
  EXPECT_EQ(content, text.size());
  // At least half of the repeated 3 MiB must have become copies: 9,437,184 - 1,572,864 leaves at
  // most 7,864,320 literal bytes.
  EXPECT_LE(literal, text.size() - first.size() / 2) << listed.Output;
  // Two blocks with --long, while 9 MiB at -1 without it make three in
  // FramesAreCheckedAndTiedToTheirModel.
  EXPECT_EQ(BlocksOf(folder.Path(), "big.vorn"), 2u);
}

// A file of more than one block of its level and at most two is one block
// of twice the size, since its size is known before it is read; from a pipe
// the same bytes are cut at the level's block size.
TEST(Vornz, AFileOfUpToTwoBlocksIsOne) {
  TemporaryFolder folder;
  // 4,195,304 bytes, 1000 more than one block of level 1 and well below two.
  WriteFile(folder.Path() / "text.txt", SampleText((4u << 20) + 1000, 7));
  // The same bytes twice: as a named file, whose size can be asked for, and through cat, so that
  // vornz sees a pipe without one.
  ASSERT_EQ(Shell(folder.Path(), "vornz -1 -c text.txt > file.vorn && cat text.txt | vornz -1 > pipe.vorn"), 0);
  EXPECT_EQ(BlocksOf(folder.Path(), "file.vorn"), 1u);
  EXPECT_EQ(BlocksOf(folder.Path(), "pipe.vorn"), 2u);
  EXPECT_EQ(Shell(folder.Path(), "vornz -dc file.vorn | cmp - text.txt && vornz -dc pipe.vorn | cmp - text.txt"), 0);
}

TEST(Vornz, ManyThreadsWriteWhatOneWrites) {
  TemporaryFolder folder;
  std::vector<std::string> arguments = {"-v"};
  // 24 files growing from 5,000 to 74,000 bytes, so they take different times and several threads
  // are likely to finish them out of order.
  for (int file = 0; file < 24; ++file) {
    const std::string name = "f" + std::to_string(file) + ".txt";
    WriteFile(folder.Path() / name, SampleText(5000 + 3000 * static_cast<size_t>(file), file + 1));
    arguments.push_back(name);
  }
  std::vector<std::string> messages;
  for (const char* threads : {"1", "4", "0"}) {
    const std::string out = std::string("out") + threads;
    std::vector<std::string> run = arguments;
    // The options that differ between runs go in front; the -v and the file names behind them are
    // the same for each.
    run.insert(run.begin(), {"-T", threads, "--output-dir", out});
    const ProcessResult result = Vornz(folder.Path(), run);
    ASSERT_EQ(result.ExitStatus, 0) << result.Errors;
    std::string errors = result.Errors;
    // With -v the messages name the output, whose folder differs from run to run, so it is
    // replaced by a common word. The loop ends because "OUT" does not contain the lower-case name
    // searched for.
    for (size_t at; (at = errors.find(out)) != std::string::npos;) errors.replace(at, out.size(), "OUT");
    messages.push_back(errors);
  }
  // Not only the archives but also the messages have to come out the same, including their order.
  EXPECT_EQ(messages[1], messages[0]);
  EXPECT_EQ(messages[2], messages[0]);
  for (const std::string& name : ListFolder(folder.Path() / "out1")) {
    EXPECT_EQ(ReadFile(folder.Path() / "out4" / name), ReadFile(folder.Path() / "out1" / name)) << name;
    EXPECT_EQ(ReadFile(folder.Path() / "out0" / name), ReadFile(folder.Path() / "out1" / name)) << name;
  }
  // Restoring on many threads as well.
  std::vector<std::string> restore = {"-d", "-T", "0", "--output-dir", "back"};
  // All archives go into one run, so that restoring has many files to share out among its threads
  // as well.
  for (const std::string& name : ListFolder(folder.Path() / "out1")) restore.push_back("out1/" + name);
  ASSERT_EQ(Vornz(folder.Path(), restore).ExitStatus, 0);
  for (int file = 0; file < 24; ++file) {
    const std::string name = "f" + std::to_string(file) + ".txt";
    EXPECT_EQ(ReadFile(folder.Path() / "back" / name), ReadFile(folder.Path() / name)) << name;
  }
}

// The blocks of one file on N threads, from a file and through pipes: the
// same frame for every N, restored on every N to the same bytes, with the
// restored file's time to the nanosecond and its read-only bit.
TEST(Vornz, OneFilesBlocksOnEveryThreadCount) {
  TemporaryFolder folder;
  // 13 MiB at 4 MiB a block are three full blocks and one of 1 MiB.
  const std::string text = SampleText(13u << 20, 9);  // four blocks at -1
  WriteFile(folder.Path() / "big.txt", text);
  ::chmod((folder.Path() / "big.txt").c_str(), 0444);
  const timespec stamp[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  // Set after the file was written, since writing gives it a new time. The nanoseconds are not a
  // whole number of micro- or milliseconds, so a coarser time stored in the frame would not
  // compare equal.
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder.Path() / "big.txt").c_str(), stamp, 0), 0);
  std::string first;
  for (const char* threads : {"1", "2", "8", "0"}) {
    SCOPED_TRACE(threads);
    const std::string out = std::string("out") + threads;
    ASSERT_EQ(Vornz(folder.Path(), {"-1", "-T", threads, "--output-dir", out, "big.txt"}).ExitStatus, 0);
    const std::string frame = ReadFile(folder.Path() / out / "big.txt.vorn");
    if (first.empty()) first = frame;
    EXPECT_TRUE(frame == first);
    // Here both programs have only streams to work on, which takes the paths without a named input
    // or output. The result must not change with the thread count either.
    EXPECT_EQ(Shell(folder.Path(), std::string("vornz -1 -T") + threads + " < big.txt | vornz -d -T" + threads +
                                       " | cmp - big.txt"),
              0);
    const ProcessResult restored =
        Vornz(folder.Path(), {"-d", "-T", threads, "--output-dir", "back" + std::string(threads), out + "/big.txt.vorn"});
    ASSERT_EQ(restored.ExitStatus, 0) << restored.Errors;
    const fs::path back = folder.Path() / ("back" + std::string(threads)) / "big.txt";
    EXPECT_TRUE(ReadFile(back) == text);
    struct stat info {};
    ASSERT_EQ(::stat(back.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'700'000'000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123'456'789);
    // No write bit for anybody, as the source was set to 0444.
    EXPECT_EQ(info.st_mode & 0222, 0u);
  }
  const ProcessResult listed = Vornz(folder.Path(), {"-l", "out1/big.txt.vorn"});
  // The first numbers are the 4 blocks, their size of 4 MiB and the reach of 16 MiB, the power of
  // two above 13 MiB; order, memory and the word "restart" follow.
  EXPECT_NE(listed.Output.find("       4   4 MiB   16 MiB      2      4  restart"), std::string::npos) << listed.Output;
}

// The default level's blocks, at the size it cuts them, are the same on
// every thread count, though their threads take them in another order.
TEST(Vornz, TheDefaultLevelsBlocksAreTheSameOnEveryThreadCount) {
  TemporaryFolder folder;
  // 17 MiB is more than four times 4 MiB, so a short fifth block follows four full ones.
  WriteFile(folder.Path() / "big.txt", SampleText(17u << 20, 5));  // five blocks at -5
  std::string first;
  for (const char* threads : {"1", "2", "8"}) {
    SCOPED_TRACE(threads);
    const std::string out = std::string("out") + threads;
    ASSERT_EQ(Vornz(folder.Path(), {"-T", threads, "--output-dir", out, "big.txt"}).ExitStatus, 0);
    const std::string frame = ReadFile(folder.Path() / out / "big.txt.vorn");
    if (first.empty()) first = frame;
    EXPECT_TRUE(frame == first);
  }
  const ProcessResult listed = Vornz(folder.Path(), {"-l", "out8/big.txt.vorn"});
  // Makes sure that the runs above really had several blocks to share out; with a single block
  // they would agree without showing anything.
  EXPECT_NE(listed.Output.find("       5   4 MiB"), std::string::npos) << listed.Output;
}

TEST(Vornz, OutputsAreNeverMorePermissiveThanTheirSource) {
  Workspace w;
  ::chmod((w / "a.txt").c_str(), 0600);
  ::chmod((w / "b.txt").c_str(), 0444);
  // The umask is set in the same shell command, so the result does not depend on the one the tests
  // run under. At 022 a new file would normally get 0644, so 0600 and 0444 can only come from the
  // sources.
  ASSERT_EQ(Shell(w.Folder.Path(), "umask 022 && vornz a.txt b.txt"), 0);
  EXPECT_EQ(ModeOf(w / "a.txt.vorn"), 0600u);
  EXPECT_EQ(ModeOf(w / "b.txt.vorn"), 0444u);
  // These modes come from the archives, which carry the modes of their sources since the step
  // above.
  ASSERT_EQ(Shell(w.Folder.Path(), "umask 022 && vornz -d --output-dir r a.txt.vorn b.txt.vorn"), 0);
  EXPECT_EQ(ModeOf(w / "r/a.txt"), 0600u);
  EXPECT_EQ(ModeOf(w / "r/b.txt"), 0444u);
  // A file redirected into standard input is a file all the same; a pipe
  // has no bits to pass on.
  ASSERT_EQ(Shell(w.Folder.Path(), "umask 022 && vornz -o in.vorn < a.txt && vornz -d -o in.txt < a.txt.vorn && "
                                   "vornz -d --output-dir i < a.txt.vorn && cat a.txt | vornz -o piped.vorn"),
            0);
  EXPECT_EQ(ModeOf(w / "in.vorn"), 0600u);
  EXPECT_EQ(ModeOf(w / "in.txt"), 0600u);
  EXPECT_EQ(ModeOf(w / "i/a.txt"), 0600u);
  // 0666 less the umask 022: the mode of any new file, as a pipe gives nothing to go by.
  EXPECT_EQ(ModeOf(w / "piped.vorn"), 0644u);
  ::chmod((w / "a.txt").c_str(), 04777);
  // The source is now 04777 under a umask of 077. -f is needed because a.txt.vorn exists from the
  // first step.
  ASSERT_EQ(Shell(w.Folder.Path(), "umask 077 && vornz -f a.txt && vornz -d --output-dir s a.txt.vorn"), 0);
  // The umask takes away the bits for group and others, 0777 to 0700, and the set-user bit is not
  // passed on.
  EXPECT_EQ(ModeOf(w / "a.txt.vorn"), 0700u);
  EXPECT_EQ(ModeOf(w / "s/a.txt"), 0700u);
}

TEST(Vornz, AFullDiskLeavesNoPartialFileAndLosesNone) {
  Workspace w;
  // Bytes without a pattern, so that their archive outgrows the limit.
  std::string noise(20000, '\0');
  uint32_t state = 1;
  // The unsigned arithmetic wraps around, which is well defined, so the bytes are the same on each
  // run. The top byte is taken because the low bits of such a generator repeat after short
  // periods.
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  WriteFile(w / "a.txt", noise);
  WriteFile(w / "a.txt.vorn", "earlier");
  RunOptions limited;
  // Takes the place of a full disk: writing beyond 2000 bytes fails, far less than an archive of
  // 20,000 patternless bytes needs.
  limited.FileSizeLimit = 2000;
  const ProcessResult result = Vornz(w.Folder.Path(), {"-f", "a.txt"}, limited);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Errors, "vornz: a.txt.vorn: File too large\n");
  // -f was given, but the old archive may be replaced only by a complete new one.
  EXPECT_TRUE(ReadFile(w / "a.txt.vorn") == "earlier");
  EXPECT_EQ(ListFolder(w.Folder.Path()), (std::vector<std::string>{"a.txt", "a.txt.vorn", "b.txt"}));

  // Made without the limit, so that the next run has a whole archive and fails only while writing
  // the restored file.
  ASSERT_EQ(Vornz(w.Folder.Path(), {"-o", "big.vorn", "a.txt"}).ExitStatus, 0);
  const ProcessResult restore = Vornz(w.Folder.Path(), {"-d", "--output-dir", "r", "big.vorn"}, limited);
  EXPECT_EQ(restore.ExitStatus, 1);
  EXPECT_EQ(restore.Errors, "vornz: r/big: File too large\n");
  // The folder was made for the output, but nothing partial is left in it, under a temporary name
  // or the final one.
  EXPECT_TRUE(ListFolder(w / "r").empty());
}

TEST(Vornz, AnInterruptedRunTakesItsTemporaryFileAway) {
  TemporaryFolder folder;
  // 40 MiB at -9 keep the program busy long enough for the signal to arrive while it is still
  // writing.
  WriteFile(folder.Path() / "big.txt", SampleText(40u << 20, 7));
  WriteFile(folder.Path() / "big.txt.vorn", "earlier");
  // Tells RunVornAndSignal when the run is in the middle of its work: the temporary file's name is
  // a dot, the output's name and a further part behind another dot. If that scheme changes, this
  // prefix has to change with it.
  auto temporaryExists = [&] {
    for (const std::string& name : ListFolder(folder.Path())) {
      if (name.rfind(".big.txt.vorn.", 0) == 0) return true;
    }
    return false;
  };
  RunOptions options;
  options.Program = "vornz";
  const ProcessResult result = RunVornAndSignal(folder.Path(), {"-f", "-9", "big.txt"}, temporaryExists, SIGINT, options);
  // No exit status reaches 1000, so RunVornAndSignal uses this range for a process ended by a
  // signal: vornz has to die of SIGINT itself and not exit with a number of its own. A shell
  // running it can then tell that it was interrupted.
  EXPECT_EQ(result.ExitStatus, 1000 + SIGINT);
  // The listing would show a temporary file that had been left behind.
  EXPECT_EQ(ListFolder(folder.Path()), (std::vector<std::string>{"big.txt", "big.txt.vorn"}));
  EXPECT_EQ(ReadFile(folder.Path() / "big.txt.vorn"), "earlier");
}

// Runs vornz on a pseudo-terminal (standard input, output and error); types
// `answer` once "(y/N)? " has been shown. What the terminal showed.
ProcessResult VornzOnTerminal(const fs::path& folder, const std::vector<std::string>& arguments,
                              const std::string& answer) {
  // An empty answer sends no keys, for runs in which no question is expected. Since errors go to
  // the terminal as well, the messages are found in Output and not in Errors.
  TerminalDialogue dialogue;
  dialogue.Question = "(y/N)? ";
  if (!answer.empty()) dialogue.Keys = {answer};
  // The answer is a line, so callers end it with a newline, as in "n\n".
  dialogue.SingleKeys = false;
  dialogue.ErrorsOnTerminal = true;
  RunOptions options;
  options.Program = "vornz";
  return RunOnTerminal(folder, arguments, dialogue, options);
}

TEST(Vornz, OnATerminal) {
  Workspace w;
  // Compressed data never goes to the terminal, nor is read from it.
  ProcessResult refused = VornzOnTerminal(w.Folder.Path(), {"-c", "a.txt"}, "");
  EXPECT_EQ(refused.ExitStatus, 1);
  // The terminal turns each newline into carriage return and newline, hence the \r\n.
  EXPECT_EQ(refused.Output, "vornz: stdout: compressed data is not written to a terminal (-f forces it)\r\n");
  // Without a file name, -d reads standard input, which here is the terminal.
  refused = VornzOnTerminal(w.Folder.Path(), {"-d"}, "");
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Output, "vornz: stdin: compressed data is not read from a terminal (-f forces it)\r\n");

  // The question before an existing file is replaced: no keeps it.
  WriteFile(w / "a.txt.vorn", "earlier");
  const ProcessResult no = VornzOnTerminal(w.Folder.Path(), {"a.txt"}, "n\n");
  // Declining gives 2, the status of a warning. Without a terminal there is nobody to ask, and the
  // same situation is an error with status 1, as the table of options shows.
  EXPECT_EQ(no.ExitStatus, 2);
  EXPECT_NE(no.Output.find("vornz: a.txt.vorn: already exists; overwrite (y/N)? "), std::string::npos) << no.Output;
  EXPECT_NE(no.Output.find("vornz: a.txt.vorn: not overwritten\r\n"), std::string::npos) << no.Output;
  EXPECT_EQ(ReadFile(w / "a.txt.vorn"), "earlier");
  // Relies on the refusal before it: "earlier" still stands in a.txt.vorn, so the question is
  // asked again.
  const ProcessResult yes = VornzOnTerminal(w.Folder.Path(), {"a.txt"}, "y\n");
  EXPECT_EQ(yes.ExitStatus, 0) << yes.Output;
  EXPECT_NE(ReadFile(w / "a.txt.vorn"), "earlier");
  // Neither answer leaves a temporary file in the folder.
  EXPECT_EQ(ListFolder(w.Folder.Path()), (std::vector<std::string>{"a.txt", "a.txt.vorn", "b.txt"}));
}

}  // namespace
}  // namespace vorn::test
