// A restoring, testing or listing job: one archive walked member by
// member, each member restored to its own file, all of them into -o FILE
// or standard output, counted (-t) or listed (-l).
#include "vornz/job.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "vornz/path_names.h"

namespace vorn {

namespace {

std::string MethodName(int method) {
  switch (method) {
    case VORN_METHOD_RESTART: return "restart";
    case VORN_METHOD_CUT_OFF: return "cut off";
    default: return "freeze";
  }
}

}  // namespace

void Job::Restore() {
  const bool testing = Options.Mode == VornzMode::Test;
  const bool listing = Options.Mode == VornzMode::List;
  const std::string name = InputName();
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
    facts.Size = stream->Size;
    facts.Mode = stream->Mode;
  }

  // Where the restored bytes go: each member to its own file (beside the
  // archive or into --output-dir), or all of them one after another into
  // -o FILE or standard output.
  const bool toStdout = !testing && !listing &&
                        (Options.ToStandardOutput ||
                         (In.IsStandardInput() && Options.OutputFile.empty() && Options.OutputDirectory.empty()));
  const bool toOneFile = !testing && !listing && !toStdout && !Options.OutputFile.empty();
  const std::string folder = !Options.OutputDirectory.empty() ? Options.OutputDirectory : FolderOf(In.Path);

  StreamEnd in{source};
  const vorn_reader reader{&ReadStream, &in};
  vorn_archive_reader* walk = nullptr;
  if (const vorn_status made = vorn_archive_reader_create(&reader, Run.Model, &walk); made != VORN_OK) {
    Error(name, vorn_status_string(made));
    return;
  }
  std::unique_ptr<vorn_archive_reader, void (*)(vorn_archive_reader*)> walkOwner(walk, &vorn_archive_reader_free);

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
    if (next != VORN_OK) {
      // The reader reads no name behind bytes that are no member header.
      if (next == VORN_DAMAGED_INPUT && header.name_size == 0) {
        Error(name, members == 0 ? std::string("not a vornz archive (no member header at its start)")
                                 : memberText + ": damaged header");
      } else if (next == VORN_DAMAGED_INPUT) {
        Error(name, memberText + ": '" + Shown(memberName) + "' is not a plain file name");
      } else if (next == VORN_TRUNCATED_INPUT) {
        Error(name, memberText + ": the archive ends inside its name (cut short)");
      } else {
        Error(name, Reason(next, in, StreamEnd{}));
      }
      failed = true;
      break;
    }
    if (found == 0) break;
    ++members;

    std::string finalPath;
    TemporaryOutput memberFile;
    bool replace = false;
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
        if (const int error = oneFile.Create(Options.OutputFile, mode); error != 0) {
          Error(Options.OutputFile, std::strerror(error));
          failed = true;
          break;
        }
      }
      out.File = oneFile.Stream();
    } else if (!toStdout) {
      finalPath = JoinPath(folder, memberName);
      // A member that may not be written is passed over (decoded into
      // nothing) and the archive's later members are still restored.
      if (!MayWrite(finalPath, replace, false)) {
        writer = vorn_writer{&CountBytes, &counted};
      } else if (const int error = memberFile.Create(finalPath, mode); error != 0) {
        Error(finalPath, std::strerror(error));
        writer = vorn_writer{&CountBytes, &counted};
      } else {
        out.File = memberFile.Stream();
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
        Error(toStdout ? "stdout" : toOneFile ? Options.OutputFile : finalPath, Reason(status, in, out));
      } else if (status == VORN_TRUNCATED_INPUT) {
        Error(name, memberText + " (" + Shown(memberName) + "): the stream runs past the end of the archive");
      } else {
        Error(name, memberText + " (" + Shown(memberName) + "): " + Reason(status, in, out));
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
    if (!memberFile.Stream()) continue;
    int64_t seconds = 0;
    if (vorn_dos_to_unix_time(header.dos_time, header.dos_date, &seconds) == VORN_OK) {
      memberFile.SetModifiedTime(seconds, 0);
    }
    if (!CommitOutput(memberFile, finalPath, replace)) continue;
    Tell(name, memberText + ": " + Shown(finalPath) + ", " + std::to_string(restored) + " bytes");
  }

  if (listing) {
    std::string text = "     archive     restored  time (UTC)          order memory  method   name\n";
    if (!In.IsStandardInput()) text = Shown(name) + ":\n" + text;
    Run.Log->Say(Index, stdout, text + listingText);
  }
  if (failed) return;
  if (members == 0) {
    Warn(name, "holds no member");
  }
  if (toOneFile && oneFile.Stream() != nullptr) {
    if (!CommitOutput(oneFile, Options.OutputFile, oneFileReplace)) return;
  }
  if (testing) {
    Tell(name, std::to_string(members) + (members == 1 ? " member" : " members") + ", " +
                   std::to_string(restoredBytes) + " bytes restored, OK");
  }
  if (Options.RemoveSources && !testing && !listing && !In.IsStandardInput() && !toStdout) {
    RemoveSource(In.Path, facts);
  }
}

}  // namespace vorn
