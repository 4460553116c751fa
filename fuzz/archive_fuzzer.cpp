// Restores arbitrary bytes as an archive through Vorn's own driver: member
// headers, names and streams, in a fresh folder per input, with -d. Beside
// not crashing, a run must end with 0 or -1, create nothing but plain files
// in its folder, and keep the archive whenever it failed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "compressor/vorn_driver.h"
#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;
using namespace vorn::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DetachTerminal();
  (void)ScratchRoot();
  // The driver's messages and progress lines are of no use here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = ScratchRoot();
  const fs::path run = root / "run";
  std::error_code error;
  fs::remove_all(run, error);
  fs::create_directory(run);
  {
    std::ofstream archive(run / "in.vrn", std::ios::binary);
    archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::current_path(run);
  const char* const argv[] = {"Vorn", "d", "-d", "in.vrn", nullptr};
  const int status = vorn::RunVorn(4, argv);
  fs::current_path(root);

  VORN_FUZZ_CHECK(status == 0 || status == -1);
  // Nothing beside the run's own folder, and inside it only plain files.
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    VORN_FUZZ_CHECK(entry.path().filename() == "run");
  }
  bool archiveLeft = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(run)) {
    VORN_FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
    if (entry.path().filename() == "in.vrn") archiveLeft = true;
  }
  // A failed run never removes its input. (A member named in.vrn may
  // replace it, so a completed run may leave a file of that name.)
  if (status != 0) VORN_FUZZ_CHECK(archiveLeft);
  fs::remove_all(run, error);
  return 0;
}
