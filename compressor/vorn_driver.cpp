// The run driver of Vorn. The file list is complete before the first file
// is touched, so archives written by this run are never picked up by its
// own patterns. Each file is opened at the path where the search found it;
// archives without -f and restored files go to the current directory.
#include "compressor/vorn_driver.h"

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compressor/archive_header.h"
#include "compressor/overwrite_prompt.h"
#include "compressor/progress_line.h"
#include "compressor/run_settings.h"
#include "compressor/stream_model_file.h"
#include "model/stream_coder.h"
#include "platform/console_key.h"
#include "platform/dos_date_time.h"
#include "platform/file_system.h"
#include "platform/interruption.h"
#include "platform/steady_clock.h"

namespace vorn {

namespace {

constexpr int Failure = -1;

constexpr const char* UsageText =
    "Usage: Vorn <e|d> [switches] <FileName[s] | Wildcard[s]>\n"
    "Switches (for encoding only):\n"
    "\t-d     - delete file[s] after processing, default: disabled\n"
    "\t-fName - set output file name to Name\n"
    "\t-mN    - use N MB memory - [1,256], default: %d\n"
    "\t-oN    - set model order to N - [2,%d], default: %d\n"
    "\t-rN    - set method of model restoration at memory insufficiency:\n"
    "\t\t-r0 - restart model from scratch (default)\n"
    "\t\t-r1 - cut off model (slow)\n"
    "\t\t-r2 - freeze model (dangerous)\n";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle OpenFile(const std::string& path, const char* mode) { return FileHandle(std::fopen(path.c_str(), mode)); }

// A written file's last bytes may fail only when it is closed (a full disk
// on a network file system, say), so the result of fclose counts.
[[nodiscard]] bool CloseFile(FileHandle& file) {
  std::FILE* raw = file.release();
  return raw == nullptr || std::fclose(raw) == 0;
}

char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A member name decides where a file is created, and it comes from the
// archive: only a plain name in the current directory is taken. A zero
// byte inside would cut the name short of what the header promised.
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// An existing -f file must begin with a member header. One that exists but
// cannot be read is refused as well, so it is never appended to blindly.
bool IsAcceptableArchive(const std::string& name) {
  FileHandle file = OpenFile(name, "rb");
  if (!file) return !PathExists(name);
  std::array<uint8_t, ArchiveHeaderBytes> bytes{};
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
  return IsArchiveStart(UnpackHeader(bytes));
}

// An archive must end on a whole member: restoring stops at a damaged one,
// so every member appended after it could never be reached. A member that
// was not finished is taken off again, and an archive that held nothing
// before it goes altogether. The archive must be closed by now, so that no
// buffered bytes land behind the cut.
void TakeBackMember(const std::string& archiveName, uint64_t archiveEnd) {
  DropGuard();
  (void)(archiveEnd == 0 ? RemoveFile(archiveName) : TruncateFile(archiveName, archiveEnd));
}

// What the progress line needs to know of the stream being coded.
struct ProgressState {
  bool Encoding = true;
  std::string ShownName;
  uint64_t StreamStartPosition = 0;
  uint64_t StreamStartTime = 0;
  bool LineShown = false;
};

void PrintProgress(void* context, uint64_t plainOffset, uint64_t archiveOffset, uint32_t usedBytes) {
  auto& state = *static_cast<ProgressState*>(context);
  const ProgressFigures figures = ComputeProgress(plainOffset, archiveOffset - state.StreamStartPosition, usedBytes,
                                                  SteadyMilliseconds() - state.StreamStartTime);
  std::fputs(FormatProgressLine(state.ShownName, state.Encoding, figures).c_str(), stdout);
  std::fflush(stdout);
  state.LineShown = true;
}

enum class Outcome {
  Completed,  // processed to its normal end: -d may remove the input
  Skipped,    // declined or passed over: the input stays
  Failed,     // the message is printed; the run ends with -1
};

class VornRun {
 public:
  int Run(int argc, const char* const* argv);

 private:
  bool ReadSwitches(int argc, const char* const* argv, int& next);
  Outcome EncodeFile(const FoundFile& entry);
  Outcome DecodeArchive(const FoundFile& entry);
  Outcome ReserveModelBlock(int megabytes);
  Outcome ReportModelFile(bool inStream);
  Outcome TakeModelFile(int order, int megabytes);
  std::optional<Outcome> AskBeforeReplacing(const std::string& name);
  void StartStream(std::string_view shownName, uint64_t position);

  bool Encoding = true;
  RunSettings Settings;
  OverwritePrompt Prompt{false, &ReadConsoleKey, stdout};
  std::unique_ptr<Model> Coder;
  ProgressState Progress;
  ProgressSink Sink{&PrintProgress, &Progress};
  // The model file as read for the stream being coded, and whether the
  // run has said that it passes the file over.
  StreamModelFile StreamModel;
  bool PassedOverNoted = false;
};

int VornRun::Run(int argc, const char* const* argv) {
  std::printf("Fast Ostrel compressor for textual data, variant %c, Jun  2 2003\n", VariantLetter);
  if (argc < 3) {
    std::printf(UsageText, DefaultMemoryMb, HighestSwitchOrder, DefaultModelOrder);
    return Failure;
  }
  const char command = UpperCase(argv[1][0]);
  if (command != 'E' && command != 'D') {
    std::printf("unknown command: %s\n", argv[1]);
    return Failure;
  }
  Encoding = command == 'E';
  Progress.Encoding = Encoding;

  int next = 2;
  if (!ReadSwitches(argc, argv, next)) return Failure;

  std::vector<FoundFile> files;
  for (; next < argc; ++next) {
    for (FoundFile& found : FindFiles(argv[next])) {
      if ((found.Attributes & FileDirectory) == 0) files.push_back(std::move(found));
    }
  }
  if (files.empty()) return 0;

  WatchForInterruption();
  Coder = std::make_unique<Model>();
  for (FoundFile& entry : files) {
    const std::optional<FileIdentity> input = IdentifyFile(entry.Path);
    const Outcome outcome = Encoding ? EncodeFile(entry) : DecodeArchive(entry);
    if (outcome == Outcome::Failed) return Failure;
    // The path is removed only while it still names the file that was
    // processed; a restored member may have taken the archive's name.
    if (outcome == Outcome::Completed && Settings.DeleteInputs && input && IdentifyFile(entry.Path) == input) {
      (void)RemoveFile(entry.Path);
    }
    entry = FoundFile{};
  }
  Coder->Memory.ReleaseBlock();
  return 0;
}

// Switches run from the second argument to the first one that is not a
// switch, or to "--". Each -f is tested when it is met.
bool VornRun::ReadSwitches(int argc, const char* const* argv, int& next) {
  std::optional<std::string> directoryName;
  for (; next < argc; ++next) {
    const std::string_view argument = argv[next];
    if (argument == "--") {
      ++next;
      break;
    }
    const bool namesExistingPath = !argument.empty() && argument[0] == '/' && PathExists(argv[next]);
    if (!IsSwitchArgument(argument, namesExistingPath)) break;
    if (!directoryName && argument.size() == 2) directoryName = CurrentDirectoryName();
    switch (ApplySwitch(argument, directoryName.value_or(""), Settings)) {
      case SwitchResult::Applied:
        break;
      case SwitchResult::ArchiveNameSet:
        if (!IsAcceptableArchive(Settings.ArchiveName)) {
          std::printf("Can`t open file %s\n", Settings.ArchiveName.c_str());
          return false;
        }
        break;
      case SwitchResult::Unknown:
        std::printf("unknown switch: %s\n", argv[next]);
        return false;
    }
  }
  return true;
}

Outcome VornRun::ReserveModelBlock(int megabytes) {
  if (Coder->Memory.ReserveBlock(static_cast<uint32_t>(megabytes))) return Outcome::Completed;
  std::printf("Out of memory!\n");
  return Outcome::Failed;
}

// Between streams the message starts a line of its own; within one, the
// progress line it interrupts is ended first.
Outcome VornRun::ReportModelFile(bool inStream) {
  if (inStream && Progress.LineShown) std::printf("\n");
  std::printf("Can`t use model file %s\n", ModelFileName);
  return Outcome::Failed;
}

// Reads "!Vorn.mdl" for the next stream, between streams: every start of
// that stream builds from this copy, whatever happens to the file.
Outcome VornRun::TakeModelFile(int order, int megabytes) {
  StreamModel = ReadStreamModelFile(order, megabytes);
  if (StreamModel.Use == ModelFileUse::Refused) return ReportModelFile(false);
  if (StreamModel.Use == ModelFileUse::PassedOver && !PassedOverNoted) {
    std::fputs(PassedOverNote(StreamModel.FileOrder, order, Encoding).c_str(), stdout);
    PassedOverNoted = true;
  }
  return Outcome::Completed;
}

// The overwrite question for an existing file: nothing when it may be
// written, otherwise how this file's turn ends.
std::optional<Outcome> VornRun::AskBeforeReplacing(const std::string& name) {
  switch (ConfirmOverwrite(name, Prompt)) {
    case OverwriteAnswer::Proceed:
      return std::nullopt;
    case OverwriteAnswer::Skip:
      return Outcome::Skipped;
    case OverwriteAnswer::Quit:
      break;
  }
  std::printf("User break\n");
  return Outcome::Failed;
}

void VornRun::StartStream(std::string_view shownName, uint64_t position) {
  Progress.ShownName = std::string(shownName);
  Progress.StreamStartPosition = position;
  Progress.StreamStartTime = SteadyMilliseconds();
  Progress.LineShown = false;
}

Outcome VornRun::EncodeFile(const FoundFile& entry) {
  const bool appending = !Settings.ArchiveName.empty();
  const std::string archiveName = appending ? Settings.ArchiveName : ReplaceExtension(entry.Name, "vrn");

  // Reading a file while appending to it would never reach its end, and
  // replacing it would delete the input before it is read.
  const std::optional<FileIdentity> source = IdentifyFile(entry.Path);
  if (source && IdentifyFile(archiveName) == source) {
    std::printf("%s is the archive itself, skipped\n", entry.Path.c_str());
    return Outcome::Skipped;
  }
  if (!appending) {
    if (const std::optional<Outcome> answer = AskBeforeReplacing(archiveName)) return *answer;
  }

  FileHandle sourceFile = OpenFile(entry.Path, "rb");
  if (!sourceFile) {
    std::printf("Can`t open file %s\n", entry.Path.c_str());
    return Outcome::Failed;
  }
  // The block and the model file are tried before the archive is touched,
  // so that neither can leave a member header without a stream behind (an
  // archive appended to would end in a damaged member).
  if (ReserveModelBlock(Settings.MemoryMb) == Outcome::Failed) return Outcome::Failed;
  if (TakeModelFile(Settings.ModelOrder, Settings.MemoryMb) == Outcome::Failed) return Outcome::Failed;
  if (!CanStartStream(*Coder, Settings.ModelOrder, StreamModel.Pretrained())) return ReportModelFile(false);
  FileHandle archiveFile = OpenFile(archiveName, "a+b");
  if (!archiveFile) {
    std::printf("Can`t open file %s\n", archiveName.c_str());
    return Outcome::Failed;
  }
  // Appending writes at the end whatever the position, so the logical
  // position of the writer starts from the file's present size.
  const long archiveEnd = std::fseek(archiveFile.get(), 0, SEEK_END) == 0 ? std::ftell(archiveFile.get()) : -1;
  if (archiveEnd < 0) {
    std::printf("read/write error for files %s/%s\n", entry.Path.c_str(), archiveName.c_str());
    return Outcome::Failed;
  }

  GuardArchiveEnd(fileno(archiveFile.get()), static_cast<uint64_t>(archiveEnd), archiveName);
  ByteReader reader(sourceFile.get());
  ByteWriter writer(archiveFile.get(), static_cast<uint64_t>(archiveEnd));
  const int nameBytes = static_cast<int>(entry.Name.size());
  ArchiveHeader header;
  header.Attributes = entry.Attributes;
  const DosDateTime written = ToDosDateTime(entry.LastWriteTime);
  header.Time = written.Time;
  header.Date = written.Date;
  header.Info = MakeInfoWord(Settings.ModelOrder, Settings.MemoryMb);
  header.NameField = MakeNameField(nameBytes, Settings.RestorationMethod);
  const auto headerBytes = PackHeader(header);
  writer.Write(headerBytes.data(), headerBytes.size());
  writer.Write(reinterpret_cast<const uint8_t*>(entry.Name.data()), entry.Name.size());

  StartStream(entry.Name, writer.Position());
  const Status coded = EncodeStream(*Coder, writer, reader, Settings.ModelOrder, Settings.RestorationMethod,
                                    StreamModel.Pretrained(), Sink);
  // (The model fitted the block above, so it cannot be refused here.)
  if (coded != Status::BadModelFile) std::printf("\n");

  bool intact = coded == Status::Ok && !reader.HasError();
  intact = writer.Flush() && intact;
  intact = CloseFile(sourceFile) && intact;
  intact = CloseFile(archiveFile) && intact;
  if (!intact) {
    TakeBackMember(archiveName, static_cast<uint64_t>(archiveEnd));
    if (coded == Status::BadModelFile) return ReportModelFile(true);
    std::printf("read/write error for files %s/%s\n", entry.Path.c_str(), archiveName.c_str());
    return Outcome::Failed;
  }
  DropGuard();
  return Outcome::Completed;
}

Outcome VornRun::DecodeArchive(const FoundFile& entry) {
  FileHandle archiveFile = OpenFile(entry.Path, "rb");
  if (!archiveFile) {
    std::printf("Can`t open file %s\n", entry.Path.c_str());
    return Outcome::Failed;
  }
  // One reader serves headers, names and streams: the decoder reads ahead
  // into its buffer and leaves the reader right behind the member.
  ByteReader reader(archiveFile.get());
  for (;;) {
    std::array<uint8_t, ArchiveHeaderBytes> headerBytes{};
    if (reader.Read(headerBytes.data(), headerBytes.size()) != headerBytes.size()) break;
    const ArchiveHeader header = UnpackHeader(headerBytes);
    const size_t nameBytes = static_cast<size_t>(NameLengthOf(header));
    std::string storedName(nameBytes, '\0');
    const size_t nameRead = reader.Read(reinterpret_cast<uint8_t*>(storedName.data()), nameBytes);
    const std::string name(storedName.c_str());

    // The name is judged before it is used as a path at all: an archive cut
    // inside it, or a name that would reach outside the current directory,
    // creates and removes nothing.
    if (nameRead != nameBytes) {
      std::printf("read/write error for files %s/%s\n", entry.Path.c_str(), name.c_str());
      return Outcome::Failed;
    }
    if (!IsPlainFileName(storedName)) {
      std::printf("Can`t open file %s\n", name.c_str());
      return Outcome::Failed;
    }
    // The model file is read before the question may delete an existing
    // output, so that a member named like it is restored with the model
    // that was there before it.
    if (TakeModelFile(ModelOrderOf(header), MemoryOf(header)) == Outcome::Failed) return Outcome::Failed;
    // Skipping: a member cannot be passed over without decoding it, so the
    // rest of this archive stays unextracted, and the archive stays too.
    if (const std::optional<Outcome> answer = AskBeforeReplacing(name)) return *answer;

    FileHandle outputFile = OpenFile(name, "wb");
    if (!outputFile) {
      std::printf("Can`t open file %s\n", name.c_str());
      return Outcome::Failed;
    }
    // Only an interruption takes the file away again: a failure below
    // leaves it as far as it came (empty for a damaged header), since the
    // run's own end then says where it stopped.
    GuardPartialFile(name);
    struct GuardRelease {
      ~GuardRelease() { DropGuard(); }
    } release;
    // The header is tested only once its output exists, so a damaged member
    // leaves that file behind, empty, as a sign of where the run stopped.
    if (!IsMemberHeader(header)) {
      std::printf("Can`t open file %s\n", name.c_str());
      return Outcome::Failed;
    }
    if (ReserveModelBlock(MemoryOf(header)) == Outcome::Failed) return Outcome::Failed;
    ByteWriter writer(outputFile.get());
    StartStream(name, reader.Position());
    const Status decoded =
        DecodeStream(*Coder, writer, reader, ModelOrderOf(header), MethodOf(header), StreamModel.Pretrained(), Sink);
    if (decoded == Status::BadModelFile) return ReportModelFile(true);
    std::printf("\n");

    bool intact = !reader.HasError() && !reader.WentPastEnd();
    intact = writer.Flush() && intact;
    intact = CloseFile(outputFile) && intact;
    if (!intact) {
      std::printf("read/write error for files %s/%s\n", entry.Path.c_str(), name.c_str());
      return Outcome::Failed;
    }
    // Times and attributes are restored on a best-effort basis: a file
    // system without them still gets the file's bytes.
    if (const auto lastWrite = FromDosDateTime({header.Time, header.Date})) {
      (void)SetLastWriteTime(name, *lastWrite);
    }
    (void)ApplyAttributes(name, header.Attributes);
  }
  if (reader.HasError()) {
    std::printf("Can`t open file %s\n", entry.Path.c_str());
    return Outcome::Failed;
  }
  return CloseFile(archiveFile) ? Outcome::Completed : Outcome::Skipped;
}

}  // namespace

int RunVorn(int argc, const char* const* argv) {
  VornRun run;
  const int status = run.Run(argc, argv);
  std::fflush(stdout);
  return status;
}

}  // namespace vorn
