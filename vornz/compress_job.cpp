// A compressing job: one input (a file or standard input) into one
// member, as NAME.vrn beside it, in --output-dir, in -o FILE or on
// standard output.
#include "vornz/job.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "vornz/path_names.h"

namespace vorn {

void Job::Compress() {
  const std::string name = InputName();
  const vorn_settings& settings = Run.Settings;
  const bool toStdout = Options.ToStandardOutput ||
                        (In.IsStandardInput() && Options.OutputFile.empty() && Options.OutputDirectory.empty());

  vorn_member_header member{};
  std::string storedName = Options.StoredName.value_or(In.IsStandardInput() ? StandardInputName : BareName(In.Path));
  if (!vorn_is_plain_name(reinterpret_cast<const uint8_t*>(storedName.data()), storedName.size())) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "'" + string.
    Error(name,
          std::string("'").append(Shown(storedName)).append("' cannot be stored as a member name; not compressed"));
    return;
  }
  std::memcpy(member.name, storedName.data(), storedName.size());
  member.name_size = storedName.size();
  member.settings = settings;
  member.attributes = VORN_ATTRIBUTE_ARCHIVE;

  std::FILE* source = stdin;
  PathFacts facts;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(nullptr, &std::fclose);
  if (In.IsStandardInput()) {
    vorn_unix_to_dos_time(static_cast<int64_t>(std::time(nullptr)), &member.dos_time, &member.dos_date);
    if (const auto stream = LookAtStream(stdin)) facts = *stream;
    // A file redirected in (< secret.txt) passes its bits on as a named one
    // does; a pipe's bits say nothing of the data.
    if (facts.Kind != PathKind::Regular) facts.Mode = 0666;
  } else {
    OpenedInput opened = OpenSource(name);
    if (opened.File == nullptr) return;
    owned.reset(opened.File);
    source = opened.File;
    facts = opened.Facts;
    if ((facts.Mode & 0200) == 0) member.attributes |= VORN_ATTRIBUTE_READ_ONLY;
    vorn_unix_to_dos_time(facts.ModifiedSeconds, &member.dos_time, &member.dos_date);
  }

  std::string finalPath;
  TemporaryOutput output;
  bool replace = false;
  StreamEnd in{source};
  StreamEnd out{stdout};
  if (!toStdout) {
    finalPath = !Options.OutputFile.empty() ? Options.OutputFile
                : JoinPath(Options.OutputDirectory.empty() ? FolderOf(In.Path) : Options.OutputDirectory,
                           (In.IsStandardInput() ? storedName : BareName(In.Path)) + ArchiveSuffix);
    if (!MayWrite(finalPath, replace, false)) return;
    // The archive gets the source's permission bits (never set-user-ID,
    // set-group-ID or sticky), under the umask.
    if (CreateOutput(output, finalPath, facts.Mode & 0777) != 0) return;
    out.File = output.Stream();
  }

  const vorn_reader reader{&ReadStream, &in};
  const vorn_writer writer{&WriteStream, &out};
  ProgressContext context;
  const vorn_progress progress = StartProgress(context, name, In.IsStandardInput() ? 0 : facts.Size);
  vorn_stream_info info{};
  vorn_status status = vorn_write_member(Coder, &member, Run.Model, &reader, &writer, &progress, &info);
  Run.Log->ClearProgress(Index);
  if (status == VORN_OK && toStdout && std::fflush(stdout) != 0) {
    out.Error = errno;
    status = VORN_WRITE_FAILED;
  }
  if (status != VORN_OK) {
    Error(status == VORN_WRITE_FAILED && !toStdout ? finalPath : status == VORN_WRITE_FAILED ? "stdout" : name,
          Reason(status, in, out, settings.memory_mb));
    return;
  }
  ReportModelUse(name, settings.order);
  if (!toStdout) {
    output.SetModifiedTime(facts.ModifiedSeconds, facts.ModifiedNanoseconds);
    if (!CommitOutput(output, finalPath, replace)) return;
  }
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f%%", info.bytes_in == 0 ? 0.0 : 100.0 * static_cast<double>(info.bytes_out) /
                                                                           static_cast<double>(info.bytes_in));
  Tell(name, std::to_string(info.bytes_in) + " -> " + std::to_string(info.bytes_out) + " bytes (" + ratio + ")" +
                 (toStdout ? "" : ", " + Shown(finalPath)));
  // A file that grew or shrank while it was read was not compressed whole.
  if (Options.RemoveSources && !toStdout && !In.IsStandardInput()) {
    PathFacts read = facts;
    read.Size = in.Bytes;
    RemoveSource(In.Path, read, true);
  }
}

}  // namespace vorn
