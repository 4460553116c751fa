// Model start and restart.
#include "model/context_model.h"

namespace vorn {

bool BeginModel(Model&, int, int) { return true; }

}  // namespace vorn
