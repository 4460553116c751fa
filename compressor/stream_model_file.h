// The pretrained model file of Vorn: "!Vorn.mdl" in the current directory,
// read and checked once for each stream, before that stream writes
// anything, so that every start within the stream builds from one copy.
#pragma once

#include <optional>
#include <string>

#include "model/pretrained_model.h"

namespace vorn {

enum class ModelFileUse {
  Absent,      // no "!Vorn.mdl": the stream starts without a model
  PassedOver,  // deeper than the stream's order: started without it
  Used,        // the stream starts from Model
  Refused,     // there, but unusable: the run ends
};

// What one stream does with the model file.
struct StreamModelFile {
  ModelFileUse Use = ModelFileUse::Absent;
  int FileOrder = 0;  // the order the file declares, for PassedOver
  std::optional<PretrainedModel> Model;

  const PretrainedModel* Pretrained() const { return Model ? &*Model : nullptr; }
};

// Reads "!Vorn.mdl" for a stream of model order `order` in a block of
// `megabytes`. Anything under that name must be used or refused: only a
// name that does not exist at all means no model. A file larger than the
// block cannot fit and is refused unread.
StreamModelFile ReadStreamModelFile(int order, int megabytes);

// The line telling that the file is passed over (with its line feed); the
// switch that would use it is named when compressing.
std::string PassedOverNote(int fileOrder, int order, bool encoding);

}  // namespace vorn
