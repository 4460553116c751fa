// Files for the tests: the repository's own test data (the corpus and the
// golden tables under tests/data), reading and writing whole files, and the
// one kind of scratch folder. A file that cannot be read throws an exception
// naming it, so the test that needs it fails with that message instead of
// going on with an empty input.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Names in a folder, sorted.
inline std::vector<std::string> ListFolder(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder under the system's temporary folder, made with a name no
// other test can have, and removed with everything in it when the object
// goes.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Root = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& Path() const { return Root; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return Root / name; }

 private:
  std::filesystem::path Root;
};

// One row of a golden stream table (streams.tsv, recorded_streams.tsv): a
// corpus file coded at an order, a block size and a restoration method,
// with the golden model or without ("-"), and the stream's size and digest.
struct GoldenStream {
  std::string File;
  int Order = 0, Megabytes = 0, Method = 0;
  std::string ModelFile;
  size_t StreamBytes = 0;
  std::string Sha256;
};

inline std::vector<GoldenStream> ReadGoldenStreams(const std::filesystem::path& table) {
  std::vector<GoldenStream> rows;
  std::istringstream in(ReadFile(table));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    GoldenStream row;
    fields >> row.File >> row.Order >> row.Megabytes >> row.Method >> row.ModelFile >> row.StreamBytes >> row.Sha256;
    if (!fields) throw std::runtime_error("unreadable row in " + table.string() + ": " + line);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace vorn::test
