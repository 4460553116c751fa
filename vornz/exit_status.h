// vornz's exit status: the worst outcome of any job. An error (1) outranks
// a warning (2), which outranks success (0), whichever thread reports first.
#pragma once

#include <atomic>

#include "vornz/ordered_log.h"

namespace vorn {

class ExitStatus {
 public:
  void Raise(Severity severity) {
    int present = Worst.load();
    const int wanted = static_cast<int>(severity);
    while ((present == 0 || (present == 2 && wanted == 1)) && wanted != 0 &&
           !Worst.compare_exchange_weak(present, wanted)) {
    }
  }
  int Value() const { return Worst.load(); }

 private:
  std::atomic<int> Worst{0};
};

}  // namespace vorn
