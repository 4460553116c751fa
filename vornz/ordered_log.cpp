// The ordered log of vornz's messages and its one progress line.
#include "vornz/ordered_log.h"

namespace vorn {

// Orders the messages of parallel jobs by job index instead of by time. The job equal to Turn
// writes at once, the others queue text in Held until Finish brings the turn to them. Lock guards
// the turn, the queues and the progress width, so Emit and EraseLine expect it to be held already.
// A job that never calls Finish keeps the later ones silent and their WaitForTurn blocked.
OrderedLog::OrderedLog(size_t jobs, bool progressShown)
    : Held(jobs), Finished(jobs, false), ProgressShown(progressShown) {}

void OrderedLog::Say(size_t job, std::FILE* stream, std::string text) {
  std::lock_guard<std::mutex> guard(Lock);
  if (job == Turn) {
    Emit(stream, text);
  } else {
    Held[job].emplace_back(stream, std::move(text));
  }
}

void OrderedLog::Finish(size_t job) {
  std::lock_guard<std::mutex> guard(Lock);
  Finished[job] = true;
  // Out of turn, the job is only marked; its text stays held.
  if (job != Turn) return;
  EraseLine();
  // The next jobs' words come out now, and those of every job after them
  // that has finished as well.
  while (Turn < Finished.size() && Finished[Turn]) {
    ++Turn;
    // Past the last job there is no queue to print.
    if (Turn == Finished.size()) break;
    for (auto& [stream, text] : Held[Turn]) Emit(stream, text);
    Held[Turn].clear();
    Held[Turn].shrink_to_fit();
  }
  TurnPassed.notify_all();
}

void OrderedLog::WaitForTurn(size_t job) {
  std::unique_lock<std::mutex> guard(Lock);
  TurnPassed.wait(guard, [&] { return Turn >= job; });
}

void OrderedLog::ShowProgress(size_t job, const std::string& line) {
  if (!ProgressShown) return;
  std::lock_guard<std::mutex> guard(Lock);
  if (job != Turn) return;
  std::string shown(1, '\r');
  shown += line;
  // Spaces cover the rest of a longer line: 24 characters after 30 get 6.
  if (line.size() < ProgressWidth) shown.append(ProgressWidth - line.size(), ' ');
  ProgressWidth = line.size();
  std::fputs(shown.c_str(), stderr);
  std::fflush(stderr);
}

void OrderedLog::ClearProgress(size_t job) {
  std::lock_guard<std::mutex> guard(Lock);
  if (job == Turn) EraseLine();
}

void OrderedLog::Emit(std::FILE* stream, const std::string& text) {
  EraseLine();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void OrderedLog::EraseLine() {
  if (ProgressWidth == 0) return;
  // The two extra places hold the carriage returns.
  std::string blank(ProgressWidth + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  std::fputs(blank.c_str(), stderr);
  std::fflush(stderr);
  ProgressWidth = 0;
}

}  // namespace vorn
