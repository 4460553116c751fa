// Reading "!Vorn.mdl" for a stream: through the platform layer, bounded by
// the stream's block, and checked whole before the stream uses it.
#include "compressor/stream_model_file.h"

#include <cstdint>
#include <vector>

#include "format/model_file_format.h"
#include "platform/regular_file.h"

namespace vorn {

StreamModelFile ReadStreamModelFile(int order, int megabytes) {
  StreamModelFile file;
  std::vector<uint8_t> bytes;
  const RegularFileRead read = ReadRegularFile(model_file::FileName, MaxModelFileBytes(megabytes), bytes);
  switch (read) {
    case RegularFileRead::Missing:
      return file;
    case RegularFileRead::Unusable:
      file.Use = ModelFileUse::Refused;
      return file;
    case RegularFileRead::Read:
    case RegularFileRead::TooLarge:
      break;
  }
  // Only the first byte decides that a file is passed over, as it would
  // when the file were never read further, whatever its size: the bound on
  // the size is for a model that would be used.
  if (const std::optional<int> declared = DeclaredModelOrder(bytes); declared && *declared > order) {
    file.Use = ModelFileUse::PassedOver;
    file.FileOrder = *declared;
    return file;
  }
  if (read == RegularFileRead::TooLarge) {
    file.Use = ModelFileUse::Refused;
    return file;
  }
  file.Model = PretrainedModel::FromBytes(bytes);
  file.Use = file.Model ? ModelFileUse::Used : ModelFileUse::Refused;
  return file;
}

std::string PassedOverNote(int fileOrder, int order, bool encoding) {
  std::string note = std::string(model_file::FileName) + " is not used: its order " + std::to_string(fileOrder) +
                     " is above the model order " + std::to_string(order);
  if (encoding && fileOrder <= model_file::MaxCodingOrder) note += " (use -o" + std::to_string(fileOrder) + " or more)";
  return note + "\n";
}

}  // namespace vorn
