// The damage sweep over frames of the whole corpus: every truncation of each
// file's frame, and 2,000 random single-bit flips among them. No restore may
// end in VORN_OK with bytes other than the file's, and whatever a failed
// restore wrote must be the file's first bytes. The files are swept on
// threads of their own, since each one is a few thousand restores.
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Sweep {
  std::string Name;
  Bytes Content, Frame;
  int Flips;
  std::string Fault;  // the first fault met, empty when none
  int Truncations = 0, FlipsRefused = 0, FlipsHarmless = 0;
};

// Restores `frame` in one call into room for one byte more than the file.
vorn_status Restore(const uint8_t* frame, size_t frameSize, size_t room, Bytes& content) {
  content.resize(room);
  size_t size = 0;
  const vorn_status status = vorn_frame_decompress(nullptr, 1, frame, frameSize, content.data(), room, &size);
  content.resize(size);
  return status;
}

void SweepFrame(Sweep& sweep, unsigned seed) {
  const size_t room = sweep.Content.size() + 1;
  Bytes content;
  const auto judge = [&](vorn_status status, const std::string& what) {
    const bool prefix = content.size() <= sweep.Content.size() &&
                        std::equal(content.begin(), content.end(), sweep.Content.begin());
    if (!prefix || (status == VORN_OK && content.size() != sweep.Content.size())) {
      if (sweep.Fault.empty()) sweep.Fault = sweep.Name + ": " + what + " restored other bytes";
      return false;
    }
    return status != VORN_OK;
  };
  for (size_t size = 0; size < sweep.Frame.size(); ++size) {
    const vorn_status status = Restore(sweep.Frame.data(), size, room, content);
    if (!judge(status, "cut at " + std::to_string(size)) && sweep.Fault.empty()) {
      sweep.Fault = sweep.Name + ": cut at " + std::to_string(size) + " restored as whole";
    }
    ++sweep.Truncations;
  }
  std::mt19937 random(seed);
  for (int flip = 0; flip < sweep.Flips; ++flip) {
    Bytes spoilt = sweep.Frame;
    const size_t at = random() % spoilt.size();
    spoilt[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    const vorn_status status = Restore(spoilt.data(), spoilt.size(), room, content);
    if (judge(status, "a flip at " + std::to_string(at))) {
      ++sweep.FlipsRefused;
    } else if (status == VORN_OK) {
      ++sweep.FlipsHarmless;  // the file's own bytes: a flip the decoder never reads
    }
  }
}

TEST(FrameSweep, NoTruncationOrBitFlipOfACorpusFrameRestoresOtherBytes) {
  std::vector<Sweep> sweeps;
  const std::vector<std::string>& files = vorn::test::CorpusFiles();
  for (const std::string& name : files) {
    Sweep sweep;
    sweep.Name = name;
    sweep.Content = vorn::test::ReadBytes(vorn::test::CorpusFile(name));
    // Level 1, whose blocks hold each file whole.
    vorn_frame_options options = vorn_frame_default_options();
    ASSERT_EQ(vorn_level_settings(1, &options.settings), VORN_OK);
    sweep.Frame.resize(vorn_frame_compress_bound(sweep.Content.size(), &options));
    size_t size = 0;
    ASSERT_EQ(vorn_frame_compress(&options, sweep.Content.data(), sweep.Content.size(), sweep.Frame.data(),
                                  sweep.Frame.size(), &size),
              VORN_OK);
    sweep.Frame.resize(size);
    sweep.Flips = 2000 / static_cast<int>(files.size());
    sweeps.push_back(std::move(sweep));
  }
  std::vector<std::thread> threads;
  std::atomic<size_t> next{0};
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < count; ++t) {
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < sweeps.size();) SweepFrame(sweeps[i], static_cast<unsigned>(i) + 1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  int truncations = 0, refused = 0, harmless = 0;
  for (const Sweep& sweep : sweeps) {
    EXPECT_EQ(sweep.Fault, "");
    truncations += sweep.Truncations;
    refused += sweep.FlipsRefused;
    harmless += sweep.FlipsHarmless;
  }
  EXPECT_GE(refused + harmless, 2000);
  std::printf("%d truncations refused; of %d flips %d refused, %d never read\n", truncations, refused + harmless,
              refused, harmless);
}

}  // namespace
