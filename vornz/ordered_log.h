// What vornz says, in the order of its inputs however many threads work on
// them. Each input is a job with an index; the job whose turn it is (every
// earlier one has finished) writes at once, the others keep their words
// until their turn comes. The job with the turn also owns the progress line.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

enum class Severity { None = 0, Warning = 2, Error = 1 };

class OrderedLog {
 public:
  // `progressShown`: standard error is a terminal and progress may go there.
  OrderedLog(size_t jobs, bool progressShown);

  // Text for standard output (listings) or standard error (messages).
  void Say(size_t job, std::FILE* stream, std::string text);
  // Ends a job's words; the turn passes on.
  void Finish(size_t job);
  // Blocks until every earlier job has finished.
  void WaitForTurn(size_t job);
  // Rewrites the progress line, when the job has the turn and the line is
  // shown at all.
  void ShowProgress(size_t job, const std::string& line);
  // Takes the progress line off the screen, if it is there.
  void ClearProgress(size_t job);
  bool ShowsProgress() const { return ProgressShown; }

 private:
  void Emit(std::FILE* stream, const std::string& text);
  void EraseLine();

  std::mutex Lock;
  std::condition_variable TurnPassed;
  size_t Turn = 0;
  std::vector<std::vector<std::pair<std::FILE*, std::string>>> Held;
  std::vector<bool> Finished;
  bool ProgressShown;
  size_t ProgressWidth = 0;
};

}  // namespace vorn
