// Scratch folder and terminal handling for the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vorn::fuzz {

namespace {

// The folder's name for the exit handler, which runs after the static
// objects are gone.
char ScratchPath[PATH_MAX];

void RemoveScratch() {
  std::error_code ignored;
  // Step out of the folder before deleting it. The error_code overloads keep a failure from
  // throwing out of an exit handler, which would call std::terminate.
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(ScratchPath, ignored);
}

}  // namespace

std::vector<uint8_t> ExpandText(std::span<const uint8_t> text, int copies) {
  std::vector<uint8_t> expanded(text.begin(), text.end());
  expanded.reserve(text.size() * static_cast<size_t>(copies + 1));
  for (int copy = 1; copy <= copies; ++copy) {
    // 37 is odd, so copies 1 to 255 get distinct nonzero values: copy 7 gives 259, cut to 3. Copy
    // 256 would give 0, the text unchanged.
    const auto change = static_cast<uint8_t>(copy * 37);
    for (const uint8_t byte : text) expanded.push_back(static_cast<uint8_t>(byte ^ change));
  }
  return expanded;
}

std::vector<uint8_t> ExpandTextForFrozenModel(std::span<const uint8_t> text, int copies) {
  std::vector<uint8_t> expanded = ExpandText(text, copies);
  // Drops the leading text: 3 bytes with 2 copies expand to 9, shrink to 6 here and end at 12.
  expanded.erase(expanded.begin(), expanded.begin() + static_cast<std::ptrdiff_t>(text.size()));
  for (int copy = 0; copy < copies; ++copy) expanded.insert(expanded.end(), text.begin(), text.end());
  return expanded;
}

std::filesystem::path ScratchRoot() {
  // Setup runs on the first call only; later calls don't change the working directory back.
  static const std::filesystem::path root = [] {
    std::error_code error;
    const char* chosen = std::getenv("VORN_FUZZ_SCRATCH");
    std::filesystem::path base = chosen != nullptr && *chosen != '\0' ? chosen : "/dev/shm";
    if (!std::filesystem::is_directory(base, error)) base = std::filesystem::temp_directory_path();
    std::filesystem::path folder = base / ("vorn-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    // The static array starts zeroed and its last byte is never written, so the path stays
    // terminated.
    std::strncpy(ScratchPath, folder.c_str(), sizeof ScratchPath - 1);
    std::atexit(RemoveScratch);
    return folder;
  }();
  return root;
}

void DetachTerminal() {
  // Opening fails when the process has no controlling terminal, which leaves nothing to detach.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  (void)::ioctl(tty, TIOCNOTTY);
  ::close(tty);
}

}  // namespace vorn::fuzz
