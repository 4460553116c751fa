// The model file writer: ordering of states, scaled values and child flags,
// and the safe replacement of the file on disk.
#include "trainer/model_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>

namespace vorn::trainer {
namespace {

// Scaled values are computed in 64 bits and clamped to 127. That gives the
// bytes of a 32-bit computation wherever its value neither overflows nor
// reaches 2^31 (which a signed reading would turn into 1): it differs only
// for counts of 2^25 and more, far beyond the texts a model is made from.
uint8_t ClampEntryValue(uint64_t v) {
  if (v == 0) return 1;
  return static_cast<uint8_t>(v > MaxEntryValue ? MaxEntryValue : v);
}

uint32_t ScaledFrequency(uint32_t count, uint32_t top) {
  uint64_t f = (uint64_t{count} * TopScaledFrequency + top / 2) / top;
  return f == 0 ? 1 : static_cast<uint32_t>(f);
}

// Bytes collected in memory, for WriteModelFile.
struct VectorOutput {
  std::vector<uint8_t>& bytes;
  void Put(uint8_t b) { bytes.push_back(b); }
};

// Bytes streamed to an open file through a small buffer of its own: the
// program writes the file while the whole model block is still held, so a
// copy of the file in memory would only add to the peak.
class FileOutput {
 public:
  explicit FileOutput(std::FILE* file) : file_(file) {}
  void Put(uint8_t b) {
    if (used_ == buffer_.size()) Flush();
    buffer_[used_++] = b;
  }
  // False once any write has failed.
  bool Flush() {
    if (used_ != 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) failed_ = true;
    used_ = 0;
    return !failed_;
  }

 private:
  std::FILE* file_;
  std::array<uint8_t, 1 << 14> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
};

template <typename Output>
struct Writer {
  TrainerModel& m;
  Output& out;
  int maxDepth = 0;

  // One insertion pass: counts become non-increasing, and a state with a
  // child moves ahead of equal-count states without one.
  void OrderStates(Ref states, int n) {
    auto at = [&](int k) { return states + StateBytes * static_cast<uint32_t>(k); };
    for (int i = 1; i <= n; ++i) {
      for (int j = i; j > 0 && m.Count(at(j)) > m.Count(at(j - 1)); --j) m.SwapStates(at(j), at(j - 1));
      for (int j = i; j > 0 && m.Count(at(j)) == m.Count(at(j - 1)) && m.Successor(at(j)) != NullRef &&
                      m.Successor(at(j - 1)) == NullRef;
           --j) {
        m.SwapStates(at(j), at(j - 1));
      }
    }
  }

  void WriteContextRecord(Ref c, int depth) {
    for (;;) {
      if (depth > maxDepth) maxDepth = depth;
      int n = m.LastIndex(c);
      out.Put(static_cast<uint8_t>(n));
      if (n != 0) break;
      Ref only = TrainerModel::OnlyState(c);
      Ref child = m.Successor(only);
      out.Put(static_cast<uint8_t>(OnlyFrequency(m.Count(only), m.EscapeCount(c)) |
                                   (child != NullRef ? ChildFlag : 0)));
      out.Put(m.Symbol(only));
      if (child == NullRef) return;
      // The child's record follows the entry directly.
      c = child;
      ++depth;
    }

    int n = m.LastIndex(c);
    Ref states = m.States(c);
    OrderStates(states, n);
    uint32_t top = m.Count(states);
    if (top == 0) top = 1;
    uint64_t escapeValue = (uint64_t{m.EscapeCount(c)} * TopScaledFrequency + top / 2) / top;
    out.Put(static_cast<uint8_t>(ClampEntryValue(escapeValue) | (m.Successor(states) != NullRef ? ChildFlag : 0)));
    out.Put(m.Symbol(states));
    // Drops are measured from 64 for entry 0 even when its count is 0 (the
    // formula would give 1 there): the reader takes entry 0 as 64.
    uint32_t previous = TopScaledFrequency;
    for (int k = 1; k <= n; ++k) {
      Ref s = states + StateBytes * static_cast<uint32_t>(k);
      uint32_t scaled = ScaledFrequency(m.Count(s), top);
      assert(scaled <= previous);
      out.Put(static_cast<uint8_t>((previous - scaled) | (m.Successor(s) != NullRef ? ChildFlag : 0)));
      out.Put(m.Symbol(s));
      previous = scaled;
    }
    for (int k = 0; k <= n; ++k) {
      Ref child = m.Successor(states + StateBytes * static_cast<uint32_t>(k));
      if (child != NullRef) WriteContextRecord(child, depth + 1);
    }
  }
};

// Writes the model into an open file: the order as a placeholder for the
// depth byte, the records, then the depth byte over the placeholder.
bool WriteModelTo(std::FILE* file, TrainerModel& model, int order) {
  FileOutput out(file);
  out.Put(static_cast<uint8_t>(order));
  Writer<FileOutput> writer{model, out};
  writer.WriteContextRecord(model.Root, 0);
  if (!out.Flush()) return false;
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  if (std::fputc(writer.maxDepth, file) == EOF) return false;
  return std::fseek(file, 0, SEEK_END) == 0;
}

}  // namespace

uint8_t OnlyFrequency(uint32_t count, uint32_t escapeCount) {
  uint64_t v = escapeCount > 0 ? 2 * uint64_t{count} / escapeCount : count;
  return ClampEntryValue(v);
}

std::vector<uint8_t> WriteModelFile(TrainerModel& model, int order) {
  std::vector<uint8_t> bytes;
  VectorOutput out{bytes};
  // Offset 0 holds the order until the depth of the deepest record is known.
  out.Put(static_cast<uint8_t>(order));
  Writer<VectorOutput> writer{model, out};
  writer.WriteContextRecord(model.Root, 0);
  bytes[0] = static_cast<uint8_t>(writer.maxDepth);
  return bytes;
}

Status SaveModelFile(TrainerModel& model, int order, const char* path,
                     const std::function<void(const std::string&)>& temporaryCreated) {
  std::string target = path;
  std::string folder;
  if (size_t slash = target.rfind('/'); slash != std::string::npos) folder = target.substr(0, slash + 1);
  std::random_device random;
  std::string temporary;
  std::FILE* file = nullptr;
  // "x" refuses an existing name, so a name taken by another process is
  // never overwritten; a few random names are tried.
  for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".vornlearn-%08x.tmp", static_cast<unsigned>(random()));
    temporary = folder + name;
    file = std::fopen(temporary.c_str(), "wbx");
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) return Status::CannotOpen;
  if (temporaryCreated) temporaryCreated(temporary);
  bool written = WriteModelTo(file, model, order);
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (written && std::rename(temporary.c_str(), target.c_str()) == 0) return Status::Ok;
  std::remove(temporary.c_str());
  return Status::ReadWriteError;
}

}  // namespace vorn::trainer
