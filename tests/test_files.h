// Files for the tests: the repository's own test data (the corpus and the
// golden tables under tests/data) and reading whole files. A file that
// cannot be read throws an exception naming it, so the test that needs it
// fails with that message instead of going on with an empty input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::test {

inline const std::filesystem::path DataDir = VORN_TEST_DATA_DIR;

inline std::filesystem::path CorpusFile(const std::string& name) { return DataDir / "corpus" / name; }
inline std::filesystem::path GoldenFile(const std::string& name) { return DataDir / "golden" / name; }

// The corpus, in sorted order. Named here rather than listed from the
// folder, so that the set of tests does not depend on what is on the disk.
inline const std::vector<std::string>& CorpusFiles() {
  static const std::vector<std::string> names = {
      "alice29.txt", "asyoulik.txt",   "fireworks.jpeg", "geo.protodata", "html",
      "kppkn.gtb",   "lcet10.txt", "paper-100k.pdf", "plrabn12.txt",  "urls.10K"};
  return names;
}

template <typename Container>
Container ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Container bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) { return ReadWhole<std::string>(path); }
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  return ReadWhole<std::vector<uint8_t>>(path);
}

}  // namespace vorn::test
