// Steps of the training passes that the tests drive one at a time.
#pragma once

#include "trainer/trainer_model.h"

namespace vorn::trainer::detail {

// Looks for symbol (0..255, or EndOfText) in model.CodingContext and, on a
// miss, in its suffix contexts, skipping those with the LastIndex of the one
// escaped from last. Counting selects the counting pass (escape counts) over
// the build pass (OrderGap). False when the search left the root.
bool FindSymbol(TrainerModel& model, int symbol, bool counting);

// Creates the contexts that the text position held by state's Successor
// stands for; null when the units ran out.
Ref BuildSuccessorChain(TrainerModel& model, Ref state, bool include);

}  // namespace vorn::trainer::detail
