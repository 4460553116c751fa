// Black-box tests of the Vorn program: command line, archives, restored
// names, times and attributes, deletion, damaged and cut archives. Every
// run has no terminal, so an overwrite question is answered N.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_header.h"
#include "tests/cli/vorn_process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const std::string Banner = "Fast Ostrel compressor for textual data, variant I, Jun  2 2003\n";
const std::string Question = " already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?";

class VornProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = Folder.Path() / "work";
    fs::create_directory(Work);
  }

  ProcessResult Vorn(const std::vector<std::string>& arguments, const fs::path& where = {},
                     const RunOptions& options = {}) {
    ProcessResult result = RunVorn(where.empty() ? Work : where, arguments, options);
    EXPECT_EQ(result.Errors, "") << "Vorn wrote to standard error";
    return result;
  }

  fs::path Subfolder(const std::string& name) {
    fs::create_directories(Work / name);
    return Work / name;
  }

  TemporaryFolder Folder;
  fs::path Work;
};

ArchiveHeader HeaderAt(const std::string& archive, size_t offset = 0) {
  std::array<uint8_t, ArchiveHeaderBytes> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(archive.at(offset + i));
  return UnpackHeader(bytes);
}

void SetModificationTime(const fs::path& path, int64_t seconds) {
  ASSERT_TRUE(SetFileTimes(path, seconds)) << path;
}

// Leaves a Unix socket file at path.
bool BindSocket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) return false;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (socket < 0) return false;
  const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return bound;
}

struct stat StatOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// The sizes a progress line shows: the size read, then the size written.
std::pair<uint64_t, uint64_t> SizesOf(const std::string& progressLine) {
  const size_t colon = progressLine.find(':');
  const size_t arrow = progressLine.find('>');
  return {std::stoull(progressLine.substr(colon + 1, arrow - colon - 1)), std::stoull(progressLine.substr(arrow + 1))};
}

std::string NameOf(const std::string& progressLine) {
  const std::string head = progressLine.substr(0, progressLine.find(':'));
  return head.substr(head.find_first_not_of(' '));
}

// The names of the streams coded in a run, from their final progress lines.
std::vector<std::string> CodedNames(const std::string& output) {
  std::vector<std::string> names;
  for (size_t at = output.find("\r\n"); at != std::string::npos; at = output.find("\r\n", at + 2)) {
    names.push_back(NameOf(output.substr(at - 79, 79)));
  }
  return names;
}

TEST_F(VornProgram, TooFewArgumentsPrintTheBannerAndTheUsage) {
  const std::string usage =
      "Usage: Vorn <e|d> [switches] <FileName[s] | Wildcard[s]>\n"
      "Switches (for encoding only):\n"
      "\t-d     - delete file[s] after processing, default: disabled\n"
      "\t-fName - set output file name to Name\n"
      "\t-mN    - use N MB memory - [1,256], default: 10\n"
      "\t-oN    - set model order to N - [2,16], default: 4\n"
      "\t-rN    - set method of model restoration at memory insufficiency:\n"
      "\t\t-r0 - restart model from scratch (default)\n"
      "\t\t-r1 - cut off model (slow)\n"
      "\t\t-r2 - freeze model (dangerous)\n";
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"e"}, {"d"}, {"x"}}) {
    const ProcessResult run = Vorn(arguments);
    EXPECT_EQ(run.ExitStatus, 255) << arguments.size();
    EXPECT_EQ(run.Output, Banner + usage) << arguments.size();
  }
}

TEST_F(VornProgram, BadCommandsAndSwitchesEndTheRunBeforeAnyFile) {
  WriteFile(Work / "a.txt", "some text");
  struct Case {
    std::vector<std::string> Arguments;
    std::string Message;
  } const cases[] = {
      {{"x", "a.txt"}, "unknown command: x\n"},
      {{"xe", "a.txt"}, "unknown command: xe\n"},
      {{"", "a.txt"}, "unknown command: \n"},
      {{"e", "-q", "a.txt"}, "unknown switch: -q\n"},
      {{"e", "-m5", "-Z9", "a.txt"}, "unknown switch: -Z9\n"},
      {{"d", "-", "a.txt"}, "unknown switch: -\n"},
      // "/q" fits no switch, so it is a file name, and it names nothing.
      {{"e", "/q", "a.txt"}, "Can`t open file /q\n"},
      {{"e", "-d", "--x", "a.txt"}, "unknown switch: --x\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = Vorn(c.Arguments);
    EXPECT_EQ(run.ExitStatus, 255) << c.Message;
    EXPECT_EQ(run.Output, Banner + c.Message);
    EXPECT_EQ(ListFolder(Work), std::vector<std::string>{"a.txt"}) << c.Message;
  }
}

TEST_F(VornProgram, AnyWordStartingWithTheCommandLetterWorks) {
  const std::string text = SampleText(3000);
  WriteFile(Work / "a.txt", text);
  ProcessResult run = Vorn({"Encode", "a.txt"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner);
  EXPECT_EQ(CodedNames(run.Output), std::vector<std::string>{"a.txt"});
  const fs::path out = Subfolder("out");
  run = Vorn({"DECODE", "../a.vrn"}, out);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner);
  EXPECT_EQ(ReadFile(out / "a.txt"), text);
}

TEST_F(VornProgram, SwitchesAreClampedAndWrittenIntoTheHeader) {
  // book1 with default settings is the worked example of the header.
  struct Case {
    std::vector<std::string> Switches;
    uint16_t Info;
    int Method;
  } const cases[] = {
      {{}, 0x8093, 0},           {{"-m0"}, 0x8003, 0},          {{"-m300"}, 0x8FF3, 0},
      {{"-m"}, 0x8003, 0},       {{"-o1"}, 0x8091, 0},          {{"-o99"}, 0x809F, 0},
      {{"-r7"}, 0x8093, 2},      {{"-r-3"}, 0x8093, 0},         {{"/M20"}, 0x8133, 0},
      {{"-m20", "/m5"}, 0x8043, 0}, {{"-m256", "-o16", "-r2"}, 0x8FFF, 2}, {{"-r1", "-o2"}, 0x8091, 1},
  };
  const std::string text = SampleText(5000);
  for (const Case& c : cases) {
    const std::string label = c.Switches.empty() ? "defaults" : c.Switches.front();
    fs::remove_all(Work);
    fs::create_directory(Work);
    WriteFile(Work / "book1", text);
    std::vector<std::string> arguments = {"e"};
    arguments.insert(arguments.end(), c.Switches.begin(), c.Switches.end());
    arguments.push_back("book1");
    ASSERT_EQ(Vorn(arguments).ExitStatus, 0) << label;

    const std::string archive = ReadFile(Work / "book1.vrn");
    const std::string expectedStart = {'\x8F', '\xAF', '\xAC', '\x84', '\x20', '\0', '\0', '\0',
                                       static_cast<char>(c.Info & 0xFF), static_cast<char>(c.Info >> 8),
                                       '\x05', static_cast<char>(c.Method << 6)};
    EXPECT_EQ(archive.substr(0, 12), expectedStart) << label;
    EXPECT_EQ(archive.substr(16, 5), "book1") << label;

    const fs::path out = Subfolder("out");
    ASSERT_EQ(Vorn({"d", "../book1.vrn"}, out).ExitStatus, 0) << label;
    EXPECT_EQ(ReadFile(out / "book1"), text) << label;
  }
}

TEST_F(VornProgram, ThreeMembersComeBackWithNamesTimesAndAttributes) {
  struct File {
    std::string Name;
    std::string Text;
    int64_t Time;
    bool ReadOnly;
  } const files[] = {
      {"alpha.txt", SampleText(7000, 1), 1054561531, false},  // 2003-06-02 13:45:31 UTC
      {"beta", SampleText(100, 2), 1262304001, true},         // 2010-01-01 00:00:01 UTC
      {"gamma.dat", "", 946684799, false},                    // 1999-12-31 23:59:59 UTC
  };
  std::vector<std::string> arguments = {"e", "-farc.vrn"};
  for (const File& f : files) {
    WriteFile(Work / f.Name, f.Text);
    if (f.ReadOnly) fs::permissions(Work / f.Name, fs::perms::owner_write | fs::perms::group_write |
                                                       fs::perms::others_write, fs::perm_options::remove);
    SetModificationTime(Work / f.Name, f.Time);
    arguments.push_back(f.Name);
  }
  ProcessResult run = Vorn(arguments);
  ASSERT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner);
  EXPECT_EQ(CodedNames(run.Output), (std::vector<std::string>{"alpha.txt", "beta", "gamma.dat"}));

  const std::string archive = ReadFile(Work / "arc.vrn");
  const ArchiveHeader first = HeaderAt(archive);
  EXPECT_EQ(first.Attributes, 0x20u);
  EXPECT_EQ(first.Time, 0x6DAF);
  EXPECT_EQ(first.Date, 0x2EC2);

  const fs::path out = Subfolder("out");
  run = Vorn({"d", "../arc.vrn"}, out);
  ASSERT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner);
  EXPECT_EQ(CodedNames(run.Output), (std::vector<std::string>{"alpha.txt", "beta", "gamma.dat"}));
  EXPECT_EQ(ListFolder(out), (std::vector<std::string>{"alpha.txt", "beta", "gamma.dat"}));
  for (const File& f : files) {
    EXPECT_EQ(ReadFile(out / f.Name), f.Text) << f.Name;
    const struct stat info = StatOf(out / f.Name);
    EXPECT_EQ(info.st_mtim.tv_sec, f.Time - f.Time % 2) << f.Name;
    EXPECT_EQ(info.st_mode & 0222, f.ReadOnly ? 0u : static_cast<unsigned>(S_IWUSR)) << f.Name;
  }
}

TEST_F(VornProgram, TimesOutsideTheDosRangeAreClampedToItsEnds) {
  struct Case {
    int64_t Time;
    uint16_t DosTime, DosDate;
    int64_t Restored;
  } const cases[] = {
      {157766400, 0x0000, 0x0021, 315532800},     // 1975 -> 1980-01-01 00:00:00
      {7258118400, 0xBF7D, 0xFF9F, 4354819198},   // 2200 -> 2107-12-31 23:59:58
  };
  for (const Case& c : cases) {
    fs::remove_all(Work);
    fs::create_directory(Work);
    WriteFile(Work / "t", "x");
    SetModificationTime(Work / "t", c.Time);
    ASSERT_EQ(Vorn({"e", "t"}).ExitStatus, 0);
    const ArchiveHeader header = HeaderAt(ReadFile(Work / "t.vrn"));
    EXPECT_EQ(header.Time, c.DosTime) << c.Time;
    EXPECT_EQ(header.Date, c.DosDate) << c.Time;
    const fs::path out = Subfolder("out");
    ASSERT_EQ(Vorn({"d", "../t.vrn"}, out).ExitStatus, 0);
    EXPECT_EQ(StatOf(out / "t").st_mtim.tv_sec, c.Restored) << c.Time;
  }
}

TEST_F(VornProgram, DashFAppendsBehindTheMembersOfEarlierRuns) {
  const std::string one = SampleText(4000, 1), two = SampleText(9000, 2), three = SampleText(50, 3);
  WriteFile(Work / "one.txt", one);
  WriteFile(Work / "two.txt", two);
  WriteFile(Work / "three.txt", three);
  ASSERT_EQ(Vorn({"e", "-farc", "one.txt"}).ExitStatus, 0);
  const std::string firstRun = ReadFile(Work / "arc");
  const ProcessResult second = Vorn({"e", "-farc", "two.txt", "three.txt"});
  ASSERT_EQ(second.ExitStatus, 0);
  const std::string archive = ReadFile(Work / "arc");
  EXPECT_EQ(archive.substr(0, firstRun.size()), firstRun);

  // Each member's compressed size counts from its own start, so the two
  // streams of the second run fill exactly what it appended.
  const std::vector<std::string> lines = ProgressLines(second.Output);
  ASSERT_GE(lines.size(), 2u);
  uint64_t streams = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool lastOfStream = i + 1 == lines.size() || NameOf(lines[i + 1]) != NameOf(lines[i]);
    if (lastOfStream) streams += SizesOf(lines[i]).second;
  }
  EXPECT_EQ(streams + 2 * 16 + 7 + 9, archive.size() - firstRun.size());

  const fs::path out = Subfolder("out");
  const ProcessResult restore = Vorn({"d", "../arc"}, out);
  ASSERT_EQ(restore.ExitStatus, 0);
  EXPECT_EQ(CodedNames(restore.Output), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
  EXPECT_EQ(ReadFile(out / "one.txt"), one);
  EXPECT_EQ(ReadFile(out / "two.txt"), two);
  EXPECT_EQ(ReadFile(out / "three.txt"), three);
}

TEST_F(VornProgram, DashFRefusesAnExistingFileThatIsNoArchive) {
  WriteFile(Work / "a.txt", "text");
  ASSERT_EQ(Vorn({"e", "a.txt"}).ExitStatus, 0);
  std::string damagedOrder = ReadFile(Work / "a.vrn");
  damagedOrder[8] = static_cast<char>(damagedOrder[8] & 0xF0);
  struct Case {
    std::string Label;
    std::string Bytes;
  } const cases[] = {
      {"ten bytes", "0123456789"},
      {"empty", ""},
      {"sixteen bytes of text", "not an archive!!"},
  };
  for (const Case& c : cases) {
    WriteFile(Work / "junk", c.Bytes);
    for (const char* command : {"e", "d"}) {
      const ProcessResult run = Vorn({command, "-fjunk", "a.txt"});
      EXPECT_EQ(run.ExitStatus, 255) << c.Label;
      EXPECT_EQ(run.Output, Banner + "Can`t open file junk\n") << c.Label;
      EXPECT_EQ(ReadFile(Work / "junk"), c.Bytes) << c.Label;
    }
  }
  // A later -f replaces the earlier one, and each is tested when met.
  ProcessResult run = Vorn({"e", "-fjunk", "-fnew.vrn", "a.txt"});
  EXPECT_EQ(run.Output, Banner + "Can`t open file junk\n");

  // Only the signature and the variant are looked at: a first member with
  // an order field of 0 still makes an archive that is appended to.
  WriteFile(Work / "junk", damagedOrder);
  run = Vorn({"e", "-fjunk", "a.txt"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFile(Work / "junk").size(), 2 * damagedOrder.size());
}

TEST_F(VornProgram, DashFWithoutANameIsNamedAfterTheFolder) {
  const fs::path texts = Subfolder("old.texts");
  WriteFile(texts / "a.txt", SampleText(500, 1));
  WriteFile(texts / "b.txt", SampleText(600, 2));
  ASSERT_EQ(Vorn({"e", "-f", "a.txt", "b.txt"}, texts).ExitStatus, 0);
  EXPECT_EQ(ListFolder(texts), (std::vector<std::string>{"a.txt", "b.txt", "old.vrn"}));
  const fs::path out = Subfolder("out");
  ASSERT_EQ(Vorn({"d", "../old.texts/old.vrn"}, out).ExitStatus, 0);
  EXPECT_EQ(ListFolder(out), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(VornProgram, EachFileGetsItsOwnArchiveAndPatternsSkipFolders) {
  WriteFile(Work / "b.txt", SampleText(300, 2));
  WriteFile(Work / "a.txt", SampleText(200, 1));
  WriteFile(Work / "c.md", "not matched");
  fs::create_directory(Work / "d.txt");
  // Neither is a pattern's match: a socket cannot be opened, and a pipe
  // would wait for a writer for ever (it comes last, so that a search that
  // took them would fail on the socket first rather than hang).
  ASSERT_TRUE(BindSocket(Work / "e.txt"));
  ASSERT_EQ(::mkfifo((Work / "f.txt").c_str(), 0644), 0);
  ProcessResult run = Vorn({"e", "*.txt", "nothing*"});
  ASSERT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner);
  EXPECT_EQ(CodedNames(run.Output), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(ListFolder(Work),
            (std::vector<std::string>{"a.txt", "a.vrn", "b.txt", "b.vrn", "c.md", "d.txt", "e.txt", "f.txt"}));
  for (const char* archive : {"a.vrn", "b.vrn"}) {
    const fs::path out = Subfolder(std::string("out-") + archive);
    run = Vorn({"d", std::string("../") + archive}, out);
    EXPECT_EQ(CodedNames(run.Output).size(), 1u) << archive;
  }

  // A name that exists is taken as it is, even when it would be a pattern.
  WriteFile(Work / "[x].txt", "bracketed");
  WriteFile(Work / "x.txt", "plain");
  run = Vorn({"e", "[x].txt"});
  EXPECT_EQ(CodedNames(run.Output), std::vector<std::string>{"[x].txt"});
  EXPECT_FALSE(fs::exists(Work / "x.vrn"));

  // Only folders, or nothing at all, match: an empty list is a completed run.
  for (const char* pattern : {"d.*", "*.none"}) {
    run = Vorn({"e", pattern});
    EXPECT_EQ(run.ExitStatus, 0) << pattern;
    EXPECT_EQ(run.Output, Banner) << pattern;
  }
}

// The second file's archive would replace the first one's: it is passed
// over without a question.
TEST_F(VornProgram, TwoFilesForOneArchiveNameKeepTheFirstArchive) {
  WriteFile(Work / "a.txt", SampleText(400, 1));
  WriteFile(Work / "a.doc", SampleText(400, 2));
  const ProcessResult run = Vorn({"e", "a.txt", "a.doc"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner + "a.doc: a.vrn was written earlier in this run, skipped\n");
  const fs::path out = Subfolder("out");
  ASSERT_EQ(Vorn({"d", "../a.vrn"}, out).ExitStatus, 0);
  EXPECT_EQ(ListFolder(out), std::vector<std::string>{"a.txt"});
}

TEST_F(VornProgram, DeleteAfterEncodingOnlyOnceTheArchiveIsComplete) {
  const std::string text = SampleText(2000);
  WriteFile(Work / "readme", text);
  ASSERT_EQ(Vorn({"e", "-d", "readme"}).ExitStatus, 0);
  EXPECT_EQ(ListFolder(Work), std::vector<std::string>{"readme.vrn"});
  ASSERT_EQ(Vorn({"d", "readme.vrn"}).ExitStatus, 0);
  EXPECT_EQ(ReadFile(Work / "readme"), text);

  // The question for readme.vrn is declined: both files stay as they were.
  const std::string archive = ReadFile(Work / "readme.vrn");
  const ProcessResult run = Vorn({"e", "-d", "readme"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Output, Banner + "readme.vrn" + Question + "\n");
  EXPECT_EQ(ReadFile(Work / "readme"), text);
  EXPECT_EQ(ReadFile(Work / "readme.vrn"), archive);
}

TEST_F(VornProgram, DeleteAfterDecodingOnlyOnceEveryMemberIsOut) {
  for (const char* name : {"alpha", "beta", "gamma"}) WriteFile(Work / name, SampleText(900, name[0]));
  ASSERT_EQ(Vorn({"e", "-farc.vrn", "alpha", "beta", "gamma"}).ExitStatus, 0);
  const fs::path all = Subfolder("all");
  fs::copy_file(Work / "arc.vrn", all / "arc.vrn");
  ASSERT_EQ(Vorn({"d", "-d", "arc.vrn"}, all).ExitStatus, 0);
  EXPECT_EQ(ListFolder(all), (std::vector<std::string>{"alpha", "beta", "gamma"}));

  // Declining the second member stops the archive, which then stays.
  const fs::path part = Subfolder("part");
  fs::copy_file(Work / "arc.vrn", part / "arc.vrn");
  WriteFile(part / "beta", "older beta");
  const ProcessResult run = Vorn({"d", "-d", "arc.vrn"}, part);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner + "beta" + Question + "\n");
  EXPECT_EQ(ListFolder(part), (std::vector<std::string>{"alpha", "arc.vrn", "beta"}));
  EXPECT_EQ(ReadFile(part / "beta"), "older beta");
}

// A one-member archive split into its parts, for building altered members.
struct Member {
  std::string Header, Name, Stream;
  std::string Join() const { return Header + Name + Stream; }
};

class VornArchives : public VornProgram {
 protected:
  Member MemberOf(const std::string& name, const std::string& text) {
    WriteFile(Work / name, text);
    EXPECT_EQ(Vorn({"e", name}).ExitStatus, 0);
    const std::string archive = ReadFile(Work / ReplaceExtensionForTest(name));
    fs::remove(Work / name);
    fs::remove(Work / ReplaceExtensionForTest(name));
    return {archive.substr(0, 16), archive.substr(16, name.size()), archive.substr(16 + name.size())};
  }
  static std::string ReplaceExtensionForTest(const std::string& name) {
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".vrn";
  }
  static void SetNameField(Member& member, uint16_t field) {
    member.Header[10] = static_cast<char>(field & 0xFF);
    member.Header[11] = static_cast<char>(field >> 8);
  }
};

TEST_F(VornArchives, NameLengthFieldZeroReadsOneByteAndAbove259ReadsTheLimit) {
  const std::string text = SampleText(800);
  Member zero = MemberOf("x", text);
  SetNameField(zero, 0);
  WriteFile(Folder.Path() / "zero.vrn", zero.Join());
  ASSERT_EQ(Vorn({"d", "../zero.vrn"}).ExitStatus, 0);
  EXPECT_EQ(ReadFile(Work / "x"), text);
  fs::remove(Work / "x");

  // 300 in the field: 259 bytes are the name (more than Linux allows in a
  // name, so the file cannot be created) and the stream starts after them.
  Member long_ = MemberOf("x", text);
  SetNameField(long_, 300);
  long_.Name = std::string(259, 'n');
  WriteFile(Folder.Path() / "long.vrn", long_.Join());
  const ProcessResult run = Vorn({"d", "../long.vrn"});
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(run.Output, Banner + "Can`t open file " + std::string(259, 'n') + "\n");
  EXPECT_TRUE(ListFolder(Work).empty());
}

TEST_F(VornArchives, CutArchivesFailAtTheRightPlaceAndLeaveNoPartialFile) {
  const Member member = MemberOf("text.txt", SampleText(20000));
  const std::string archive = member.Join();
  const std::string damaged =
      "../cut.vrn: member text.txt is damaged: no member header follows it\n"
      "The archive may have been made with another model file, or with one, or without: "
      "Vorn uses the !Vorn.mdl of the current directory\n";
  struct Case {
    std::string Label;
    std::string Bytes;
    int Status;
    std::string Message;
    std::vector<std::string> Created;
  } const cases[] = {
      {"empty file", "", 255, "Can`t open file ../cut.vrn\n", {}},
      {"15 bytes", archive.substr(0, 15), 255, "Can`t open file ../cut.vrn\n", {}},
      {"header without name", archive.substr(0, 16), 255, "read/write error for files ../cut.vrn/\n", {}},
      {"half a name", archive.substr(0, 20), 255, "read/write error for files ../cut.vrn/text\n", {}},
      {"name without stream", archive.substr(0, 24), 255, "read/write error for files ../cut.vrn/text.txt\n", {}},
      {"half the stream", archive.substr(0, 24 + member.Stream.size() / 2), 255,
       "read/write error for files ../cut.vrn/text.txt\n", {}},
      {"last byte missing", archive.substr(0, archive.size() - 1), 255,
       "read/write error for files ../cut.vrn/text.txt\n", {}},
      {"cut 1 byte into the next header", archive + archive.substr(0, 1), 255,
       "../cut.vrn is cut short inside a member header\n", {"text.txt"}},
      {"cut 15 bytes into the next header", archive + archive.substr(0, 15), 255,
       "../cut.vrn is cut short inside a member header\n", {"text.txt"}},
      {"15 stray bytes behind", archive + std::string(15, 'z'), 255, damaged, {}},
      {"16 stray bytes behind", archive + std::string(16, 'z'), 255, damaged, {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(Work);
    fs::create_directory(Work);
    WriteFile(Folder.Path() / "cut.vrn", c.Bytes);
    const ProcessResult run = Vorn({"d", "../cut.vrn"});
    EXPECT_EQ(run.ExitStatus, c.Status) << c.Label;
    EXPECT_EQ(WithoutProgress(run.Output), Banner + c.Message) << c.Label;
    EXPECT_EQ(ListFolder(Work), c.Created) << c.Label;
  }
}

// A name that is no plain file name, and a damaged header, are refused
// before the name is used as a path: nothing is created, inside the folder
// or outside it, and nothing removed. Either way -d keeps the archive.
TEST_F(VornArchives, UnsafeNamesAndDamagedHeadersCreateNothing) {
  const Member good = MemberOf("zzzz", SampleText(1000));
  auto renamed = [&](const std::string& name) {
    Member m = good;
    m.Name = name;
    SetNameField(m, static_cast<uint16_t>(name.size()));
    return m.Join();
  };
  auto patched = [&](size_t offset, char value) {
    Member m = good;
    m.Header[offset] = value;
    return m.Join();
  };
  struct Case {
    std::string Label;
    std::string Archive;
    std::string Message;
  } const cases[] = {
      {"parent folder", renamed("../x"), "Can`t open file ../x\n"},
      {"slash", renamed("a/bc"), "Can`t open file a/bc\n"},
      {"absolute", renamed("/tmp"), "Can`t open file /tmp\n"},
      {"backslash", renamed("a\\bc"), "Can`t open file a\\bc\n"},
      {"zero byte", renamed(std::string("ab\0c", 4)), "Can`t open file ab\n"},
      {"leading zero byte", renamed(std::string("\0zzz", 4)), "Can`t open file \n"},
      {"dot", renamed("."), "Can`t open file .\n"},
      {"dot dot", renamed(".."), "Can`t open file ..\n"},
      {"signature", patched(0, '\x8E'), "Can`t open file zzzz\n"},
      {"variant", patched(9, '\x70'), "Can`t open file zzzz\n"},
      {"order field 0", patched(8, '\x90'), "Can`t open file zzzz\n"},
      {"method 3", patched(11, '\xC0'), "Can`t open file zzzz\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(Folder.Path() / "x");
    fs::remove_all(Work);
    fs::create_directory(Work);
    WriteFile(Work / "ab", "keep me");
    WriteFile(Work / "arc.vrn", c.Archive);
    const ProcessResult run = Vorn({"d", "-d", "arc.vrn"});
    EXPECT_EQ(run.ExitStatus, 255) << c.Label;
    EXPECT_EQ(run.Output, Banner + c.Message) << c.Label;
    EXPECT_EQ(ListFolder(Work), (std::vector<std::string>{"ab", "arc.vrn"})) << c.Label;
    EXPECT_EQ(ReadFile(Work / "ab"), "keep me") << c.Label;
    EXPECT_FALSE(fs::exists(Folder.Path() / "x")) << c.Label;
  }
}

// A file size limit makes writes fail as a full disk would: in the middle
// of a stream, or (for a small file that fits in the buffers) only when the
// last bytes are flushed at the end. Either way -d keeps the input. The
// limit is above what the program prints, since it holds for its output too.
TEST_F(VornProgram, WriteErrorsFailTheRunAndKeepTheInput) {
  struct Case {
    std::string Label;
    size_t TextBytes;
    long long Limit;
  } const cases[] = {
      {"fails inside the stream", 300000, 4096},
      {"fails only at the final flush", 20000, 1024},
  };
  for (const Case& c : cases) {
    fs::remove_all(Work);
    fs::create_directory(Work);
    const std::string text = SampleText(c.TextBytes);
    WriteFile(Work / "big.txt", text);
    RunOptions smallDisk;
    smallDisk.FileSizeLimit = c.Limit;
    ProcessResult run = Vorn({"e", "-d", "big.txt"}, Work, smallDisk);
    EXPECT_EQ(run.ExitStatus, 255) << c.Label;
    EXPECT_EQ(WithoutProgress(run.Output), Banner + "read/write error for files big.txt/big.vrn\nFile too large\n")
        << c.Label;
    EXPECT_EQ(ReadFile(Work / "big.txt"), text) << c.Label;

    fs::remove(Work / "big.vrn");
    ASSERT_EQ(Vorn({"e", "-d", "big.txt"}).ExitStatus, 0) << c.Label;
    run = Vorn({"d", "-d", "big.vrn"}, Work, smallDisk);
    EXPECT_EQ(run.ExitStatus, 255) << c.Label;
    EXPECT_EQ(WithoutProgress(run.Output), Banner + "read/write error for files big.vrn/big.txt\nFile too large\n")
        << c.Label;
    EXPECT_TRUE(fs::exists(Work / "big.vrn")) << c.Label;
  }
}

// A signal that ends the run (Ctrl-C, kill, a closed terminal) in the middle
// of a member takes that member back: an archive appended to gets exactly
// its earlier bytes again, so what is appended later stays reachable; a new
// archive goes; a file half restored is removed. The process still ends by
// the signal, and -d keeps the input.
TEST_F(VornProgram, AnInterruptedRunTakesBackWhatItHadNotFinished) {
  const std::string small = SampleText(2000), noise = NoiseBytes(2 << 20);
  WriteFile(Work / "s.txt", small);
  ASSERT_EQ(Vorn({"e", "-farc.vrn", "s.txt"}).ExitStatus, 0);
  const std::string earlier = ReadFile(Work / "arc.vrn");
  WriteFile(Work / "n.bin", noise);
  // The archive grows by whole buffers once the member's stream is under way.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const ProcessResult run = RunVornAndSignal(
        Work, {"e", "-d", "-farc.vrn", "n.bin"}, [&] { return SizeOrZero(Work / "arc.vrn") > earlier.size(); },
        signal);
    EXPECT_EQ(run.ExitStatus, 1000 + signal);
    // (Compared whole, not printed: the bytes would fill the screen.)
    EXPECT_TRUE(ReadFile(Work / "arc.vrn") == earlier) << SizeOrZero(Work / "arc.vrn") << " bytes, not " << earlier.size();
    EXPECT_TRUE(ReadFile(Work / "n.bin") == noise);
  }
  ProcessResult run =
      RunVornAndSignal(Work, {"e", "n.bin"}, [&] { return SizeOrZero(Work / "n.vrn") > 0; }, SIGINT);
  EXPECT_EQ(run.ExitStatus, 1000 + SIGINT);
  EXPECT_FALSE(fs::exists(Work / "n.vrn"));

  ASSERT_EQ(Vorn({"e", "-farc.vrn", "n.bin"}).ExitStatus, 0);
  const std::string both = ReadFile(Work / "arc.vrn");
  const fs::path out = Subfolder("out");
  run = RunVornAndSignal(out, {"d", "-d", "../arc.vrn"}, [&] { return SizeOrZero(out / "n.bin") > 0; }, SIGINT);
  EXPECT_EQ(run.ExitStatus, 1000 + SIGINT);
  EXPECT_EQ(ListFolder(out), std::vector<std::string>{"s.txt"});
  EXPECT_EQ(ReadFile(out / "s.txt"), small);
  EXPECT_TRUE(ReadFile(Work / "arc.vrn") == both);
}

// The model block is asked for before the archive is touched, so a refused
// block leaves no member header without its stream: a new archive is not
// created and an existing one keeps its bytes. When restoring it is asked
// for before the output is created (or an old file of its name removed).
TEST_F(VornProgram, AModelBlockThatCannotBeHadEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
#endif
  WriteFile(Work / "a.txt", SampleText(2000));
  ASSERT_EQ(Vorn({"e", "-m256", "-farc.vrn", "a.txt"}).ExitStatus, 0);
  const std::string archive = ReadFile(Work / "arc.vrn");
  RunOptions smallMemory;
  smallMemory.AddressSpaceLimit = 128ll << 20;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"e", "-m256", "a.txt"}, {"e", "-m256", "-farc.vrn", "a.txt"}}) {
    const ProcessResult run = Vorn(arguments, Work, smallMemory);
    EXPECT_EQ(run.ExitStatus, 255) << arguments.size();
    EXPECT_EQ(run.Output, Banner + "Out of memory!\n") << arguments.size();
    EXPECT_EQ(ListFolder(Work), (std::vector<std::string>{"a.txt", "arc.vrn"})) << arguments.size();
    EXPECT_EQ(ReadFile(Work / "arc.vrn"), archive) << arguments.size();
  }

  const fs::path out = Subfolder("out");
  const ProcessResult run = Vorn({"d", "-d", "../arc.vrn"}, out, smallMemory);
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(run.Output, Banner + "Out of memory!\n");
  EXPECT_TRUE(ListFolder(out).empty());
  EXPECT_TRUE(fs::exists(Work / "arc.vrn"));
}

TEST_F(VornProgram, FilesAreOpenedWhereTheSearchFoundThem) {
  const fs::path texts = Subfolder("texts");
  const std::string inner = SampleText(1500, 1), outer = SampleText(1500, 2);
  WriteFile(texts / "a.txt", inner);
  WriteFile(Work / "a.txt", outer);
  ASSERT_EQ(Vorn({"e", "-d", "texts/a.txt"}).ExitStatus, 0);
  EXPECT_FALSE(fs::exists(texts / "a.txt"));
  EXPECT_EQ(ReadFile(Work / "a.txt"), outer);
  const std::string archive = ReadFile(Work / "a.vrn");
  EXPECT_EQ(archive.substr(16, 5), "a.txt");

  // An archive found elsewhere restores into the current folder, and -d
  // removes it where it was found.
  fs::rename(Work / "a.vrn", texts / "a.vrn");
  fs::remove(Work / "a.txt");
  ASSERT_EQ(Vorn({"d", "-d", "texts/*.vrn"}).ExitStatus, 0);
  EXPECT_EQ(ReadFile(Work / "a.txt"), inner);
  EXPECT_TRUE(ListFolder(texts).empty());
}

TEST_F(VornProgram, AbsolutePathsAreFilesAndDoubleDashEndsTheSwitches) {
  const fs::path texts = Subfolder("texts");
  WriteFile(texts / "abs.txt", SampleText(700, 1));
  WriteFile(Work / "-m5", SampleText(700, 2));
  WriteFile(Work / "plain", SampleText(700, 3));
  ProcessResult run = Vorn({"e", "/m20", (texts / "abs.txt").string(), "-m5"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner);
  EXPECT_EQ(MemoryOf(HeaderAt(ReadFile(Work / "abs.vrn"))), 20);
  EXPECT_EQ(MemoryOf(HeaderAt(ReadFile(Work / "-m5.vrn"))), 20);

  run = Vorn({"e", "--", "-m5", "plain"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(MemoryOf(HeaderAt(ReadFile(Work / "plain.vrn"))), 10);

  // "/tmp" (or wherever the test folder lives) names a folder: it is a
  // file argument, and folders are passed over.
  const fs::path top = fs::path("/") / *fs::relative(Folder.Path(), "/").begin();
  run = Vorn({"e", top.string()});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Output, Banner);
}

TEST_F(VornProgram, AnArchiveIsNeverItsOwnSource) {
  WriteFile(Work / "a.txt", SampleText(900));
  ASSERT_EQ(Vorn({"e", "-farc.vrn", "a.txt"}).ExitStatus, 0);
  const std::string archive = ReadFile(Work / "arc.vrn");
  ProcessResult run = Vorn({"e", "-farc.vrn", "*"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(WithoutProgress(run.Output), Banner + "arc.vrn is the archive itself, skipped\n");
  EXPECT_EQ(ReadFile(Work / "arc.vrn").size(), 2 * archive.size());

  run = Vorn({"e", "-d", "arc.vrn"});
  EXPECT_EQ(run.Output, Banner + "arc.vrn is the archive itself, skipped\n");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_TRUE(fs::exists(Work / "arc.vrn"));
}

// Both ways, and the archive is not touched: a member header without its
// stream would damage an archive that is appended to.
TEST_F(VornProgram, AnUnusableModelFileEndsTheRun) {
  WriteFile(Work / "a.txt", SampleText(900));
  WriteFile(Work / "b.txt", SampleText(700));
  ASSERT_EQ(Vorn({"e", "a.txt"}).ExitStatus, 0);
  ASSERT_EQ(Vorn({"e", "-farc.vrn", "a.txt"}).ExitStatus, 0);
  const std::string archive = ReadFile(Work / "arc.vrn");
  fs::rename(Work / "a.txt", Work / "a.keep");
  WriteFile(Work / "!Vorn.mdl", std::string("\x02\x05\x01\x02", 4));
  const std::string refused = Banner + "Can`t use model file !Vorn.mdl\n";

  ProcessResult run = Vorn({"e", "b.txt"});
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(WithoutProgress(run.Output), refused);
  EXPECT_FALSE(fs::exists(Work / "b.vrn"));
  run = Vorn({"e", "-d", "-farc.vrn", "b.txt"});
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(WithoutProgress(run.Output), refused);
  EXPECT_EQ(ReadFile(Work / "arc.vrn"), archive);
  EXPECT_TRUE(fs::exists(Work / "b.txt"));

  run = Vorn({"d", "-d", "a.vrn"});
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(WithoutProgress(run.Output), refused);
  EXPECT_TRUE(fs::exists(Work / "a.vrn"));
}

}  // namespace
}  // namespace vorn::test
