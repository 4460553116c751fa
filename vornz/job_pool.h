// The threads of a vornz run: how many work, and the loop that hands each
// the next job until none is left.
#pragma once

#include <vector>

#include "vornz/input_list.h"
#include "vornz/run_state.h"

namespace vorn {

// The number of threads for `jobs` jobs: -T (0: one per usable core), but
// one when the jobs share standard input or output, since their bytes must
// follow each other there, and never more than there are jobs.
int ThreadCount(const VornzOptions& options, bool usesStdin, bool writesStdout, size_t jobs);

// Runs one job per input on `threads` threads (the calling one among them)
// and returns when all have finished.
void RunJobs(RunState& run, const std::vector<Input>& inputs, int threads);

}  // namespace vorn
