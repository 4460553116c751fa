// The run driver of Vorn. The file list is complete before the first file
// is touched, so archives written by this run are never picked up by its
// own patterns. Each file is opened at the path where the search found it;
// archives without -f and restored files go to the current directory, and
// are always created new, never through a name that exists.
#include "compressor/vorn_driver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_header.h"
#include "compressor/overwrite_prompt.h"
#include "compressor/progress_line.h"
#include "compressor/run_settings.h"
#include "compressor/vorn_messages.h"
#include "compressor/stream_model_file.h"
#include "format/ascii.h"
#include "model/stream_coder.h"
#include "platform/console_key.h"
#include "platform/dos_date_time.h"
#include "platform/file_safety.h"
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
// on a network file system, say), so the result of fclose counts; a
// failure keeps its error number in `error` unless one is there already.
[[nodiscard]] bool CloseFile(FileHandle& file, int& error) {
  std::FILE* raw = file.release();
  errno = 0;
  if (raw == nullptr || std::fclose(raw) == 0) return true;
  if (error == 0) error = errno;
  return false;
}

bool HasPatternCharacter(std::string_view argument) { return argument.find_first_of("*?[") != std::string_view::npos; }

// A new file gets the permission bits of what it comes from (an archive its
// source's, a restored file its archive's), less the umask, so that a
// private file's bytes never sit in a file others may read. An archive is
// kept readable and writable by its owner, so that it can be appended to
// and a failed member taken back; the read-only attribute of a member is
// restored by clearing the write bits. Without a known source the file is
// private.
constexpr uint32_t PrivatePermissions = 0600;
constexpr uint32_t OwnerReadWrite = 0600;
constexpr uint32_t WritePermissions = 0222;

uint32_t PermissionsOf(const std::optional<PathFacts>& source) {
  return source ? source->Mode & 0777 : PrivatePermissions;
}

enum class ArchiveCheck { Missing, Existing, Refused };

// An existing -f file must be a regular file that begins with a member
// header. One that exists but cannot be read is refused as well, so it is
// never appended to blindly; a pipe is refused without waiting for a
// writer.
ArchiveCheck CheckArchive(const std::string& name) {
  const OpenedFile opened = OpenRegularFile(name, "rb");
  if (!opened.File) return PathExists(name) ? ArchiveCheck::Refused : ArchiveCheck::Missing;
  FileHandle file(opened.File);
  std::array<uint8_t, ArchiveHeaderBytes> bytes{};
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return ArchiveCheck::Refused;
  return IsArchiveStart(UnpackHeader(bytes)) ? ArchiveCheck::Existing : ArchiveCheck::Refused;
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
  // Once a write of the stream has failed, the sizes would count bytes
  // that never reached the file: no line is shown after that.
  const ByteWriter* Written = nullptr;
};

void PrintProgress(void* context, uint64_t plainOffset, uint64_t archiveOffset, uint32_t usedBytes) {
  auto& state = *static_cast<ProgressState*>(context);
  if (state.Written != nullptr && state.Written->HasError()) return;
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

// One restored file while it is written: removed again unless it was
// completed, so that a failure leaves no half file (nor garbage decoded
// with the wrong model) under the member's name.
class RestoredFile {
 public:
  RestoredFile(std::string name, FileIdentity identity) : Name(std::move(name)), Identity(identity) {}
  ~RestoredFile() {
    if (!Kept) TakeBack(Name, Identity);
  }
  RestoredFile(const RestoredFile&) = delete;
  RestoredFile& operator=(const RestoredFile&) = delete;
  void Keep(FileIdentity finished) {
    Identity = finished;
    Kept = true;
  }
  // Removes the file of `name` while it is still the one this run wrote.
  static void TakeBack(const std::string& name, const FileIdentity& identity) {
    DropGuard();
    if (IdentifyFile(name) == identity) (void)RemoveFile(name);
  }

 private:
  std::string Name;
  FileIdentity Identity;
  bool Kept = false;
};

// Decoded bytes of a member that is passed over: the stream must still be
// decoded to find the next member.
bool DiscardBytes(void*, const uint8_t*, size_t) { return true; }

// How the turn of one member ended.
enum class MemberTurn {
  Restored,    // its file is complete
  PassedOver,  // decoded into nothing: the later members still come
  Declined,    // the question was answered no: the archive ends here
  Failed,      // the message is printed; the run ends with -1
};

class VornRun {
 public:
  int Run(int argc, const char* const* argv);

 private:
  bool ReadSwitches(int argc, const char* const* argv, int& next);
  bool ListFiles(int argc, const char* const* argv, int next, std::vector<FoundFile>& files);
  Outcome EncodeFile(const FoundFile& entry);
  Outcome DecodeArchive(const FoundFile& entry);
  MemberTurn RestoreMember(const FoundFile& entry, const ArchiveHeader& header, const std::string& name,
                           ByteReader& reader, std::optional<std::pair<std::string, FileIdentity>>& restored);
  OpenedFile OpenArchiveForWriting(const std::string& archiveName, uint32_t permissions);
  bool DeleteInput(const FoundFile& entry);
  Outcome ReserveModelBlock(int megabytes);
  Outcome ReportModelFile();
  Outcome TakeModelFile(int order, int megabytes);
  std::optional<Outcome> AskBeforeReplacing(const std::string& name);
  void StartStream(std::string_view shownName, uint64_t position, const ByteWriter& written);
  void EndOpenLine();
  void Say(Message message, std::string_view first = {}, std::string_view second = {});
  bool WasWrittenEarlier(const std::optional<FileIdentity>& file) const;

  bool Encoding = true;
  RunSettings Settings;
  // Whether the -f archive existed when it was tested, and whether this
  // run has created it since.
  bool ArchiveExisted = false;
  bool ArchiveCreated = false;
  OverwritePrompt Prompt{false, &ReadConsoleKey, stdout};
  std::unique_ptr<Model> Coder;
  ProgressState Progress;
  ProgressSink Sink{&PrintProgress, &Progress};
  // Every file this run has created or appended to: none of them is
  // replaced, compressed or deleted later in the run.
  std::vector<FileIdentity> Written;
  // For -d: the input as it stood when it was opened, and each output of
  // it, by name, with the file that was written and closed there.
  RemovalRecord Removal;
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
  const int command = UpperCase(argv[1][0]);
  if (command != 'E' && command != 'D') {
    Say(Message::UnknownCommand, argv[1]);
    return Failure;
  }
  Encoding = command == 'E';
  Progress.Encoding = Encoding;

  int next = 2;
  if (!ReadSwitches(argc, argv, next)) return Failure;

  std::vector<FoundFile> files;
  if (!ListFiles(argc, argv, next, files)) return Failure;
  if (files.empty()) return 0;

  WatchForInterruption();
  Coder = std::make_unique<Model>();
  for (FoundFile& entry : files) {
    Removal = RemovalRecord{};
    const Outcome outcome = Encoding ? EncodeFile(entry) : DecodeArchive(entry);
    Removal.Completed = outcome == Outcome::Completed;
    if (outcome == Outcome::Failed) return Failure;
    if (outcome == Outcome::Completed && Settings.DeleteInputs && !DeleteInput(entry)) return Failure;
    entry = FoundFile{};
  }
  Coder->Memory.ReleaseBlock();
  return 0;
}

// The whole list comes before any file is touched, and so do its errors: a
// name that names nothing (a pattern that matches nothing is passed over
// silently), and, when compressing, a file whose name no archive member
// may carry, since it could never be restored.
bool VornRun::ListFiles(int argc, const char* const* argv, int next, std::vector<FoundFile>& files) {
  for (; next < argc; ++next) {
    std::vector<FoundFile> found = FindFiles(argv[next]);
    if (found.empty() && !HasPatternCharacter(argv[next])) {
      Say(Message::CannotOpen, argv[next]);
      return false;
    }
    for (FoundFile& file : found) {
      if ((file.Attributes & FileDirectory) == 0) files.push_back(std::move(file));
    }
  }
  for (const FoundFile& file : files) {
    if (Encoding && !IsMemberName(file.Name)) {
      Say(Message::CannotOpen, file.Path);
      return false;
    }
  }
  return true;
}

// -d removes an input only while nothing can be lost by it: the input is
// still the file that was read, unchanged, and every output of it still
// names the very file that was written. An input whose name a restored
// member took (the user allowed it at the question) is gone already.
bool VornRun::DeleteInput(const FoundFile& entry) {
  const RemovalDecision decision = DecideInputRemoval(entry.Path, Removal);
  switch (decision.Verdict) {
    case RemovalVerdict::Remove:
      (void)RemoveFile(entry.Path);
      return true;
    case RemovalVerdict::TakenByOutput:
    case RemovalVerdict::NotCompleted:
      return true;
    case RemovalVerdict::InputChanged:
      Say(Message::InputChanged, entry.Path);
      return false;
    case RemovalVerdict::OutputMissing:
    case RemovalVerdict::OutputDiscarded:
      break;
    case RemovalVerdict::OutputNotSynced:
      Say(Message::ReadWriteError, entry.Path, decision.Output);
      PrintReason(stdout, decision.Error);
      return false;
  }
  Say(Message::OutputReplaced, entry.Path, decision.Output);
  return false;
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
      case SwitchResult::ArchiveNameSet: {
        const ArchiveCheck check = CheckArchive(Settings.ArchiveName);
        if (check == ArchiveCheck::Refused) {
          Say(Message::CannotOpen, Settings.ArchiveName);
          return false;
        }
        ArchiveExisted = check == ArchiveCheck::Existing;
        break;
      }
      case SwitchResult::Unknown:
        Say(Message::UnknownSwitch, argv[next]);
        return false;
    }
  }
  return true;
}

Outcome VornRun::ReserveModelBlock(int megabytes) {
  if (Coder->Memory.ReserveBlock(static_cast<uint32_t>(megabytes))) return Outcome::Completed;
  Say(Message::OutOfMemory);
  return Outcome::Failed;
}

Outcome VornRun::ReportModelFile() {
  Say(Message::BadModelFile);
  return Outcome::Failed;
}

// Reads "!Vorn.mdl" for the next stream, between streams: every start of
// that stream builds from this copy, whatever happens to the file.
Outcome VornRun::TakeModelFile(int order, int megabytes) {
  StreamModel = ReadStreamModelFile(order, megabytes);
  if (StreamModel.Use == ModelFileUse::Refused) return ReportModelFile();
  if (StreamModel.Use == ModelFileUse::PassedOver && !PassedOverNoted) {
    EndOpenLine();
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
    case OverwriteAnswer::CannotReplace:
      Say(Message::CannotOpen, name);
      return Outcome::Failed;
    case OverwriteAnswer::Quit:
      break;
  }
  Say(Message::UserBreak);
  return Outcome::Failed;
}

void VornRun::StartStream(std::string_view shownName, uint64_t position, const ByteWriter& written) {
  Progress.ShownName = PrintableName(shownName);
  Progress.StreamStartPosition = position;
  Progress.StreamStartTime = SteadyMilliseconds();
  Progress.LineShown = false;
  Progress.Written = &written;
}

// A progress line (ending in a carriage return) or a question answered
// yes leaves its line open; whatever comes next starts on a line of its
// own.
void VornRun::EndOpenLine() {
  if (Progress.LineShown || Prompt.LineOpen) std::fputc('\n', stdout);
  Progress.LineShown = false;
  Prompt.LineOpen = false;
}

void VornRun::Say(Message message, std::string_view first, std::string_view second) {
  EndOpenLine();
  PrintMessage(stdout, message, first, second);
}

bool VornRun::WasWrittenEarlier(const std::optional<FileIdentity>& file) const {
  return file && std::find(Written.begin(), Written.end(), *file) != Written.end();
}

// A new archive is created exclusively; an existing -f archive is appended
// to, through a link if it is one, but only while it is a regular file, and
// its mode is left as it is (a later, more public member never widens it).
OpenedFile VornRun::OpenArchiveForWriting(const std::string& archiveName, uint32_t permissions) {
  if (!Settings.ArchiveName.empty() && (ArchiveExisted || ArchiveCreated)) return OpenRegularFile(archiveName, "ab");
  OpenedFile created = CreateNewFile(archiveName, permissions);
  if (created.File && !Settings.ArchiveName.empty()) ArchiveCreated = true;
  return created;
}

Outcome VornRun::EncodeFile(const FoundFile& entry) {
  const bool appending = !Settings.ArchiveName.empty();
  const std::string archiveName = appending ? Settings.ArchiveName : ReplaceExtension(entry.Name, "vrn");

  // Reading a file while appending to it would never reach its end, and
  // replacing it would delete the input before it is read. An archive this
  // run wrote is neither compressed nor replaced by a later file of it.
  const std::optional<FileIdentity> source = IdentifyFile(entry.Path);
  if (source && IdentifyFile(archiveName) == source) {
    Say(Message::ArchiveItself, entry.Path);
    return Outcome::Skipped;
  }
  if (WasWrittenEarlier(source)) {
    Say(Message::InputWrittenEarlier, entry.Path);
    return Outcome::Skipped;
  }
  if (!appending) {
    if (WasWrittenEarlier(IdentifyFile(archiveName))) {
      Say(Message::ArchiveWrittenEarlier, entry.Path, archiveName);
      return Outcome::Skipped;
    }
    if (const std::optional<Outcome> answer = AskBeforeReplacing(archiveName)) return *answer;
  }

  FileHandle sourceFile = OpenFile(entry.Path, "rb");
  if (!sourceFile) {
    Say(Message::CannotOpen, entry.Path);
    return Outcome::Failed;
  }
  Removal.InputAtOpen = LookAtStream(sourceFile.get());
  // The block and the model file are tried before the archive is touched,
  // so that neither can leave a member header without a stream behind (an
  // archive appended to would end in a damaged member).
  if (ReserveModelBlock(Settings.MemoryMb) == Outcome::Failed) return Outcome::Failed;
  if (TakeModelFile(Settings.ModelOrder, Settings.MemoryMb) == Outcome::Failed) return Outcome::Failed;
  if (!CanStartStream(*Coder, Settings.ModelOrder, StreamModel.Pretrained())) return ReportModelFile();
  const OpenedFile opened = OpenArchiveForWriting(archiveName, PermissionsOf(Removal.InputAtOpen) | OwnerReadWrite);
  if (!opened.File) {
    Say(Message::CannotOpen, archiveName);
    return Outcome::Failed;
  }
  FileHandle archiveFile(opened.File);
  // Appending writes at the end whatever the position, so the logical
  // position of the writer starts from the file's present size.
  const std::optional<PathFacts> archive = LookAtStream(archiveFile.get());
  if (!archive) {
    Say(Message::ReadWriteError, entry.Path, archiveName);
    return Outcome::Failed;
  }
  Written.push_back(archive->Identity());
  const uint64_t archiveEnd = archive->Size;

  GuardArchiveEnd(fileno(archiveFile.get()), archiveEnd, archiveName);
  ByteReader reader(sourceFile.get());
  ByteWriter writer(archiveFile.get(), archiveEnd);
  writer.EndInputOnFailure(reader);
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

  StartStream(entry.Name, writer.Position(), writer);
  Status coded = Status::Ok;
  try {
    coded = EncodeStream(*Coder, writer, reader, Settings.ModelOrder, Settings.RestorationMethod,
                         StreamModel.Pretrained(), Sink);
  } catch (const std::bad_alloc&) {
    coded = Status::OutOfMemory;
  }
  EndOpenLine();

  int error = reader.HasError() ? reader.ErrorNumber() : writer.ErrorNumber();
  bool intact = coded == Status::Ok && !reader.HasError();
  intact = writer.Flush() && intact;
  if (error == 0) error = writer.ErrorNumber();
  // The archive's identity as it is complete: where the change time stands
  // in for the birth time, every write has moved it.
  const std::optional<PathFacts> finished = LookAtStream(archiveFile.get());
  intact = CloseFile(sourceFile, error) && intact;
  intact = CloseFile(archiveFile, error) && intact;
  if (!intact) {
    TakeBackMember(archiveName, archiveEnd);
    if (coded == Status::BadModelFile) return ReportModelFile();
    if (coded == Status::OutOfMemory) {
      Say(Message::OutOfMemory);
      return Outcome::Failed;
    }
    Say(Message::ReadWriteError, entry.Path, archiveName);
    PrintReason(stdout, error);
    return Outcome::Failed;
  }
  DropGuard();
  const FileIdentity identity = finished ? finished->Identity() : archive->Identity();
  Written.back() = identity;
  Removal.Outputs.emplace_back(archiveName, identity);
  return Outcome::Completed;
}

Outcome VornRun::DecodeArchive(const FoundFile& entry) {
  if (WasWrittenEarlier(IdentifyFile(entry.Path))) {
    Say(Message::InputWrittenEarlier, entry.Path);
    return Outcome::Skipped;
  }
  FileHandle archiveFile = OpenFile(entry.Path, "rb");
  if (!archiveFile) {
    Say(Message::CannotOpen, entry.Path);
    return Outcome::Failed;
  }
  Removal.InputAtOpen = LookAtStream(archiveFile.get());
  // One reader serves headers, names and streams: the decoder reads ahead
  // into its buffer and leaves the reader right behind the member.
  ByteReader reader(archiveFile.get());
  bool everyMember = true;
  // The member before the next header, whose end that header confirms:
  // its name, and its file when one was restored.
  std::optional<std::string> previous;
  std::optional<std::pair<std::string, FileIdentity>> previousFile;
  // A member ends where its decoder stops; only a whole header or the end
  // of the file right there shows that it ended where its encoder did. Any
  // other bytes mean it decoded into something else (made with another
  // model file, say), and its file is garbage.
  auto damaged = [&] {
    if (previousFile) RestoredFile::TakeBack(previousFile->first, previousFile->second);
    Say(Message::MemberDamaged, entry.Path, *previous);
    return Outcome::Failed;
  };
  for (;;) {
    std::array<uint8_t, ArchiveHeaderBytes> headerBytes{};
    const size_t got = reader.Read(headerBytes.data(), headerBytes.size());
    if (reader.HasError()) {
      Say(Message::CannotOpen, entry.Path);
      PrintReason(stdout, reader.ErrorNumber());
      return Outcome::Failed;
    }
    if (got == 0 && previous) break;
    // Fewer bytes than a header: at the start, no archive; behind a member,
    // either a header cut short or damage.
    if (got < headerBytes.size()) {
      if (!previous) {
        Say(Message::CannotOpen, entry.Path);
        return Outcome::Failed;
      }
      if (!BeginsMemberHeader(std::span<const uint8_t>(headerBytes.data(), got))) return damaged();
      Say(Message::ArchiveCut, entry.Path);
      return Outcome::Failed;
    }
    const ArchiveHeader header = UnpackHeader(headerBytes);
    if (previous && !IsMemberHeader(header)) return damaged();
    const size_t nameBytes = static_cast<size_t>(NameLengthOf(header));
    std::string storedName(nameBytes, '\0');
    const size_t nameRead = reader.Read(reinterpret_cast<uint8_t*>(storedName.data()), nameBytes);
    const std::string name(storedName.c_str());

    // The whole header is judged before any file is created, emptied or
    // removed for it: an archive cut inside the name, a name that would
    // reach outside the current directory, a damaged header, or a model
    // block that cannot be had touches no file.
    if (nameRead != nameBytes) {
      Say(Message::ReadWriteError, entry.Path, name);
      PrintReason(stdout, reader.ErrorNumber());
      return Outcome::Failed;
    }
    if (!IsMemberName(storedName) || !IsMemberHeader(header)) {
      Say(Message::CannotOpen, name);
      return Outcome::Failed;
    }
    previousFile.reset();
    const MemberTurn turn = RestoreMember(entry, header, name, reader, previousFile);
    if (turn == MemberTurn::Failed) return Outcome::Failed;
    if (turn == MemberTurn::Declined) return Outcome::Skipped;
    if (turn == MemberTurn::PassedOver) everyMember = false;
    previous = name;
  }
  int error = 0;
  if (!CloseFile(archiveFile, error)) return Outcome::Skipped;
  return everyMember ? Outcome::Completed : Outcome::Skipped;
}

// Restores the member whose header and name were just read; `restored`
// receives its file once that is complete.
MemberTurn VornRun::RestoreMember(const FoundFile& entry, const ArchiveHeader& header, const std::string& name,
                                  ByteReader& reader, std::optional<std::pair<std::string, FileIdentity>>& restored) {
  if (ReserveModelBlock(MemoryOf(header)) == Outcome::Failed) return MemberTurn::Failed;
  // The model file is read before the question may delete an existing
  // output, so that a member named like it is restored with the model
  // that was there before it.
  if (TakeModelFile(ModelOrderOf(header), MemoryOf(header)) == Outcome::Failed) return MemberTurn::Failed;

  // A file this run restored (another member of the same name) is never
  // replaced by a later one: that member is decoded into nothing.
  const bool passOver = WasWrittenEarlier(IdentifyFile(name));
  if (passOver) {
    Say(Message::InputWrittenEarlier, name);
  } else if (const std::optional<Outcome> answer = AskBeforeReplacing(name)) {
    // Skipping: a member cannot be passed over without decoding it, so the
    // rest of this archive stays unextracted, and the archive stays too.
    return *answer == Outcome::Skipped ? MemberTurn::Declined : MemberTurn::Failed;
  }

  FileHandle outputFile;
  std::optional<RestoredFile> output;
  std::optional<ByteWriter> fileWriter;
  std::optional<ByteWriter> discarding;
  if (!passOver) {
    const uint32_t readOnly = (header.Attributes & FileReadOnly) != 0 ? WritePermissions : 0;
    const OpenedFile created = CreateNewFile(name, PermissionsOf(Removal.InputAtOpen) & ~readOnly);
    if (!created.File) {
      Say(Message::CannotOpen, name);
      return MemberTurn::Failed;
    }
    outputFile.reset(created.File);
    const std::optional<PathFacts> opened = LookAtStream(outputFile.get());
    if (!opened) {
      outputFile.reset();
      (void)RemoveFile(name);
      Say(Message::CannotOpen, name);
      return MemberTurn::Failed;
    }
    Written.push_back(opened->Identity());
    output.emplace(name, opened->Identity());
    // An interruption takes the file away, as a failure below does.
    GuardPartialFile(name);
    fileWriter.emplace(outputFile.get());
  } else {
    discarding.emplace(ByteSink{&DiscardBytes, nullptr});
  }
  struct GuardRelease {
    ~GuardRelease() { DropGuard(); }
  } release;
  ByteWriter& writer = passOver ? *discarding : *fileWriter;
  writer.EndInputOnFailure(reader);
  StartStream(name, reader.Position(), writer);
  Status decoded = Status::Ok;
  try {
    decoded =
        DecodeStream(*Coder, writer, reader, ModelOrderOf(header), MethodOf(header), StreamModel.Pretrained(), Sink);
  } catch (const std::bad_alloc&) {
    decoded = Status::OutOfMemory;
  }
  if (decoded == Status::BadModelFile) {
    outputFile.reset();
    (void)ReportModelFile();
    return MemberTurn::Failed;
  }
  EndOpenLine();
  if (decoded == Status::OutOfMemory) {
    outputFile.reset();
    Say(Message::OutOfMemory);
    return MemberTurn::Failed;
  }

  int error = writer.HasError() ? writer.ErrorNumber() : reader.ErrorNumber();
  bool intact = !reader.HasError() && !reader.WentPastEnd();
  intact = writer.Flush() && intact;
  if (error == 0) error = writer.ErrorNumber();
  if (passOver) {
    if (intact) return MemberTurn::PassedOver;
    Say(Message::ReadWriteError, entry.Path, name);
    PrintReason(stdout, error);
    return MemberTurn::Failed;
  }
  // The time is set through the open file, after its last byte and before
  // it is closed, so the file's identity is taken once nothing changes it
  // any more. It is restored on a best-effort basis: a file system
  // without it still gets the file's bytes; but the flush before it is a
  // write like any other.
  if (const auto lastWrite = FromDosDateTime({header.Time, header.Date}); intact && lastWrite) {
    const FileChange timed = SetLastWriteTime(outputFile.get(), *lastWrite);
    if (!timed.Succeeded() && std::ferror(outputFile.get()) != 0) {
      intact = false;
      if (error == 0) error = timed.Error;
    }
  }
  const std::optional<PathFacts> finished = LookAtStream(outputFile.get());
  intact = CloseFile(outputFile, error) && intact;
  if (!intact || !finished) {
    Say(Message::ReadWriteError, entry.Path, name);
    PrintReason(stdout, error);
    return MemberTurn::Failed;
  }
  output->Keep(finished->Identity());
  Written.back() = finished->Identity();
  Removal.Outputs.emplace_back(name, finished->Identity());
  restored.emplace(name, finished->Identity());
  return MemberTurn::Restored;
}

}  // namespace

int RunVorn(int argc, const char* const* argv) {
  VornRun run;
  const int status = run.Run(argc, argv);
  std::fflush(stdout);
  return status;
}

}  // namespace vorn
