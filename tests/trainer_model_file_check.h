// A reader for model files written by Vornlearn that checks every property a
// loader relies on without checking it itself: record structure and length,
// the root's 256 symbols, symbols and child flags present in suffix
// contexts, depths within MaxDepth and the order, and value ranges.
// Independent of trainer_core: it reads only the file's bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vorn::test {

// Turns the file's bytes into a map of contexts and then checks that map. The recursive reader
// stores a record under its context string before it descends into the children, so the map is
// filled in file order, parent before child. A structural failure ends the work early. Otherwise
// each record is compared with the one whose key lacks its oldest byte, which is why the
// comparisons wait until the whole tree is read. Both stages add to one error list, and an empty
// list means a valid file.
struct ModelRecord {
  int Depth = 0;
  std::vector<uint8_t> Symbols;
  std::vector<uint8_t> Values;  // bits 0-6 of EntryInfo
  std::vector<bool> HasChild;
};

struct ModelFileCheck {
  // Stays -1 when the file is empty, since no depth byte was read.
  int MaxDepth = -1;
  // Contexts by their string, oldest byte first; the root is "".
  std::map<std::string, ModelRecord> Records;
  std::vector<std::string> Errors;
  bool IsValid() const { return Errors.empty(); }
};

namespace detail {

struct ModelFileReader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  ModelFileCheck& check;

  void Fail(const std::string& what) {
    // The cap keeps a badly damaged file from flooding the test output; validity needs only the
    // first error.
    if (check.Errors.size() < 20) check.Errors.push_back(what + " (at byte " + std::to_string(pos) + ")");
  }

  bool ReadRecord(const std::string& key, int depth) {
    // Bounds the recursion whatever the bytes say, because MaxDepth is compared only after
    // reading.
    if (depth > 64) {
      Fail("records nested too deep");
      return false;
    }
    if (pos >= bytes.size()) {
      Fail("file ends inside a record");
      return false;
    }
    int last = bytes[pos++];
    // Covers every read in the entry loop below: a last index of 2 needs 6 more bytes, 255 needs
    // 512.
    if (pos + 2 * (last + 1) > bytes.size()) {
      Fail("file ends inside the entries of a record");
      return false;
    }
    ModelRecord record;
    record.Depth = depth;
    for (int k = 0; k <= last; ++k) {
      uint8_t info = bytes[pos++];
      record.Values.push_back(info & 0x7F);
      record.HasChild.push_back((info & 0x80) != 0);
      record.Symbols.push_back(bytes[pos++]);
    }
    check.Records[key] = record;
    // Child records follow all entries of their parent, in entry order, so this needs a second
    // loop.
    for (int k = 0; k <= last; ++k) {
      if (record.HasChild[k] && !ReadRecord(key + static_cast<char>(record.Symbols[k]), depth + 1)) return false;
    }
    return true;
  }
};

}  // namespace detail

// Parses and checks a model file written by a trainer of the given order.
inline ModelFileCheck CheckModelFile(std::span<const uint8_t> bytes, int trainerOrder) {
  ModelFileCheck check;
  detail::ModelFileReader reader{bytes, 0, check};
  if (bytes.empty()) {
    reader.Fail("empty file");
    return check;
  }
  check.MaxDepth = bytes[reader.pos++];
  if (!reader.ReadRecord("", 0)) return check;
  if (reader.pos != bytes.size()) reader.Fail("bytes after the root record");

  auto fail = [&](const std::string& key, const std::string& what) {
    std::string hex;
    // The unsigned type keeps bytes from 0x80 up at two hex digits instead of sign-extending them.
    for (unsigned char ch : key) {
      char part[4];
      std::snprintf(part, sizeof part, "%02x", ch);
      hex += part;
    }
    if (check.Errors.size() < 20) check.Errors.push_back("context '" + hex + "': " + what);
  };

  if (check.MaxDepth > trainerOrder) fail("", "MaxDepth above the trainer's order");
  int deepest = 0;
  for (const auto& [key, record] : check.Records) {
    deepest = std::max(deepest, record.Depth);
    if (record.Depth > check.MaxDepth) fail(key, "deeper than MaxDepth");
    bool seen[256] = {};
    for (uint8_t symbol : record.Symbols) {
      if (seen[symbol]) fail(key, "symbol listed twice");
      seen[symbol] = true;
    }
    size_t n = record.Symbols.size();
    if (n == 1) {
      if (record.Values[0] < 1 || record.Values[0] > 127) fail(key, "OnlyFrequency out of 1..127");
    } else {
      if (record.Values[0] < 1 || record.Values[0] > 127) fail(key, "EscapeValue out of 1..127");
      // Entries after the first store drops from 64: values 32, 0, 58 give scaled frequencies 64,
      // 64, 6.
      int scaled = 64;
      for (size_t k = 1; k < n; ++k) {
        if (record.Values[k] > 63) fail(key, "FrequencyDrop above 63");
        scaled -= record.Values[k];
        if (scaled < 1) fail(key, "scaled frequency below 1");
      }
    }
    // The root has no suffix, and substr(1) on its empty key would throw.
    if (key.empty()) {
      if (n != 256) fail(key, "root does not hold 256 symbols");
      continue;
    }
    auto suffix = check.Records.find(key.substr(1));
    if (suffix == check.Records.end()) {
      fail(key, "suffix context not stored");
      continue;
    }
    const ModelRecord& s = suffix->second;
    if (n > 1 && s.Symbols.size() == 1) fail(key, "multi-symbol context with a one-symbol suffix context");
    for (size_t k = 0; k < n; ++k) {
      size_t j = 0;
      while (j < s.Symbols.size() && s.Symbols[j] != record.Symbols[k]) ++j;
      if (j == s.Symbols.size()) {
        fail(key, "symbol missing from the suffix context");
      } else if (record.HasChild[k] && !s.HasChild[j]) {
        // If "ab" has a child for c, "abc" needs its suffix "bc", which is stored only when "b"
        // flags c.
        fail(key, "child flag missing in the suffix context");
      }
    }
  }
  // Catches a MaxDepth that is too large; the loop has already reported records that exceed it.
  if (deepest != check.MaxDepth) fail("", "MaxDepth is not the depth of the deepest record");
  return check;
}

}  // namespace vorn::test
