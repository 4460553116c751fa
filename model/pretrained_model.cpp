// Starting a model from a pretrained model. The bytes are outside input:
// before anything is built they are checked whole for every property the
// building relies on (well-formed nested records ending with the bytes,
// distinct symbols, values in range, depth within the header, the suffix
// properties behind the suffix links). Only bytes that pass are ever
// built, and the allocator alone decides whether they fit.
#include "model/pretrained_model.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "model/model_internal.h"

namespace vorn {

namespace {

using model_file::ChildFlag;
using model_file::MaxEntryValue;
using model_file::TopScaledFrequency;
using model_file::ValueBits;

// The root holds every byte value, and is read as if reached through the
// byte 255, so it carries FlagHighPredecessor.
constexpr int RootLastIndex = 255;
constexpr int RootPredecessor = 255;
// An escape value above this puts a record's frequencies on the coarse
// scale: each is cut to a quarter (rounded up) and the escape halved.
constexpr uint32_t CoarseScaleEscape = 32;

// ---- Checking ---------------------------------------------------------------

struct CheckedEntry {
  uint8_t Symbol;
  int32_t Child;  // index of the child record, or -1
};

struct CheckedRecord {
  uint32_t FirstEntry;
  uint16_t EntryCount;
  int32_t Suffix = -1;
};

class ModelFileChecker {
 public:
  explicit ModelFileChecker(std::span<const uint8_t> bytes) : Bytes(bytes) {}

  // True when the bytes are a well-formed model.
  bool Check() {
    if (Bytes.empty()) return false;
    MaxDepth = Bytes[0];
    Position = 1;
    if (ReadRecord(0) != 0 || Position != Bytes.size()) return false;
    return LinkAndCheckSuffixes();
  }

 private:
  // Reads one record and its nested children; the index of the record, or
  // -1 when it is malformed. Depth is bounded by the header byte.
  int32_t ReadRecord(int depth) {
    if (depth > MaxDepth || Position >= Bytes.size()) return -1;
    const int lastIndex = Bytes[Position++];
    const int count = lastIndex + 1;
    if (depth == 0 && lastIndex != RootLastIndex) return -1;
    if (Bytes.size() - Position < 2u * count) return -1;
    const int32_t index = static_cast<int32_t>(Records.size());
    Records.push_back({static_cast<uint32_t>(Entries.size()), static_cast<uint16_t>(count)});

    bool seen[256] = {};
    const size_t infoStart = Position;
    int frequency = TopScaledFrequency;
    for (int k = 0; k < count; ++k) {
      uint8_t info = Bytes[Position++];
      uint8_t symbol = Bytes[Position++];
      if (seen[symbol]) return -1;
      seen[symbol] = true;
      uint8_t value = info & ValueBits;
      if (lastIndex == 0 || k == 0) {
        if (value < 1) return -1;  // an only frequency or an escape value: 1..127
      } else {
        // A drop that leaves no count is refused, so every state keeps 1 or more.
        if (value >= TopScaledFrequency) return -1;
        frequency -= value;
        if (frequency < 1) return -1;
      }
      Entries.push_back({symbol, -1});
    }
    for (int k = 0; k < count; ++k) {
      if (Bytes[infoStart + 2 * k] & ChildFlag) {
        int32_t child = ReadRecord(depth + 1);
        if (child < 0) return -1;
        Entries[Records[index].FirstEntry + k].Child = child;
      }
    }
    return index;
  }

  const CheckedEntry* Find(const CheckedRecord& record, uint8_t symbol) const {
    for (uint32_t i = record.FirstEntry; i < record.FirstEntry + record.EntryCount; ++i)
      if (Entries[i].Symbol == symbol) return &Entries[i];
    return nullptr;
  }

  // Parents come before their children, so every record's suffix is known
  // by the time its children are linked: a child of the root has the root
  // as suffix, any other child of symbol s the child of s in the parent's
  // suffix, which must exist and hold every symbol of the child.
  bool LinkAndCheckSuffixes() {
    bool marks[256];
    for (size_t r = 0; r < Records.size(); ++r) {
      const CheckedRecord& record = Records[r];
      for (uint32_t i = record.FirstEntry; i < record.FirstEntry + record.EntryCount; ++i) {
        const int32_t child = Entries[i].Child;
        if (child < 0) continue;
        int32_t suffix = 0;
        if (record.Suffix >= 0) {
          const CheckedEntry* match = Find(Records[record.Suffix], Entries[i].Symbol);
          if (match == nullptr || match->Child < 0) return false;
          suffix = match->Child;
        }
        Records[child].Suffix = suffix;
        const CheckedRecord& suffixRecord = Records[suffix];
        std::fill(std::begin(marks), std::end(marks), false);
        for (uint32_t j = suffixRecord.FirstEntry; j < suffixRecord.FirstEntry + suffixRecord.EntryCount; ++j)
          marks[Entries[j].Symbol] = true;
        const CheckedRecord& childRecord = Records[child];
        for (uint32_t j = childRecord.FirstEntry; j < childRecord.FirstEntry + childRecord.EntryCount; ++j)
          if (!marks[Entries[j].Symbol]) return false;
      }
    }
    return true;
  }

  std::span<const uint8_t> Bytes;
  size_t Position = 0;
  int MaxDepth = 0;
  std::vector<CheckedRecord> Records;
  std::vector<CheckedEntry> Entries;
};

// ---- Building -----------------------------------------------------------------

// Builds checked bytes into the block in the order of a plain reading of
// the file: contexts and state arrays are taken as their records come, so
// the allocator serves them exactly as it would serve that reading (from
// the gap, then from the top of the text area). Reading stops at the first
// request it cannot serve.
class ModelBuilder {
 public:
  ModelBuilder(Model& model, std::span<const uint8_t> bytes) : Target(model), Bytes(bytes) {}

  // False when the block ran out; the tree is then half built.
  [[nodiscard]] bool Build(Ref root) {
    Position = 1;
    if (!ReadContextRecord(root, RootPredecessor)) return false;
    LinkSuffixContexts(root);
    return true;
  }

 private:
  uint8_t Next() { return Bytes[Position++]; }

  bool ReadContextRecord(Ref contextRef, int predecessor) {
    for (;;) {
      Context* context = Target.Ctx(contextRef);
      context->SuffixContext = NullRef;
      context->LastIndex = Next();
      context->Flags = predecessor >= FirstHighSymbol ? FlagHighPredecessor : 0;
      if (context->LastIndex == 0) {
        SymbolState& only = context->OnlyState();
        uint8_t info = Next();
        only.Symbol = Next();
        if (only.Symbol >= FirstHighSymbol) context->Flags |= FlagHighSymbol;
        only.Frequency = info & ValueBits;
        if (!(info & ChildFlag)) {
          only.SetSuccessor(NullRef);
          return true;
        }
        Ref child = Target.Memory.TakeContext();
        if (child == NullRef) return false;
        only.SetSuccessor(child);
        contextRef = child;
        predecessor = only.Symbol;
        continue;
      }

      const int lastIndex = context->LastIndex;
      context->States = Target.Memory.TakeUnits(IndexOfUnits[(lastIndex + 2) / 2 - 1]);
      if (context->States == NullRef) return false;
      SymbolState* states = Target.States(context);
      for (int k = 0; k <= lastIndex; ++k) {
        states[k].Frequency = Next();
        states[k].Symbol = Next();
        if (states[k].Symbol >= FirstHighSymbol) context->Flags |= FlagHighSymbol;
      }
      const uint32_t escape = states[0].Frequency & ValueBits;
      if (escape < static_cast<uint32_t>(lastIndex) && escape < MaxEntryValue) context->Flags |= FlagRescaled;
      uint32_t total = escape;
      for (int k = 0; k <= lastIndex; ++k) {
        if (states[k].Frequency & ChildFlag) {
          states[k].Frequency &= ValueBits;
          Ref child = Target.Memory.TakeContext();
          if (child == NullRef) return false;
          states[k].SetSuccessor(child);
          if (!ReadContextRecord(child, states[k].Symbol)) return false;
        } else {
          states[k].SetSuccessor(NullRef);
        }
        states[k].Frequency =
            static_cast<uint8_t>(k == 0 ? TopScaledFrequency : states[k - 1].Frequency - (states[k].Frequency & ValueBits));
        total += states[k].Frequency;
      }
      if (escape > CoarseScaleEscape) {
        total = escape / 2;
        for (int k = 0; k <= lastIndex; ++k) {
          states[k].Frequency = static_cast<uint8_t>(states[k].Frequency - (3 * states[k].Frequency) / 4);
          total += states[k].Frequency;
        }
      }
      context->TotalFreq = static_cast<uint16_t>(total);
      return true;
    }
  }

  // A child's suffix is set before its own children are visited.
  void LinkSuffixContexts(Ref contextRef) {
    Context* context = Target.Ctx(contextRef);
    while (context->LastIndex == 0) {
      Ref child = context->OnlyState().Successor();
      if (child == NullRef) return;
      Context* suffix = Target.Ctx(context->SuffixContext);
      Target.Ctx(child)->SuffixContext = FindAnyState(Target, suffix, context->OnlyState().Symbol)->Successor();
      context = Target.Ctx(child);
      contextRef = child;
    }
    SymbolState* states = Target.States(context);
    for (int k = 0; k <= context->LastIndex; ++k) {
      Ref child = states[k].Successor();
      if (child == NullRef) continue;
      Target.Ctx(child)->SuffixContext =
          context->SuffixContext == NullRef
              ? contextRef
              : FindState(Target, Target.Ctx(context->SuffixContext), states[k].Symbol)->Successor();
      LinkSuffixContexts(child);
    }
  }

  Model& Target;
  std::span<const uint8_t> Bytes;
  size_t Position = 0;
};

}  // namespace

std::optional<PretrainedModel> PretrainedModel::FromBytes(std::span<const uint8_t> bytes) {
  if (!ModelFileChecker(bytes).Check()) return std::nullopt;
  return PretrainedModel(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

namespace {

// The largest tree kept for copying, its arrays and contexts together: a
// coder holds it beside its block, and a larger model is rarely the one
// started for file after file.
constexpr size_t MaxKeptTreeBytes = size_t{4} << 20;

bool CopyBuiltTree(Model& model, std::span<const uint8_t> bytes, Ref root) {
  const Model::BuiltTree& built = model.Built;
  UnitAllocator& memory = model.Memory;
  // Only into the state every build starts from: a fresh layout with the
  // root alone taken.
  const bool freshStart = memory.OnlyTheGapHasMoved() && memory.GapBottom == memory.UnitAreaStart &&
                          memory.GapTop == root && root == memory.BlockBytes - UnitBytes;
  if (built.BlockBytes != memory.BlockBytes || built.Contexts.empty() || !freshStart ||
      !std::equal(bytes.begin(), bytes.end(), built.ModelBytes.begin(), built.ModelBytes.end()))
    return false;
  memory.GapBottom = memory.UnitAreaStart + static_cast<uint32_t>(built.Arrays.size());
  memory.GapTop = memory.BlockBytes - static_cast<uint32_t>(built.Contexts.size());
  std::memcpy(memory.At(memory.UnitAreaStart), built.Arrays.data(), built.Arrays.size());
  std::memcpy(memory.At(memory.GapTop), built.Contexts.data(), built.Contexts.size());
  return true;
}

// A build that took its units from the gap alone changed nothing but the
// two stretches it filled and the gap's ends, and those are kept.
void KeepBuiltTree(Model& model, std::span<const uint8_t> bytes) {
  Model::BuiltTree& built = model.Built;
  const UnitAllocator& memory = model.Memory;
  const size_t arrays = memory.GapBottom - memory.UnitAreaStart, contexts = memory.BlockBytes - memory.GapTop;
  if (!memory.OnlyTheGapHasMoved() || arrays + contexts > MaxKeptTreeBytes) {
    built = {};
    return;
  }
  built.ModelBytes.assign(bytes.begin(), bytes.end());
  built.BlockBytes = memory.BlockBytes;
  built.Arrays.assign(memory.At(memory.UnitAreaStart), memory.At(memory.GapBottom));
  built.Contexts.assign(memory.At(memory.GapTop), memory.At(memory.GapTop) + contexts);
}

}  // namespace

PretrainedLoad LoadPretrainedModel(Model& model, Ref root) {
  const PretrainedModel* pretrained = model.Pretrained;
  // A model deeper than this stream's order is passed over.
  if (pretrained == nullptr || pretrained->Order() > model.ModelOrder) return PretrainedLoad::NotUsed;
  // The build depends on the model's bytes and the block's size alone, so
  // the tree it left is copied where both are the same.
  if (CopyBuiltTree(model, pretrained->Bytes(), root)) return PretrainedLoad::Loaded;
  if (ModelBuilder(model, pretrained->Bytes()).Build(root)) {
    KeepBuiltTree(model, pretrained->Bytes());
    return PretrainedLoad::Loaded;
  }
  model.Built = {};
  // What a fresh block cannot hold is refused whole; the block is laid out
  // afresh and the root taken again, as the start had left them.
  model.Memory.ResetAllocator();
  const Ref again = model.Memory.TakeContext();
  assert(again == root);
  model.Ctx(again)->SuffixContext = NullRef;
  return PretrainedLoad::DoesNotFit;
}

}  // namespace vorn
