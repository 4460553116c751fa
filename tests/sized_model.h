// Model files of an exact size, for the tests that weigh a model against
// the memory by its bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vorn::test {

// A well-formed order-7 model file of exactly `size` bytes, from 1,000,000
// to 1,311,490: the root, the 256 order-1 contexts of every byte, and under
// each pair "ab" a one-symbol context of 'e' that opens a chain of up to
// five more ("abe", "abee", ...). Only a pair whose last byte is not 'e'
// is shortened or dropped, since no other context has one of its contexts
// as suffix.
inline std::vector<uint8_t> ModelOfExactly(size_t size) {
  constexpr size_t Full = 2 + 512 + 256 * (1 + 512 + 256 * 18);
  if (size > Full || size < 1000000) throw std::invalid_argument("no such model size");
  const size_t excess = Full - size;
  // A dropped pair takes its 2-byte entry and every 3-byte record of its
  // chain; a shortened chain takes 3 bytes a link.
  size_t drops = 0;
  while ((excess - 2 * drops) % 3 != 0) ++drops;
  size_t records = (excess - 2 * drops) / 3 - 6 * drops;
  std::vector<std::vector<int>> chain(256, std::vector<int>(256, 5));
  std::vector<std::vector<bool>> kept(256, std::vector<bool>(256, true));
  for (size_t d = 0; d < drops; ++d) kept[1][d] = false;
  for (int a = 0; a < 256 && records != 0; ++a) {
    for (int b = 0; b < 256 && records != 0; ++b) {
      if (b == 'e' || !kept[a][b]) continue;
      const int cut = static_cast<int>(std::min<size_t>(5, records));
      chain[a][b] -= cut;
      records -= static_cast<size_t>(cut);
    }
  }
  std::vector<uint8_t> model = {7, 255};
  for (int a = 0; a < 256; ++a) model.insert(model.end(), {static_cast<uint8_t>(a == 0 ? 0xC0 : 0x80), static_cast<uint8_t>(a)});
  for (int a = 0; a < 256; ++a) {
    int count = 0;
    for (int b = 0; b < 256; ++b) count += kept[a][b] ? 1 : 0;
    model.push_back(static_cast<uint8_t>(count - 1));
    bool first = true;
    for (int b = 0; b < 256; ++b) {
      if (!kept[a][b]) continue;
      model.insert(model.end(), {static_cast<uint8_t>(first ? 0xC0 : 0x80), static_cast<uint8_t>(b)});
      first = false;
    }
    for (int b = 0; b < 256; ++b) {
      if (!kept[a][b]) continue;
      for (int link = 0; link < chain[a][b]; ++link) model.insert(model.end(), {0, 0x81, 'e'});
      model.insert(model.end(), {0, 0x01, 'e'});
    }
  }
  return model;
}

}  // namespace vorn::test
