// The threads of a vornz run: how many work, and the loop that hands each
// the next job until none is left.
#pragma once

#include <vector>

#include "vornz/input_list.h"
#include "vornz/run_state.h"

namespace vorn {

// How -T N is shared: N threads in all (0: one per usable core). Files go
// to `FileThreads` workers at once, never more than there are files, and
// one when they share standard input or output, since their bytes must
// follow each other there; each worker codes the blocks of its file on
// `BlockThreads`, so that one large file gets every thread and many small
// ones a thread each, and no more than N models are ever in memory.
struct ThreadShare {
  int FileThreads = 1;
  int BlockThreads = 1;
};
ThreadShare ShareThreads(const VornzOptions& options, bool usesStdin, bool writesStdout, size_t jobs);

// Runs one job per input on `share.FileThreads` threads (the calling one
// among them) and returns when all have finished.
void RunJobs(RunState& run, const std::vector<Input>& inputs, ThreadShare share);

}  // namespace vorn
