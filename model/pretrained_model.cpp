// Starting a model from a pretrained model file.
#include "model/model_internal.h"

namespace vorn {

PretrainedLoad LoadPretrainedModel(Model&, Ref) { return PretrainedLoad::Absent; }

}  // namespace vorn
