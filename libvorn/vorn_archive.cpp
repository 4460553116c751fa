// Archive members through the C interface: writing one member (header,
// name, stream) and walking an archive's members. A member's end is found
// only by decoding its stream, so the walk keeps one buffered reader over
// the whole archive and decodes, or skips by decoding, member after member.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "archive/archive_header.h"
#include "libvorn/library_streams.h"

using namespace vorn;

struct vorn_archive_reader {
  explicit vorn_archive_reader(const vorn_reader& source) : Caller(source), Input(Caller.Source) {}

  CallerSource Caller;
  ByteReader Input;
  vorn_coder Coder;
  const vorn_model* Pretrained = nullptr;
  vorn_settings Pending{};  // the settings of the member whose header was read
  bool HasPending = false;
  bool Ended = false;
  // Once set, the walk is over: whatever a call failed with, the reader may
  // stand anywhere inside a member, where no header can be read.
  vorn_status Failure = VORN_OK;
};

namespace {

std::string_view NameView(const uint8_t* name, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(name), size);
}

vorn_status DecodePending(vorn_archive_reader& reader, const vorn_writer* output, const vorn_progress* progress,
                          vorn_stream_info* info) {
  reader.HasPending = false;
  return RunStream(Direction::Decode, reader.Coder.Engine, reader.Pending, reader.Pretrained, reader.Input,
                   &reader.Caller, output, progress, {}, info);
}

}  // namespace

extern "C" {

int vorn_is_plain_name(const uint8_t* name, size_t size) {
  return name != nullptr && IsMemberName(NameView(name, size)) ? 1 : 0;
}

vorn_status vorn_write_member(vorn_coder* coder, const vorn_member_header* member, const vorn_model* model,
                              const vorn_reader* source, const vorn_writer* archive, const vorn_progress* progress,
                              vorn_stream_info* info) {
  if (info != nullptr) *info = vorn_stream_info{};
  if (member == nullptr || source == nullptr || source->read == nullptr || archive == nullptr ||
      archive->write == nullptr || !IsValidSettings(member->settings) ||
      !vorn_is_plain_name(member->name, member->name_size)) {
    return VORN_BAD_ARGUMENT;
  }
  return Guarded([&] {
    ArchiveHeader header;
    header.Attributes = member->attributes;
    header.Time = member->dos_time;
    header.Date = member->dos_date;
    header.Info = MakeInfoWord(member->settings.order, member->settings.memory_mb);
    header.NameField = MakeNameField(static_cast<int>(member->name_size), member->settings.method);
    std::array<uint8_t, ArchiveHeaderBytes + MaxMemberNameBytes> start{};
    const auto headerBytes = PackHeader(header);
    std::copy(headerBytes.begin(), headerBytes.end(), start.begin());
    std::memcpy(start.data() + ArchiveHeaderBytes, member->name, member->name_size);

    CoderInUse engine(coder);
    Model* working = engine.Get();
    if (working == nullptr) return VORN_OUT_OF_MEMORY;
    CallerSource caller(*source);
    ByteReader reader(caller.Source);
    return RunStream(Direction::Encode, *working, member->settings, model, reader, &caller, archive, progress,
                     std::span<const uint8_t>(start.data(), ArchiveHeaderBytes + member->name_size), info);
  });
}

vorn_status vorn_archive_reader_create(const vorn_reader* source, const vorn_model* model,
                                       vorn_archive_reader** reader) {
  if (reader == nullptr) return VORN_BAD_ARGUMENT;
  *reader = nullptr;
  if (source == nullptr || source->read == nullptr) return VORN_BAD_ARGUMENT;
  return Guarded([&] {
    *reader = new vorn_archive_reader(*source);
    (*reader)->Pretrained = model;
    return VORN_OK;
  });
}

void vorn_archive_reader_free(vorn_archive_reader* reader) { delete reader; }

vorn_status vorn_archive_next_member(vorn_archive_reader* reader, vorn_member_header* header, int* found) {
  if (found != nullptr) *found = 0;
  if (reader == nullptr || header == nullptr || found == nullptr) return VORN_BAD_ARGUMENT;
  if (reader->Failure != VORN_OK) return reader->Failure;
  return reader->Failure = Guarded([&] {
    if (reader->HasPending) {
      const vorn_status skipped = DecodePending(*reader, nullptr, nullptr, nullptr);
      if (skipped != VORN_OK) return skipped;
    }
    if (reader->Ended) return VORN_OK;
    *header = vorn_member_header{};

    std::array<uint8_t, ArchiveHeaderBytes> headerBytes{};
    const size_t headerRead = reader->Input.Read(headerBytes.data(), headerBytes.size());
    if (reader->Input.HasError()) return VORN_READ_FAILED;
    // Only the end of the input right at a member boundary ends the
    // archive. A few bytes there are a header cut short, or, when no header
    // begins with them, damage; neither leaves a member to name.
    if (headerRead == 0) {
      reader->Ended = true;
      return VORN_OK;
    }
    if (headerRead != headerBytes.size()) {
      return BeginsMemberHeader(std::span<const uint8_t>(headerBytes.data(), headerRead)) ? VORN_TRUNCATED_INPUT
                                                                                           : VORN_DAMAGED_INPUT;
    }
    const ArchiveHeader stored = UnpackHeader(headerBytes);
    header->dos_time = stored.Time;
    header->dos_date = stored.Date;
    header->attributes = stored.Attributes;
    header->settings = vorn_settings{ModelOrderOf(stored), MemoryOf(stored), MethodOf(stored)};
    *found = 1;
    // Bytes that are no member header are followed by no name: the name is
    // left empty, so that a message tells such bytes from a member with a
    // bad name, and a few stray bytes behind the last member are damage,
    // not an archive cut short.
    if (!IsMemberHeader(stored)) return VORN_DAMAGED_INPUT;
    const size_t nameBytes = static_cast<size_t>(NameLengthOf(stored));
    header->name_size = reader->Input.Read(header->name, nameBytes);
    if (reader->Input.HasError()) return VORN_READ_FAILED;
    if (header->name_size != nameBytes) return VORN_TRUNCATED_INPUT;
    if (!IsMemberName(NameView(header->name, header->name_size))) return VORN_DAMAGED_INPUT;
    reader->Pending = header->settings;
    reader->HasPending = true;
    return VORN_OK;
  });
}

vorn_status vorn_archive_decode_member(vorn_archive_reader* reader, const vorn_writer* output,
                                       const vorn_progress* progress, vorn_stream_info* info) {
  if (info != nullptr) *info = vorn_stream_info{};
  if (reader == nullptr || (output != nullptr && output->write == nullptr)) return VORN_BAD_ARGUMENT;
  if (reader->Failure != VORN_OK) return reader->Failure;
  if (!reader->HasPending) return VORN_BAD_ARGUMENT;
  return reader->Failure = Guarded([&] { return DecodePending(*reader, output, progress, info); });
}

}  // extern "C"
