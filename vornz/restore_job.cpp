// A restoring, testing or listing job: one archive walked member by
// member, each member restored to its own file, all of them into -o FILE
// or standard output, counted (-t) or listed (-l).
#include "vornz/job.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vornz/path_names.h"

namespace vorn {

namespace {

// A frame's first bytes, as frozen in its format; a shorter input that
// starts as they do is a frame cut short, never an archive (whose members
// start with another byte).
bool StartsAsFrame(const uint8_t* bytes, size_t size) {
  static constexpr uint8_t Magic[4] = {0xD7, 'V', 'R', 'F'};
  return size > 0 && std::memcmp(bytes, Magic, size) == 0;
}

}  // namespace

std::string MethodName(int method) {
  switch (method) {
    case VORN_METHOD_RESTART: return "restart";
    case VORN_METHOD_CUT_OFF: return "cut off";
    default: return "freeze";
  }
}

void Job::Restore() {
  const bool testing = Options.Mode == VornzMode::Test;
  const bool listing = Options.Mode == VornzMode::List;
  const std::string name = InputName();

  // Where the restored bytes go: each member to its own file (beside the
  // archive or into --output-dir), or all of them one after another into
  // -o FILE or standard output.
  const bool toStdout = !testing && !listing &&
                        (Options.ToStandardOutput ||
                         (In.IsStandardInput() && Options.OutputFile.empty() && Options.OutputDirectory.empty()));
  const bool toOneFile = !testing && !listing && !toStdout && !Options.OutputFile.empty();
  const bool toOwnFiles = !testing && !listing && !toStdout && !toOneFile;
  const std::string folder = !Options.OutputDirectory.empty() ? Options.OutputDirectory : FolderOf(In.Path);

  // As with gzip, xz and zstd, NAME.vrn restores as NAME: a name inside a
  // downloaded archive never chooses the file written. The stored name is
  // taken with -N, for standard input, and for every member of an archive
  // of several (which has no one name of its own).
  // Either suffix names either kind: what the file is, its content says.
  std::string ownName;
  if (toOwnFiles && !Options.UseStoredNames && !In.IsStandardInput()) {
    const std::string bare = BareName(In.Path);
    for (const std::string& suffix : KnownSuffixes(Options.Suffix)) {
      if (EndsWith(bare, suffix) && bare != suffix) {
        ownName = bare.substr(0, bare.size() - suffix.size());
        break;
      }
    }
    if (ownName.empty()) {
      Warn(name, "does not end in " + KnownSuffixesShown(Options.Suffix) +
                     "; left alone (-N restores under the stored name, -o names the output)");
      return;
    }
  }

  std::FILE* source = stdin;
  PathFacts facts;
  facts.Mode = 0666;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, &std::fclose);
  if (!In.IsStandardInput()) {
    OpenedInput opened = OpenSource(name);
    if (opened.File == nullptr) return;
    owned.reset(opened.File);
    source = opened.File;
    facts = opened.Facts;
  } else if (const auto stream = LookAtStream(stdin); stream && stream->Kind == PathKind::Regular) {
    facts.Kind = stream->Kind;
    facts.Size = stream->Size;
    facts.Mode = stream->Mode;
  }

  StreamEnd in{source};
  // Where the file starts for a reader that reads it at offsets (-l): a
  // standard input need not be at its start.
  const off_t start = In.IsStandardInput() ? ftello(source) : 0;
  if (!PeekStream(in)) {
    Error(name, std::strerror(in.Error));
    return;
  }
  if (StartsAsFrame(in.Peeked, in.PeekedSize)) {
    if (listing) {
      ListFrames(name, source, start, facts);
    } else {
      RestoreFrames(name, ownName, folder, facts, in, toStdout, toOneFile);
    }
    return;
  }
  if (listing) Run.ListedArchive = true;
  const vorn_reader reader{&ReadStream, &in};
  vorn_archive_reader* walk = nullptr;
  if (const vorn_status made = vorn_archive_reader_create(&reader, Run.Model, &walk); made != VORN_OK) {
    Error(name, vorn_status_string(made));
    return;
  }
  std::unique_ptr<vorn_archive_reader, void (*)(vorn_archive_reader*)> walkOwner(walk, &vorn_archive_reader_free);

  // A member decoded to its end is not yet known to be whole: a stream
  // decoded with the wrong model (or none) can end early, in bytes of the
  // archive that follow no rule. Only the end of the archive or a whole
  // member header behind it shows that it ended where its writer ended
  // it, so its file goes into place only then.
  struct DecodedMember {
    std::unique_ptr<TemporaryOutput> File;  // null: nothing to put into place
    std::string Text;                       // "member N"
    std::string StoredName;
    std::string FinalPath;
    bool Replace = false;
    bool OwnName = false;  // named after the archive, until a second member shows
    int64_t Seconds = 0;
    bool HasTime = false;
    uint64_t Restored = 0;
  };
  std::optional<DecodedMember> last;
  // Every member went to its output (or was only counted, -t and -l): --rm
  // may remove the archive only then.
  bool allRestored = true;
  auto putInPlace = [&](DecodedMember& member, bool several) {
    if (!member.File) return;
    if (member.HasTime) member.File->SetModifiedTime(member.Seconds, 0);
    if (several && member.OwnName) {
      const std::string storedPath = JoinPath(folder, member.StoredName);
      if (storedPath != member.FinalPath) {
        member.File->SetFinalPath(storedPath);
        member.FinalPath = storedPath;
        member.Replace = false;  // a yes was for the other name
      }
    }
    if (!CommitOutput(*member.File, member.FinalPath, member.Replace)) {
      allRestored = false;
      return;
    }
    std::string told = member.Text + ": " + Shown(member.FinalPath) + ", " + std::to_string(member.Restored) + " bytes";
    if (BareName(member.FinalPath) != member.StoredName) told += " (stored as " + Shown(member.StoredName) + ")";
    Tell(name, told);
  };

  TemporaryOutput oneFile;
  bool oneFileReplace = false;
  uint64_t members = 0;
  uint64_t restoredBytes = 0;
  bool failed = false;
  std::string listingText;
  for (;;) {
    vorn_member_header header{};
    int found = 0;
    const vorn_status next = vorn_archive_next_member(walk, &header, &found);
    const std::string memberName(reinterpret_cast<const char*>(header.name), header.name_size);
    const std::string memberText = "member " + std::to_string(members + 1);

    // The last member is whole only when the bytes behind it are the end of
    // the archive or a whole member header with a plain name. The reader
    // reads no name behind bytes that are no member header.
    if (next == VORN_OK) {
      if (last) putInPlace(*last, found == 1 || members > 1);
    } else {
      // Not put into place: the member's file goes with `last`.
      const std::string lost =
          last && last->File ? "; " + last->Text + " (" + Shown(last->StoredName) + ") is not restored" : "";
      if (next == VORN_DAMAGED_INPUT && header.name_size == 0) {
        Error(name, members == 0 ? std::string("not a vornz archive (no member header at its start)")
                                 : last->Text + " (" + Shown(last->StoredName) +
                                       "): damaged: no member header follows its stream" + ModelHint());
      } else if (next == VORN_DAMAGED_INPUT) {
        Error(name, memberText + ": '" + Shown(memberName) + "' is not a plain file name" + lost);
      } else if (next == VORN_TRUNCATED_INPUT && found == 1) {
        Error(name, memberText + ": the archive ends inside its name (cut short)" + lost);
      } else if (next == VORN_TRUNCATED_INPUT) {
        Error(name, members == 0 ? std::string("not a vornz archive (shorter than a member header)")
                                 : memberText + ": the archive ends inside its header (cut short)" + lost);
      } else {
        Error(name, Reason(next, in, StreamEnd{}, 0) + lost);
      }
      failed = true;
      break;
    }
    last.reset();
    if (found == 0) {
      if (members == 0) {
        Error(name, "not a vornz archive (empty)");
        failed = true;
      }
      break;
    }
    ++members;

    // A model too large to be read is of use to no member; one of an order
    // below its depth codes without it.
    if (Run.OversizedModelDepth >= 0 && Run.OversizedModelDepth <= header.settings.order) {
      Error(name, memberText + " (" + Shown(memberName) + "): " + Reason(VORN_UNUSABLE_MODEL, in, StreamEnd{}, 0));
      failed = true;
      break;
    }

    DecodedMember member;
    member.Text = memberText;
    member.StoredName = memberName;
    StreamEnd out{stdout};
    uint64_t counted = 0;
    vorn_writer writer{&WriteStream, &out};
    // A restored file gets the archive's permission bits, under the umask,
    // without the write bits when the member was read-only.
    const uint32_t mode = (facts.Mode & 0777) & ((header.attributes & VORN_ATTRIBUTE_READ_ONLY) ? 0555 : 0777);
    if (testing || listing) {
      writer = vorn_writer{&CountBytes, &counted};
    } else if (toOneFile) {
      if (oneFile.Stream() == nullptr) {
        if (!MayWrite(Options.OutputFile, oneFileReplace, false)) {
          failed = true;
          break;
        }
        if (CreateOutput(oneFile, Options.OutputFile, mode) != 0) {
          failed = true;
          break;
        }
      }
      out.File = oneFile.Stream();
    } else if (toOwnFiles) {
      member.OwnName = members == 1 && !ownName.empty();
      member.FinalPath = JoinPath(folder, member.OwnName ? ownName : memberName);
      // A member that may not be written is passed over (decoded into
      // nothing) and the archive's later members are still restored. The
      // archive's own name is only a guess until the next header shows
      // whether there are several members, so its checks (and the
      // question) wait for the commit.
      auto file = std::make_unique<TemporaryOutput>();
      // A folder or a device of the archive's own name refuses the guess,
      // not a member that turns out to go under its stored name: its
      // temporary is made by the stored name then, in the same folder.
      int error = 0;
      const bool guessRefused = member.OwnName && IsRefusedTarget(LookAtOutputTarget(member.FinalPath, error)) &&
                                file->Create(JoinPath(folder, memberName), mode) == 0;
      if (guessRefused) file->SetFinalPath(member.FinalPath);
      if (!member.OwnName && !MayWrite(member.FinalPath, member.Replace, false)) {
        writer = vorn_writer{&CountBytes, &counted};
        allRestored = false;
      } else if (!guessRefused && CreateOutput(*file, member.FinalPath, mode) != 0) {
        writer = vorn_writer{&CountBytes, &counted};
        allRestored = false;
      } else {
        out.File = file->Stream();
        member.File = std::move(file);
      }
    }

    ProgressContext context;
    const vorn_progress progress = StartProgress(context, memberName, facts.Size);
    context.InBase = in.Bytes;
    vorn_stream_info info{};
    vorn_status status = vorn_archive_decode_member(walk, &writer, &progress, &info);
    Run.Log->ClearProgress(Index);
    if (status == VORN_OK && toStdout && std::fflush(stdout) != 0) {
      out.Error = errno;
      status = VORN_WRITE_FAILED;
    }
    const uint64_t restored = writer.write == &CountBytes ? counted : info.bytes_out;
    const uint64_t memberBytes = 16 + header.name_size + info.bytes_in;
    if (status != VORN_OK) {
      if (status == VORN_WRITE_FAILED) {
        Error(toStdout ? "stdout" : toOneFile ? Options.OutputFile : member.FinalPath,
              Reason(status, in, out, header.settings.memory_mb));
      } else if (status == VORN_TRUNCATED_INPUT) {
        Error(name, memberText + " (" + Shown(memberName) + "): the stream runs past the end of the archive" +
                        ModelHint());
      } else {
        Error(name, memberText + " (" + Shown(memberName) + "): " +
                        Reason(status, in, out, header.settings.memory_mb));
      }
      failed = true;
      break;
    }
    ReportModelUse(name + " (" + Shown(memberName) + ")", header.settings.order);
    restoredBytes += restored;
    if (listing) {
      int64_t seconds = 0;
      char when[32] = "-";
      if (vorn_dos_to_unix_time(header.dos_time, header.dos_date, &seconds) == VORN_OK) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm parts{};
        gmtime_r(&t, &parts);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
      }
      char row[160];
      std::snprintf(row, sizeof row, "%12llu %12llu  %-19s %5d %6d  %-7s  ",
                    static_cast<unsigned long long>(memberBytes), static_cast<unsigned long long>(restored), when,
                    header.settings.order, header.settings.memory_mb, MethodName(header.settings.method).c_str());
      listingText += row + Shown(memberName) + "\n";
    }
    member.Restored = restored;
    member.HasTime = vorn_dos_to_unix_time(header.dos_time, header.dos_date, &member.Seconds) == VORN_OK;
    last = std::move(member);
  }

  if (listing) {
    std::string text = "     archive     restored  time (UTC)          order memory  method   name\n";
    if (!In.IsStandardInput()) text = Shown(name) + ":\n" + text;
    Run.Log->Say(Index, stdout, text + listingText);
  }
  if (failed) return;
  if (toOneFile && oneFile.Stream() != nullptr) {
    if (!CommitOutput(oneFile, Options.OutputFile, oneFileReplace)) return;
  }
  if (testing) {
    Tell(name, std::to_string(members) + (members == 1 ? " member" : " members") + ", " +
                   std::to_string(restoredBytes) + " bytes restored, OK");
  }
  if (Options.RemoveSources && !testing && !listing && !In.IsStandardInput() && !toStdout) {
    RemoveSource(In.Path, facts, allRestored);
  }
}

}  // namespace vorn
