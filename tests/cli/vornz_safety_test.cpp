// Every way found of losing data with vornz, or of a failure reported as
// success, replayed with its sound outcome: full disks, --rm after a member
// that was not restored, a restore that would replace a good file with a
// wrong model's bytes, two members of one name, outputs that are devices or
// pipes, files that are no archive or are cut inside a header, a closed
// standard error, names that come from inside an archive, and the run's
// order on many threads. Each row checks the exit status, the messages,
// and every file left, byte for byte.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/vorn_process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// Put stamps this time on the files it writes, so that an archive made inside a situation can be
// compared byte for byte with one made earlier in the scratch folder from the same name and text.
constexpr int64_t FixedTime = 1262304000;  // 2010-01-01 00:00:00 UTC
// Stands in an expected map where a file must exist but its bytes are not predicted, such as the
// file that fills a disk. ExpectContents puts the same marker into the actual map before
// comparing.
const std::string AnyFile = "<any file>";

// Turns whatever lies at a path into one string that a map can hold. The link test comes first and
// uses symlink_status, so a link is described by its target text and not followed. The kinds that
// must not be read are sorted out before ReadFile: opening a pipe without a writer would block,
// and reading the zero device would not end.
std::string Describe(const fs::path& path) {
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status)) return "<link to " + fs::read_symlink(path).string() + ">";
  if (fs::is_directory(status)) return "<folder>";
  if (fs::is_fifo(status)) return "<pipe>";
  if (fs::is_socket(status)) return "<socket>";
  if (fs::is_character_file(status)) return "<device>";
  // Ordinary contents pass through Shown, so a row that expects a long text has to write
  // Shown(text) on its side as well. Short texts such as "small\n" are written in the rows as they
  // stand.
  return Shown(ReadFile(path));
}

// Everything under `folder`, by path relative to it.
void Collect(const fs::path& folder, const std::string& prefix, std::map<std::string, std::string>& contents) {
  // Paths are built with the prefix, so a file two folders down gets a key like "t/one/notes.txt",
  // and the folders themselves get entries "t" and "t/one" of their own.
  for (const std::string& name : ListFolder(folder)) {
    contents[prefix + name] = Describe(folder / name);
    // Asks for the status of the entry itself, so a link to a folder is listed but not entered.
    // Following it could lead out of the folder under test or round in a circle.
    if (fs::is_directory(fs::symlink_status(folder / name))) Collect(folder / name, prefix + name + "/", contents);
  }
}

// Compares the whole tree at once: a file missing, a file with other bytes and a file too many,
// such as a temporary left behind, all make the maps differ.
void ExpectContents(const fs::path& folder, const std::map<std::string, std::string>& expected) {
  std::map<std::string, std::string> actual;
  // A folder that no longer exists counts as an empty one. The row that runs in a removed current
  // folder relies on this, with its empty Left.
  if (fs::exists(folder)) Collect(folder, "", actual);
  for (const auto& [name, bytes] : expected) {
    // The descriptions of folders, pipes, links and devices begin with '<', so none of them passes
    // for a file here. A missing name is left missing, and the comparison below then fails.
    if (bytes == AnyFile && actual.count(name) != 0 && actual[name].front() != '<') actual[name] = AnyFile;
    // Catches what the line above turns away by mistake: a long file whose shown form holds "
    // bytes #" though its text begins with '<'.
    if (bytes == AnyFile && actual.count(name) != 0 && actual[name].find(" bytes #") != std::string::npos) {
      actual[name] = AnyFile;
    }
  }
  EXPECT_EQ(actual, expected) << folder;
}

// The identity a frame records of a model file: the XXH64 of its bytes,
// as 16 hexadecimal digits.
std::string ModelIdentity(const std::string& bytes) {
  // Sixteen digits and the closing zero need 17 bytes.
  char text[24];
  // The width 016 keeps leading zeros, without which a small hash would come out shorter than the
  // identity in the messages. The cast makes the argument fit the format on systems where the hash
  // type is a plain unsigned long.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(XXH64(bytes.data(), bytes.size(), 0)));
  return text;
}

// Writes a file and then sets its time, in that order, since writing would set the time anew. A
// failed assertion leaves Put but not its caller, so the situation still runs and is marked as
// failed.
void Put(const fs::path& path, const std::string& text) {
  WriteFile(path, text);
  ASSERT_TRUE(SetFileTimes(path, FixedTime)) << path;
}

// Fills the file system of `folder` with the file "fill" until no byte more
// goes in.
void FillDisk(const fs::path& folder) {
  // Runs after a situation's Prepare, so the input is already on the disk and what fails is the
  // program's own writing.
  std::FILE* file = std::fopen((folder / "fill").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const std::string block(4096, 'f');
  // The flush after each block matters: fwrite alone may only fill the stream's buffer and report
  // success for bytes the disk has no room for.
  while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
  }
  std::fclose(file);
  // The last partial block, byte by byte, so that not even one is left.
  file = std::fopen((folder / "fill").c_str(), "ab");
  // The file is opened again for appending, with a fresh stream, because the first one ended in an
  // error state.
  ASSERT_NE(file, nullptr);
  // One byte is written and flushed at a time until the system refuses one. After that even the
  // six bytes of "small\n" would find no room in a new file.
  while (std::fputc('f', file) != EOF && std::fflush(file) == 0) {
  }
  std::fclose(file);
}

// Stops the program once `path` has grown (its stream is under way), does
// `change` while it stands still, and lets it go on.
void ChangeWhileRunning(int pid, const fs::path& path, const std::function<void()>& change) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + string.
  const std::string temporary = std::string(".").append(path.filename().string()).append(".");
  // Waits for at most 20000 rounds of 500 microseconds, so about ten seconds or a little more, and
  // then tries the change whether or not the temporary was seen.
  for (int step = 0; step < 20000; ++step) {
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      // The temporary's name starts with a dot, the final name and another dot: for n.bin.vrn that
      // is ".n.bin.vrn." and whatever follows. The search from position 0 tests for that start. A
      // size above zero shows that output has been written, so the program is already past opening
      // its input.
      if (entry.path().filename().string().rfind(temporary, 0) == 0 && fs::file_size(entry.path()) > 0) {
        // The break leaves just the scan of the folder. Setting the counter to its limit ends the
        // outer loop as well, after one more short sleep.
        step = 20000;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Fails the test when the program was already done, since the situation would then pass or fail
  // without having tested a change during the run.
  EXPECT_TRUE(ChangeWhilePaused(pid, change)) << "the run ended before the change could be made";
}

// One row of a table: what to set up, what to run, and everything that must be true afterwards.
// Rows name their fields with designated initializers, which must keep the order of declaration,
// so moving a field here means moving it in the rows. Run reads the fields and picks the way of
// starting the program from Shell, Answer and Alongside, in that order.
struct Situation {
  // Appears with each failure of the row, through SCOPED_TRACE, and in the message when the row is
  // skipped.
  std::string Label;
  // Called when the work folder is new and empty and a small disk, if asked for, is mounted but
  // not yet filled.
  std::function<void()> Prepare;
  std::vector<std::string> Arguments;  // of vornz; or, with Shell, none
  // In the rows, 1 goes with a file that failed or was refused, and 2 with an overwrite declined
  // by the answer n or an input kept because its output went into the null device.
  int Status;
  // Stays empty in a row with an Answer: there the messages go to the terminal and are expected in
  // Output.
  std::string Errors;                          // standard error, exactly
  std::map<std::string, std::string> Left;     // the current folder afterwards, every path under it
  std::string Output{};                        // standard output, exactly (unless Shows is given)
  std::string Shows{};                         // a piece standard output must hold
  std::map<std::string, std::string> LeftOutside{};  // the other folder afterwards
  std::string Shell{};                         // a shell command line instead of vornz alone
  std::string Answer{};                        // typed at "(y/N)? " on a terminal
  // Called with the process id while the program runs, to interfere with it. Run looks at it only
  // when Shell and Answer are both empty.
  std::function<void(int)> Alongside{};
  // Limits, environment and the like for the run. Run sets Program itself, so a row has no need
  // to.
  RunOptions Options{};
  // Zero mounts nothing. With another value the row is skipped where no tmpfs can be mounted.
  size_t SmallDiskBytes = 0;  // "disk" in the current folder is a file system this small, filled
};

// Gives each test a temporary folder with two places inside it that are checked after every
// situation, and helpers that make archives in a third one, "scratch". The helpers can be called
// from a Prepare too, because they do not touch Work or Outside.
class VornzSafety : public ::testing::Test {
 protected:
  // Sets the paths only. The folders are made in Run, anew for each situation.
  void SetUp() override {
    Work = Folder.Path() / "work";
    Outside = Folder.Path() / "outside";
  }

  // What vornz writes to standard output for these arguments, run in a
  // scratch folder holding `files`.
  std::string VornzOutput(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::vector<std::string>& arguments, const std::string& input = "") {
    // Exists just for the length of one call and is removed at its end, so files of an earlier
    // call cannot slip into a later archive.
    const fs::path scratch = Folder.Path() / "scratch";
    fs::create_directory(scratch);
    for (const auto& [name, text] : files) Put(scratch / name, text);
    RunOptions options;
    options.Program = "vornz";
    // Without input the option keeps its default, which matters for calls that name files instead
    // of feeding standard input.
    if (!input.empty()) options.StandardInputBytes = input;
    const ProcessResult made = RunVorn(scratch, arguments, options);
    // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that returns a string. The messages of the failed run are printed with it.
    EXPECT_EQ(made.ExitStatus, 0) << made.Errors;
    fs::remove_all(scratch);
    return made.Output;
  }
  // The archive vornz makes of one file (with the fixed time).
  std::string ArchiveOf(const std::string& name, const std::string& text, std::vector<std::string> options = {}) {
    // The caller's options go in front and the file name last: {"-F", "vrn"} and "a.txt" become -F
    // vrn -c a.txt. With -c the archive comes back through standard output.
    options.insert(options.end(), {"-c", name});
    return VornzOutput({{name, text}}, options);
  }
  // The archive Vorn makes of these files, one member each.
  std::string VornArchiveOf(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path scratch = Folder.Path() / "scratch";
    fs::create_directories(scratch);
    // Here the archive goes into a file in the scratch folder, which has to be read before the
    // folder is removed.
    std::vector<std::string> arguments{"e", "-fmade.vrn"};
    for (const auto& [name, text] : files) {
      // A name may hold folders, as x/a.txt does, and these must exist before Put can write the
      // file.
      fs::create_directories((scratch / name).parent_path());
      Put(scratch / name, text);
      // The members are named in the order of `files`. Messages about "member 1" and the question
      // of which of two equal names comes first depend on it.
      arguments.push_back(name);
    }
    EXPECT_EQ(RunVorn(scratch, arguments).ExitStatus, 0);
    const std::string archive = ReadFile(scratch / "made.vrn");
    fs::remove_all(scratch);
    return archive;
  }

  // Plays one situation from start to end: fresh folders, preparation, the run, then the checks of
  // status, messages, output and files. It returns early where the machine or the build cannot
  // provide what the row needs, and the caller goes on with the next row.
  void Run(const Situation& c) {
    SCOPED_TRACE(c.Label);
    // A negative limit means none is set. A sanitizer build reserves far more address space than
    // such a limit leaves and would fail for a reason of its own.
    if (c.Options.AddressSpaceLimit >= 0 && SanitizerBuild()) {
      std::printf("[  SKIPPED ] %s: the sanitizer's shadow memory needs more address space\n", c.Label.c_str());
      return;
    }
    // The row that sets an environment does so to preload a library, which cannot go ahead of the
    // sanitizer's runtime.
    if (!c.Options.Environment.empty() && SanitizerBuild()) {
      std::printf("[  SKIPPED ] %s: the sanitizer's runtime must come first; nothing can be preloaded\n",
                  c.Label.c_str());
      return;
    }
    // Clears what the row before left behind. A folder that is already gone, as after a run in a
    // removed folder, is no error here.
    fs::remove_all(Work);
    fs::remove_all(Outside);
    fs::create_directory(Work);
    fs::create_directory(Outside);
    if (c.SmallDiskBytes != 0) {
      fs::create_directory(Work / "disk");
      // The mount point lies inside Work, so every row with a small disk has to list "disk" and
      // "disk/fill" in Left.
      if (!MountSmallDisk(Work / "disk", c.SmallDiskBytes)) {
        std::printf("[  SKIPPED ] %s: no tmpfs can be mounted here\n", c.Label.c_str());
        return;
      }
    }
    // Comes between mounting and filling: earlier, the mount would hide the files put into "disk",
    // and later there would be no room for them.
    c.Prepare();
    if (c.SmallDiskBytes != 0) FillDisk(Work / "disk");
    // A copy, since the situation is constant and the program's name has to be set.
    RunOptions options = c.Options;
    options.Program = "vornz";
    ProcessResult run;
    // A row with a Shell line leaves Arguments empty, because the line names the programs itself,
    // often several in a pipe or with a descriptor closed.
    if (!c.Shell.empty()) {
      run = RunShell(Work, c.Shell, options);
    } else if (!c.Answer.empty()) {
      TerminalDialogue dialogue;
      dialogue.Question = "(y/N)? ";
      dialogue.Keys = {c.Answer};
      dialogue.SingleKeys = false;
      // Question, typed answer and messages then arrive together in Output in the order a user
      // sees them, which is how the row with the answer n expects them.
      dialogue.ErrorsOnTerminal = true;
      run = RunOnTerminal(Work, c.Arguments, dialogue, options);
      // The terminal turns each line feed into CR LF.
      for (size_t at; (at = run.Output.find("\r\n")) != std::string::npos;) run.Output.erase(at, 1);
    } else if (c.Alongside) {
      run = RunVornAlongside(Work, c.Arguments, options, c.Alongside);
    } else {
      run = RunVorn(Work, c.Arguments, options);
    }
    // These are EXPECT and not ASSERT, so that one wrong value does not hide the others and the
    // unmounting at the end is still reached.
    EXPECT_EQ(run.ExitStatus, c.Status);
    EXPECT_EQ(run.Errors, c.Errors);
    // A row that gives neither Shows nor Output thereby demands that standard output stays empty.
    // Both sides go through Shown, so they are compared in the same form.
    if (c.Shows.empty()) {
      EXPECT_EQ(Shown(run.Output), Shown(c.Output));
    } else {
      EXPECT_NE(run.Output.find(c.Shows), std::string::npos) << run.Output;
    }
    // Must come before the unmounting, for the contents of "disk" vanish with its file system.
    ExpectContents(Work, c.Left);
    ExpectContents(Outside, c.LeftOutside);
    // The next situation starts by removing Work, and a folder that is still a mount point cannot
    // be removed. MNT_DETACH takes the mount away even if something still holds it open.
    if (c.SmallDiskBytes != 0) ::umount2((Work / "disk").c_str(), MNT_DETACH);
  }

  // Owns the root of all that the tests write: Work, Outside, the scratch folder and the folder
  // the model is learnt in.
  TemporaryFolder Folder;
  // The current folder of the program under test, checked against Left.
  fs::path Work;
  // A sibling of Work, for inputs that must survive when the current folder is removed.
  fs::path Outside;
};

TEST_F(VornzSafety, NothingLostAndNoFailureReportedAsSuccess) {
  // The two texts differ in seed and length, so a member restored in place of the other is
  // noticed. The 3000 bytes of the first come back in a message: "the bytes behind the 3000 bytes
  // restored".
  const std::string text = SampleText(3000, 1), other = SampleText(2000, 2), good = "the good file\n";
  const std::string archive = ArchiveOf("a.txt", text);
  const std::string otherArchive = ArchiveOf("b.txt", other);

  // A model, and an archive made with it, which restores without it into
  // bytes that end where no member header follows.
  const fs::path modelFolder = Folder.Path() / "model";
  // Lies beside Work and not inside it, so Run does not clear it away and it does not appear in
  // the compared contents.
  fs::create_directory(modelFolder);
  Put(modelFolder / "sample.txt", SampleText(20000, 5));
  RunOptions trainer;
  trainer.Program = "Vornlearn";
  // Ends the test on failure, since the rows about models would mean nothing without one.
  ASSERT_EQ(RunVorn(modelFolder, {"sample.txt"}, trainer).ExitStatus, 0);
  const std::string model = ReadFile(modelFolder / "!Vorn.mdl");
  const std::string withModel =
      VornzOutput({{"note1.txt", text}, {"m.mdl", model}}, {"-c", "-F", "vrn", "-M", "m.mdl", "note1.txt"});
  // The smallest model: only the order-0 context, every byte seen alike.
  std::string otherModel = {'\0', '\xff', '\x01', '\0'};
  // Each pass appends a zero byte and the symbol, so the 255 passes add 510 bytes to the first 4,
  // 514 in all. The bytes are given as lists of characters because a zero byte would end a string
  // literal converted to std::string.
  for (int symbol = 1; symbol < 256; ++symbol) otherModel += {'\0', static_cast<char>(symbol)};
  const std::string frameWithModel =
      VornzOutput({{"note1.txt", text}, {"m.mdl", model}}, {"-c", "-M", "m.mdl", "note1.txt"});
  // The archive of the Vorn program's format, for what only it can meet.
  const std::string vrnArchive = ArchiveOf("a.txt", text, {"-F", "vrn"});

  // 150,000 bytes, with room for all but the last 428 bytes of the archive.
  const std::string large = SampleText(150000, 3);
  const std::string largeArchive = ArchiveOf("large.txt", large);
  RunOptions allButTheEnd;
  // The limit is taken from the real length of the archive, so writing fails close to the end,
  // when nearly everything has already succeeded. The system reports this as "File too large" and
  // not as a full disk.
  allButTheEnd.FileSizeLimit = static_cast<long long>(largeArchive.size()) - 428;

  // Both members are restored as a.txt, so the second meets the file that the first has just
  // written. Their texts tell which of them won.
  const std::string twoOfOneName = VornArchiveOf({{"x/a.txt", "from x\n"}, {"y/a.txt", "from y\n"}});
  const std::string twoMembers = VornArchiveOf({{"a.txt", text}, {"b.txt", other}});
  // Usual Linux file systems allow 255 bytes in a name, so 259 is too many for creating the file.
  const std::string longName(259, 'n');
  // No file of this name could be put on disk, so the text goes in through standard input and the
  // name through --name.
  const std::string longNamed = VornzOutput({}, {"--name", longName}, text);

  // A member name with C1 controls, raw (0x9B) and in UTF-8 (U+009B), and
  // a character whose UTF-8 form holds 0x81 (U+0101), which stays.
  const std::string controls = "a\x9B" "b\xC2\x9B" "c\xC4\x81.txt";
  // The literal above is cut into pieces because b and c are hexadecimal digits and would be read
  // as part of the escape before them. When listed, the single byte 0x9B and the two bytes C2 9B
  // each become one '?', so the name is expected as "a?b?c", then the character C4 81, then
  // ".txt".
  const std::string controlsArchive = VornzOutput({}, {"--name", controls}, text);

  RunOptions tightMemory;
  // 160 times 2^20 is 167,772,160 bytes: less than the 256 MB these archives ask for, so the model
  // cannot be allocated.
  tightMemory.AddressSpaceLimit = 160LL << 20;
  const std::string largeMemory = ArchiveOf("a.txt", text, {"-F", "vrn", "--memory", "256"});
  // The same request in the default format, whose message names the archive alone, while the one
  // for vrn also names the member.
  const std::string largeMemoryFrame = ArchiveOf("a.txt", text, {"--memory", "256"});

  // A file appears at the restored name just before the rename, after
  // every check found the name free.
  RunOptions plantAtTheName;
  // The preloaded library acts on names that match *a.txt and leaves a file with the content
  // "planted\n" there. The row expects that content to survive and the archive to be kept, so the
  // last step of restoring must itself refuse an existing name.
  plantAtTheName.Environment = {std::string("LD_PRELOAD=") + VORN_PLANT_BEFORE_CREATE,
                                "VORN_TEST_PLANT_PATTERN=*a.txt", "VORN_TEST_PLANT=file:planted\n"};
  RunOptions removedFolder;
  // The program runs in a current folder that no longer exists, so its row names the archive by an
  // absolute path in Outside and expects creating ./a.txt to fail.
  removedFolder.RemoveDirectory = true;

  // Nine bytes are too few for a member header, so a whole first member is followed by the start
  // of a second one. The same nine bytes alone serve another row, which expects "shorter than a
  // member header".
  std::string cutInHeader = vrnArchive + ArchiveOf("b.txt", other, {"-F", "vrn"}).substr(0, 9);
  std::string frameCutInHeader = archive + otherArchive.substr(0, 9);

  std::vector<std::pair<std::string, std::string>> several;
  // Collects the four archives one behind the other in the order f1 to f4. This is also what one
  // run with -c over all four files has to write, whatever the number of threads.
  std::string severalArchives;
  // The first the largest, so that on threads of their own the later ones
  // would be done first.
  for (const int file : {1, 2, 3, 4}) {
    // f1 has 2,000,000 bytes and the others 20,000 each. The seeds 11 to 14 make the texts differ,
    // so members in the wrong order change the output.
    several.emplace_back("f" + std::to_string(file), SampleText(file == 1 ? 2000000 : 20000, 10 + file));
    severalArchives += ArchiveOf(several.back().first, several.back().second);
  }
  // 1,048,576 bytes, set against the six bytes of "quick\n" that compete for the same output name.
  const std::string slow = SampleText(1 << 20, 7);
  // Made under the name notes.txt, the same as in the row, so that the result there can be
  // compared byte for byte.
  const std::string slowArchive = ArchiveOf("notes.txt", slow);
  // 2,097,152 bytes. Its row needs a run that is still writing when ChangeWhileRunning finds the
  // temporary; a tiny file would be done before that.
  const std::string noise = NoiseBytes(2 << 20);

  // The rows do not build on one another, since Run starts each from empty folders. Their
  // functions capture by reference, so the texts and archives above must live as long as the table
  // does.
  const std::vector<Situation> situations = {
      // Full disks: the first failure ends that file with its reason, no
      // output under the final name, no temporary left, the input kept.
      {.Label = "a full disk, compressing with --rm",
       .Prepare = [&] { Put(Work / "disk/small.txt", "small\n"); },
       .Arguments = {"--rm", "disk/small.txt"},
       .Status = 1,
       .Errors = "vornz: disk/small.txt.vorn: No space left on device\n",
       .Left = {{"disk", "<folder>"}, {"disk/fill", AnyFile}, {"disk/small.txt", "small\n"}},
       .SmallDiskBytes = 64 << 10},
      {.Label = "a full disk, restoring with --rm into --output-dir",
       .Prepare = [&] { Put(Work / "a.txt.vrn", archive); },
       .Arguments = {"-d", "--rm", "--output-dir", "disk", "a.txt.vrn"},
       .Status = 1,
       .Errors = "vornz: disk/a.txt: No space left on device\n",
       .Left = {{"a.txt.vrn", Shown(archive)}, {"disk", "<folder>"}, {"disk/fill", AnyFile}},
       .SmallDiskBytes = 64 << 10},
      {.Label = "room for all but the archive's last 428 bytes",
       .Prepare = [&] { Put(Work / "large.txt", large); },
       .Arguments = {"--rm", "large.txt"},
       .Status = 1,
       .Errors = "vornz: large.txt.vorn: File too large\n",
       .Left = {{"large.txt", Shown(large)}},
       .Options = allButTheEnd},

      // --rm removes an archive only when every member went into place.
      {.Label = "--rm keeps an archive whose file exists",
       .Prepare = [&] { Put(Work / "a.txt.vrn", archive), Put(Work / "a.txt", good); },
       .Arguments = {"-d", "--rm", "a.txt.vrn"},
       .Status = 1,
       .Errors = "vornz: a.txt: already exists; not overwritten (-f replaces it)\n",
       .Left = {{"a.txt", good}, {"a.txt.vrn", Shown(archive)}}},
      {.Label = "--rm keeps an archive after the answer n",
       .Prepare = [&] { Put(Work / "a.txt.vrn", archive), Put(Work / "a.txt", good); },
       .Arguments = {"-d", "--rm", "a.txt.vrn"},
       .Status = 2,
       .Errors = "",
       .Left = {{"a.txt", good}, {"a.txt.vrn", Shown(archive)}},
       .Output = "vornz: a.txt: already exists; overwrite (y/N)? n\nvornz: a.txt: not overwritten\n",
       .Answer = "n\n"},
      {.Label = "two members of one name: the second is passed over, the archive kept",
       .Prepare = [&] { Put(Work / "both.vrn", twoOfOneName); },
       .Arguments = {"-d", "--rm", "both.vrn"},
       .Status = 1,
       .Errors = "vornz: a.txt: was written earlier in this run; not overwritten\n",
       .Left = {{"a.txt", "from x\n"}, {"both.vrn", Shown(twoOfOneName)}}},
      {.Label = "a stored name too long for the system",
       .Prepare = [&] { Put(Work / "long.vrn", longNamed); },
       .Arguments = {"-dN", "--rm", "long.vrn"},
       .Status = 1,
       .Errors = "vornz: " + longName + ": File name too long\n",
       .Left = {{"long.vrn", Shown(longNamed)}}},
      {.Label = "a restored file that cannot be created",
       .Prepare = [&] { Put(Outside / "a.txt.vrn", archive); },
       .Arguments = {"-d", "--rm", "--output-dir", ".", (Outside / "a.txt.vrn").string()},
       .Status = 1,
       .Errors = "vornz: ./a.txt: No such file or directory\n",
       .Left = {},
       .LeftOutside = {{"a.txt.vrn", Shown(archive)}},
       .Options = removedFolder},
      {.Label = "a file that appears at the restored name after the check is never replaced",
       .Prepare = [&] { Put(Work / "a.txt.vrn", archive); },
       .Arguments = {"-d", "--rm", "a.txt.vrn"},
       .Status = 1,
       .Errors = "vornz: a.txt: already exists; not overwritten (-f replaces it)\n",
       .Left = {{"a.txt", "planted\n"}, {"a.txt.vrn", Shown(archive)}},
       .Options = plantAtTheName},
      {.Label = "-r --output-dir flat: the second notes.txt.vrn is kept",
       .Prepare =
           [&] {
             // Two archives of one file name in two folders: with --output-dir both would be
             // restored to flat/notes.txt. The folder "one" comes first and its archive is removed
             // after success, while the one in "two" has to stay.
             fs::create_directories(Work / "t/one");
             fs::create_directories(Work / "t/two");
             Put(Work / "t/one/notes.txt.vrn", archive);
             // Holds another text than the first, so a replaced flat/notes.txt would show. It was
             // made from b.txt, but the restored name follows the archive's file name,
             // notes.txt.vrn.
             Put(Work / "t/two/notes.txt.vrn", otherArchive);
           },
       .Arguments = {"-d", "-q", "-r", "--rm", "--output-dir", "flat", "t"},
       .Status = 1,
       .Errors = "vornz: flat/notes.txt: was written earlier in this run; not overwritten\n",
       .Left = {{"flat", "<folder>"},
                {"flat/notes.txt", Shown(text)},
                {"t", "<folder>"},
                {"t/one", "<folder>"},
                {"t/two", "<folder>"},
                {"t/two/notes.txt.vrn", Shown(otherArchive)}}},

      // A member is whole only when the end or a member header follows it.
      {.Label = "an archive made with a model never replaces a good file without it",
       .Prepare = [&] { Put(Work / "note1.txt.vrn", withModel), Put(Work / "note1.txt", good); },
       .Arguments = {"-d", "-f", "--rm", "note1.txt.vrn"},
       .Status = 1,
       .Errors = "vornz: note1.txt.vrn: member 1 (note1.txt): damaged: no member header follows its stream; the "
                 "archive may have been made with a model file (-M FILE restores with it)\n",
       .Left = {{"note1.txt", good}, {"note1.txt.vrn", Shown(withModel)}}},
      {.Label = "nor do bytes that end where no member header follows",
       .Prepare = [&] { Put(Work / "a.txt.vrn", vrnArchive + "stray"), Put(Work / "a.txt", good); },
       .Arguments = {"-d", "-f", "--rm", "a.txt.vrn"},
       .Status = 1,
       .Errors = "vornz: a.txt.vrn: member 1 (a.txt): damaged: no member header follows its stream; the archive "
                 "may have been made with a model file (-M FILE restores with it)\n",
       .Left = {{"a.txt", good}, {"a.txt.vrn", Shown(vrnArchive + "stray")}}},
      {.Label = "with the wrong model, the message says so",
       .Prepare = [&] { Put(Work / "a.txt.vrn", vrnArchive + "stray"), Put(Work / "m.mdl", model); },
       .Arguments = {"-t", "-M", "m.mdl", "a.txt.vrn"},
       .Status = 1,
       .Errors = "vornz: a.txt.vrn: member 1 (a.txt): damaged: no member header follows its stream; the archive "
                 "may have been made with another model file, or without one (-M FILE names the model; without "
                 "-M, none is used)\n",
       .Left = {{"a.txt.vrn", Shown(vrnArchive + "stray")}, {"m.mdl", Shown(model)}}},

      // Files that are no archive, or cut inside a header, are never removed.
      {.Label = "a file of under 16 bytes is not an archive",
       .Prepare = [&] { Put(Work / "x.vrn", "not an archive"); },
       .Arguments = {"-d", "--rm", "x.vrn"},
       .Status = 1,
       .Errors = "vornz: x.vrn: not a vornz archive (no member header at its start)\n",
       .Left = {{"x.vrn", "not an archive"}}},
      {.Label = "nor is an empty file",
       .Prepare = [&] { Put(Work / "x.vrn", ""); },
       .Arguments = {"-d", "--rm", "x.vrn"},
       .Status = 1,
       .Errors = "vornz: x.vrn: not a vornz archive (empty)\n",
       .Left = {{"x.vrn", ""}}},
      {.Label = "the start of a header alone",
       .Prepare = [&] { Put(Work / "x.vrn", vrnArchive.substr(0, 9)); },
       .Arguments = {"-d", "--rm", "x.vrn"},
       .Status = 1,
       .Errors = "vornz: x.vrn: not a vornz archive (shorter than a member header)\n",
       .Left = {{"x.vrn", vrnArchive.substr(0, 9)}}},
      {.Label = "-t: an archive cut inside a member header",
       .Prepare = [&] { Put(Work / "x.vrn", cutInHeader); },
       .Arguments = {"-t", "x.vrn"},
       .Status = 1,
       .Errors = "vornz: x.vrn: member 2: the archive ends inside its header (cut short)\n",
       .Left = {{"x.vrn", Shown(cutInHeader)}}},
      {.Label = "-d --rm: an archive cut inside a member header",
       .Prepare = [&] { Put(Work / "x.vrn", cutInHeader); },
       .Arguments = {"-d", "--rm", "x.vrn"},
       .Status = 1,
       .Errors = "vornz: x.vrn: member 2: the archive ends inside its header (cut short); member 1 (a.txt) is not "
                 "restored\n",
       .Left = {{"x.vrn", Shown(cutInHeader)}}},

      // A frame says what it needs and is checked whole before its file
      // goes into place.
      {.Label = "a frame made with a model is refused without it, naming it",
       .Prepare = [&] { Put(Work / "note1.txt.vorn", frameWithModel), Put(Work / "note1.txt", good); },
       .Arguments = {"-d", "-f", "--rm", "note1.txt.vorn"},
       .Status = 1,
       .Errors = "vornz: note1.txt.vorn: made with the model of identity " + ModelIdentity(model) +
                 "; restore it with -M and that model file\n",
       .Left = {{"note1.txt", good}, {"note1.txt.vorn", Shown(frameWithModel)}}},
      {.Label = "... and with another model",
       .Prepare = [&] { Put(Work / "note1.txt.vorn", frameWithModel), Put(Work / "m.mdl", otherModel); },
       .Arguments = {"-t", "-M", "m.mdl", "note1.txt.vorn"},
       .Status = 1,
       .Errors = "vornz: note1.txt.vorn: made with the model of identity " + ModelIdentity(model) +
                 ", and m.mdl is another (identity " + ModelIdentity(otherModel) + ")\n",
       .Left = {{"m.mdl", Shown(otherModel)}, {"note1.txt.vorn", Shown(frameWithModel)}}},
      {.Label = "stray bytes behind a frame never replace a good file",
       .Prepare = [&] { Put(Work / "a.txt.vorn", archive + "stray"), Put(Work / "a.txt", good); },
       .Arguments = {"-d", "-f", "--rm", "a.txt.vorn"},
       .Status = 1,
       .Errors = "vornz: a.txt.vorn: damaged: the bytes behind the 3000 bytes restored are no frame\n",
       .Left = {{"a.txt", good}, {"a.txt.vorn", Shown(archive + "stray")}}},
      {.Label = "-d --rm: frames cut inside the second header",
       .Prepare = [&] { Put(Work / "x.vorn", frameCutInHeader); },
       .Arguments = {"-d", "--rm", "x.vorn"},
       .Status = 1,
       .Errors = "vornz: x.vorn: cut short inside a frame header\n",
       .Left = {{"x.vorn", Shown(frameCutInHeader)}}},
      {.Label = "the start of a frame header alone",
       .Prepare = [&] { Put(Work / "x.vorn", archive.substr(0, 3)); },
       .Arguments = {"-d", "--rm", "x.vorn"},
       .Status = 1,
       .Errors = "vornz: x.vorn: cut short inside a frame header\n",
       .Left = {{"x.vorn", archive.substr(0, 3)}}},
      // Outputs that are no regular file.
      {.Label = "-o naming a pipe is refused, even with -f",
       .Prepare = [&] { ::mkfifo((Work / "p").c_str(), 0644), Put(Work / "a.txt", text); },
       .Arguments = {"-f", "-o", "p", "a.txt"},
       .Status = 1,
       .Errors = "vornz: p: not a regular file; not overwritten\n",
       .Left = {{"a.txt", Shown(text)}, {"p", "<pipe>"}}},
      {.Label = "... restoring too",
       .Prepare = [&] { ::mkfifo((Work / "p").c_str(), 0644), Put(Work / "a.txt.vrn", archive); },
       .Arguments = {"-d", "-f", "-o", "p", "a.txt.vrn"},
       .Status = 1,
       .Errors = "vornz: p: not a regular file; not overwritten\n",
       .Left = {{"a.txt.vrn", Shown(archive)}, {"p", "<pipe>"}}},
      {.Label = "-o naming a device",
       .Prepare =
           [&] {
             // A node of the zero device, inside Work, so that the system's own is not put at
             // risk. Such a device accepts all data and keeps nothing, which would look like
             // success. Making the node needs privileges; if that fails, the assertion leaves this
             // function only and the situation still runs.
             ASSERT_EQ(::mknod((Work / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
             Put(Work / "a.txt", text);
           },
       .Arguments = {"-f", "-o", "zero", "a.txt"},
       .Status = 1,
       .Errors = "vornz: zero: not a regular file; not overwritten\n",
       .Left = {{"a.txt", Shown(text)}, {"zero", "<device>"}}},
      {.Label = "-o naming a socket",
       .Prepare =
           [&] {
             // The socket is needed just to create its entry in the file system.
             const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
             // Set to zeros first, so the path copied in below ends with a zero byte.
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = (Work / "s").string();
             // Strictly less, to leave one byte for that closing zero. The field is short, 108
             // bytes on Linux, and a deep temporary folder could exceed it.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             std::copy(path.begin(), path.end(), address.sun_path);
             // Binding creates the socket file. It stays after the descriptor is closed, until
             // someone removes it, and that leftover is what -o meets.
             ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(listener);
             Put(Work / "a.txt", text);
           },
       .Arguments = {"-f", "-o", "s", "a.txt"},
       .Status = 1,
       .Errors = "vornz: s: not a regular file; not overwritten\n",
       .Left = {{"a.txt", Shown(text)}, {"s", "<socket>"}}},
      {.Label = "-o naming a directory",
       .Prepare = [&] { fs::create_directory(Work / "d"), Put(Work / "a.txt", text); },
       .Arguments = {"-f", "-o", "d", "a.txt"},
       .Status = 1,
       .Errors = "vornz: d: is a directory; not overwritten\n",
       .Left = {{"a.txt", Shown(text)}, {"d", "<folder>"}}},

      // Standard error closed: no output file becomes descriptor 2.
      {.Label = "2>&- while compressing and restoring",
       .Prepare = [&] { Put(Work / "a.txt", text), Put(Work / "m.mdl", model); },
       .Arguments = {},
       .Status = 0,
       .Errors = "",
       .Left = {{"a.txt", Shown(text)}, {"back", "<folder>"}, {"back/stdin", Shown(text)}, {"m.mdl", Shown(model)},
                {"out", "<folder>"}, {"out/stdin.vorn", AnyFile}},
       .Shell = "vornz -v -M m.mdl --output-dir out < a.txt 2>&- && "
                "vornz -dv -M m.mdl --output-dir back < out/stdin.vorn 2>&-"},

      {.Label = "a closed standard output is no place for data",
       .Prepare = [&] { Put(Work / "a.txt", text); },
       .Arguments = {},
       .Status = 1,
       .Errors = "vornz: stdout: Bad file descriptor\n",
       .Left = {{"a.txt", Shown(text)}},
       .Shell = "vornz -c a.txt >&-"},
      {.Label = "nor a closed standard input a source",
       .Prepare = [] {},
       .Arguments = {},
       .Status = 1,
       .Errors = "vornz: stdin: Bad file descriptor\n",
       .Left = {{"out.vrn", ""}},
       .Shell = "vornz <&- > out.vrn"},

      // --name is for standard input; named files keep their names.
      {.Label = "--name with named files",
       .Prepare = [&] { Put(Work / "a.txt", text), Put(Work / "b.txt", other); },
       .Arguments = {"--name", "foo", "a.txt", "b.txt"},
       .Status = 1,
       .Errors = "vornz: --name applies to standard input only, and a file is named\n",
       .Left = {{"a.txt", Shown(text)}, {"b.txt", Shown(other)}}},

      // The restored name is the archive's own, not one from inside it.
      {.Label = "cat log | vornz > log.vrn; unvornz log.vrn writes log",
       .Prepare = [&] { Put(Work / "log", text); },
       .Arguments = {},
       .Status = 0,
       .Errors = "",
       .Left = {{"log", Shown(text)}, {"out", "<folder>"}, {"out/log", Shown(text)}},
       .Shell = "cat log | vornz > log.vrn && mkdir out && mv log.vrn out && cd out && unvornz --rm log.vrn"},
      {.Label = "a report.txt.vrn storing .profile writes report.txt",
       .Prepare = [&] { Put(Work / "report.txt.vrn", VornzOutput({}, {"--name", ".profile"}, text)); },
       .Arguments = {"-d", "--rm", "report.txt.vrn"},
       .Status = 0,
       .Errors = "",
       .Left = {{"report.txt", Shown(text)}}},
      {.Label = "an archive of several members restores each under its own name",
       .Prepare = [&] { Put(Work / "both.vrn", twoMembers); },
       .Arguments = {"-d", "--rm", "both.vrn"},
       .Status = 0,
       .Errors = "",
       .Left = {{"a.txt", Shown(text)}, {"b.txt", Shown(other)}}},
      {.Label = "... or a folder of that name",
       .Prepare = [&] { Put(Work / "both.vrn", twoMembers), fs::create_directory(Work / "both"); },
       .Arguments = {"-d", "--rm", "both.vrn"},
       .Status = 0,
       .Errors = "",
       .Left = {{"a.txt", Shown(text)}, {"b.txt", Shown(other)}, {"both", "<folder>"}}},
      {.Label = "... but a folder of the one member's name is refused",
       .Prepare = [&] { Put(Work / "a.txt.vrn", archive), fs::create_directory(Work / "a.txt"); },
       .Arguments = {"-d", "--rm", "a.txt.vrn"},
       .Status = 1,
       .Errors = "vornz: a.txt: is a directory; not overwritten\n",
       .Left = {{"a.txt", "<folder>"}, {"a.txt.vrn", Shown(archive)}}},
      {.Label = "... even where a file of the archive's own name exists",
       .Prepare = [&] { Put(Work / "both.vrn", twoMembers), Put(Work / "both", good); },
       .Arguments = {"-d", "both.vrn"},
       .Status = 0,
       .Errors = "",
       .Left = {{"a.txt", Shown(text)}, {"b.txt", Shown(other)}, {"both", good}, {"both.vrn", Shown(twoMembers)}}},

      // The smaller ones.
      {.Label = "the out-of-memory message gives the member's memory",
       .Prepare = [&] { Put(Work / "a.txt.vrn", largeMemory); },
       .Arguments = {"-t", "a.txt.vrn"},
       .Status = 1,
       .Errors = "vornz: a.txt.vrn: member 1 (a.txt): out of memory for a model of 256 MB\n",
       .Left = {{"a.txt.vrn", Shown(largeMemory)}},
       .Options = tightMemory},
      {.Label = "... and the frame's",
       .Prepare = [&] { Put(Work / "a.txt.vorn", largeMemoryFrame); },
       .Arguments = {"-t", "a.txt.vorn"},
       .Status = 1,
       .Errors = "vornz: a.txt.vorn: out of memory for a model of 256 MB\n",
       .Left = {{"a.txt.vorn", Shown(largeMemoryFrame)}},
       .Options = tightMemory},
      {.Label = "C1 controls in -l are shown as '?'",
       .Prepare = [&] { Put(Work / "c.vrn", controlsArchive); },
       .Arguments = {"-l", "c.vrn"},
       .Status = 0,
       .Errors = "",
       .Left = {{"c.vrn", Shown(controlsArchive)}},
       .Shows = "  a?b?c\xC4\x81.txt\n"},
      {.Label = "--rm on a link removes the link, not the file, and says so",
       .Prepare = [&] { Put(Work / "a.txt", text), fs::create_symlink("a.txt", Work / "link.txt"); },
       .Arguments = {"--rm", "link.txt"},
       .Status = 0,
       .Errors = "vornz: link.txt: a symbolic link: the link is removed, not the file it names\n",
       .Left = {{"a.txt", Shown(text)}, {"link.txt.vorn", AnyFile}}},
      {.Label = "-k after --rm keeps",
       .Prepare = [&] { Put(Work / "a.txt", text); },
       .Arguments = {"--rm", "-k", "a.txt"},
       .Status = 0,
       .Errors = "",
       .Left = {{"a.txt", Shown(text)}, {"a.txt.vorn", Shown(archive)}}},
      {.Label = "--output-dir takes standard input's archive",
       .Prepare = [&] { Put(Work / "a.txt", text); },
       .Arguments = {},
       .Status = 0,
       .Errors = "",
       .Left = {{"a.txt", Shown(text)}, {"out", "<folder>"}, {"out/stdin.vorn", AnyFile}},
       .Shell = "vornz --output-dir out < a.txt"},
      {.Label = "a piped /dev/stdin is standard input",
       .Prepare = [&] { Put(Work / "a.txt", text); },
       .Arguments = {},
       .Status = 0,
       .Errors = "",
       .Left = {{"a.txt", Shown(text)}},
       .Shell = "cat a.txt | vornz /dev/stdin | vornz -d /dev/stdin | cmp - a.txt"},

      // The run's own order and its own files.
      {.Label = "an output that is an input of the run is never replaced, even with -f",
       .Prepare = [&] { Put(Work / "a", text), Put(Work / "a.vorn", good); },
       .Arguments = {"-f", "a", "a.vorn"},
       .Status = 1,
       .Errors = "vornz: a.vorn: is an input of this run; not overwritten\n",
       .Left = {{"a", Shown(text)}, {"a.vorn", good}, {"a.vorn.vorn", AnyFile}}},
      {.Label = "-c on many threads writes the members one after another",
       .Prepare = [&] { for (const auto& [name, bytes] : several) Put(Work / name, bytes); },
       .Arguments = {},
       .Status = 0,
       .Errors = "",
       .Left = {{"all.vrn", Shown(severalArchives)}, {"f1", Shown(several[0].second)},
                {"f2", Shown(several[1].second)}, {"f3", Shown(several[2].second)},
                {"f4", Shown(several[3].second)}},
       .Shell = "vornz -c -T4 f1 f2 f3 f4 > all.vrn"},
      {.Label = "on many threads the first input in order takes a name, however fast the next",
       .Prepare =
           [&] {
             // The inputs are named d1 and d2 in this order, and both would write
             // flat/notes.txt.vorn. The name has to go to d1.
             fs::create_directories(Work / "d1");
             fs::create_directories(Work / "d2");
             Put(Work / "d1/notes.txt", slow);
             // So short that a second thread can be done with it long before the first has
             // finished the large text. If the name went to whoever finishes first, flat would
             // hold the archive of this one.
             Put(Work / "d2/notes.txt", "quick\n");
           },
       .Arguments = {"-T2", "-r", "--output-dir", "flat", "d1", "d2"},
       .Status = 1,
       .Errors = "vornz: flat/notes.txt.vorn: was written earlier in this run; not overwritten\n",
       .Left = {{"d1", "<folder>"}, {"d1/notes.txt", Shown(slow)}, {"d2", "<folder>"}, {"d2/notes.txt", "quick\n"},
                {"flat", "<folder>"}, {"flat/notes.txt.vorn", Shown(slowArchive)}}},
      {.Label = "--rm keeps an input changed while it was read",
       .Prepare = [&] { Put(Work / "n.bin", noise); },
       // An archive is written as it is read, a frame a block at a time:
       // the archive gives the moment to change the input in.
       .Arguments = {"--rm", "-F", "vrn", "n.bin"},
       .Status = 1,
       .Errors = "vornz: n.bin: changed while it was read; not removed\n",
       .Left = {{"n.bin", "changed"}, {"n.bin.vrn", AnyFile}},
       .Alongside =
           [&](int pid) {
             // The 2,097,152 bytes become the seven of "changed", and the time changes too, since
             // WriteFile is used here and not Put. How much had been read by then varies, so the
             // archive is expected only as AnyFile.
             ChangeWhileRunning(pid, Work / "n.bin.vrn", [&] { WriteFile(Work / "n.bin", "changed"); });
           }},
  };
  // A row that fails or is skipped does not stop the rest, so one run of the test shows all the
  // rows that are wrong.
  for (const Situation& situation : situations) Run(situation);
}

// -o /dev/null writes into the device and keeps it, both ways, and --rm
// keeps an input whose data went nowhere. The device is made a mount point
// of this test's own mount namespace first: a rename over it then fails,
// so no fault can replace the system's null device with a file.
TEST_F(VornzSafety, TheNullDeviceIsWrittenIntoAndKept) {
  // The order matters: the bind mount is tried only after PrivateMounts has succeeded, as it would
  // otherwise be made in the mount namespace the whole system uses.
  if (!PrivateMounts() || ::mount("/dev/null", "/dev/null", nullptr, MS_BIND, nullptr) != 0) {
    // Leaves the test before anything is written to the device. Making mounts needs privileges
    // that an ordinary account or container may lack.
    GTEST_SKIP() << "no bind mount can be made here";
  }
  const std::string text = SampleText(3000, 1);
  const std::string archive = ArchiveOf("a.txt", text);
  // Each Left lists the input alone, so an output file or a temporary left in the current folder
  // makes the row fail.
  const std::vector<Situation> situations = {
      {.Label = "compressing into /dev/null",
       .Prepare = [&] { Put(Work / "a.txt", text); },
       .Arguments = {"-o", "/dev/null", "a.txt"},
       .Status = 0,
       .Errors = "",
       .Left = {{"a.txt", Shown(text)}}},
      {.Label = "restoring into /dev/null, with -f",
       .Prepare = [&] { Put(Work / "a.txt.vrn", archive); },
       .Arguments = {"-d", "-f", "-o", "/dev/null", "a.txt.vrn"},
       .Status = 0,
       .Errors = "",
       .Left = {{"a.txt.vrn", Shown(archive)}}},
      {.Label = "--rm keeps an input whose output went into /dev/null",
       .Prepare = [&] { Put(Work / "a.txt", text); },
       .Arguments = {"--rm", "-o", "/dev/null", "a.txt"},
       .Status = 2,
       .Errors = "vornz: a.txt: not removed: its output went into the null device\n",
       .Left = {{"a.txt", Shown(text)}}},
  };
  // The device is looked at after each row and not once at the end, so that the failure names the
  // row that did the damage.
  for (const Situation& situation : situations) {
    Run(situation);
    // The word struct is needed, because stat is also the name of the function called below.
    struct stat device {};
    ASSERT_EQ(::stat("/dev/null", &device), 0);
    // Had the program renamed its finished output over the device, a regular file would be found
    // here in place of a character device.
    EXPECT_TRUE(S_ISCHR(device.st_mode)) << situation.Label;
  }
  ::umount2("/dev/null", MNT_DETACH);
}

}  // namespace
}  // namespace vorn::test
