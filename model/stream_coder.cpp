// The stream coding loops. Per symbol: code in TopContext, escape down the
// suffix links (passing over contexts that hold only masked symbols) until
// the symbol is found, then update the model or take the successor shortcut,
// and normalise. The end of the input is the symbol -1, which escapes past
// the root; the decoder stops exactly there.
#include "model/stream_coder.h"

#include "model/symbol_coding.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <span>
#include <type_traits>

namespace vorn {

namespace {

void Report(const ProgressSink& progress, uint64_t plainOffset, uint64_t archiveOffset, const Model& model) {
  if (progress.Report) progress.Report(progress.Context, plainOffset, archiveOffset, model.Memory.UsedBytes());
}

// Starts loading a context record; at 12 bytes it may straddle two lines.
VORN_FORCE_INLINE void PrefetchContext(const Context* context) {
  VORN_PREFETCH(context);
  VORN_PREFETCH(reinterpret_cast<const uint8_t*>(context) + sizeof(Context) - 1);
}

// The next context to code in after an escape, or null past the root.
// Contexts whose symbols are all masked are passed over uncoded.
VORN_FORCE_INLINE Context* NextAfterEscape(Model& model, Context* context) {
  do {
    ++model.OrderGap;
    if (context->SuffixContext == NullRef) return nullptr;
    context = model.Ctx(context->SuffixContext);
  } while (context->LastIndex == model.EscapedLastIndex);
  return context;
}

// What a loop has to do after a symbol besides going on, as bits.
constexpr int ReportDue = 1;   // a progress line is due
constexpr int ModelFroze = 2;  // the unfrozen loop hands over to the frozen one

// After the hit: the shortcut straight into the successor context when the
// top context is at the model order and the successor exists; otherwise the
// full update and the mask check.
// The decoder passes where its byte goes (Decoding), the encoder nothing.
template <bool Frozen, bool Decoding = false>
VORN_FORCE_INLINE int FinishSymbol(Model& model, Context* coding, uint8_t* output = nullptr) {
  const SymbolState* coded = model.State(model.CodedState);
  // The decoder's byte is stored before the update can move its state, and
  // before anything is read that the store would make the compiler load again.
  if constexpr (Decoding) *output = coded->Symbol;
  Ref successor = coded->Successor();
  // Usually the next top context: start loading it while the update runs.
  // A text position is the byte the update's new context will predict.
  if (model.IsContext(successor)) {
    PrefetchContext(model.Ctx(successor));
    if (model.OrderGap == 0) {
      model.TopContext = successor;
      return 0;
    }
  } else if (successor != NullRef) {
    VORN_PREFETCH(model.Memory.At(successor));
  }
  UpdateModel<Frozen>(model, coding);
  int events = ClearMasksWhenDue(model) ? ReportDue : 0;
  // Only the update runs out of memory, so only it can freeze the model.
  if (!Frozen && VORN_UNLIKELY(model.Frozen)) events |= ModelFroze;
  return events;
}

// The loops come in two forms. The frozen model needs two rules on its
// multi-symbol totals (see model_internal.h); the form for every other model
// has none of their tests and hands over to the frozen form, between two
// symbols, when memory runs out under the freeze method. Each form keeps
// the coder in a local of its own, so that it stays in registers, and a
// hand-over passes it on. Null: the frozen form goes on from here.

// The encoder's use of the look-ahead table (look_ahead.h). One window of
// the last bytes is kept, that of the text 2 x Distance + 1 bytes on, and
// its slot is asked for at once; Distance symbols later that slot's
// records are asked for, and Distance + 1 after that the window is the
// coded text, and the slot is the symbol's own, to fill in. A ring keeps
// the slots in between, so each symbol hashes one window.
class LookAhead {
 public:
  explicit LookAhead(const Model& model) : Slots(model.LookAhead.Table()), Shift(64 - model.LookAhead.Bits()) {
    // Until the ring has gone round once its slots are any slot.
    for (LookAheadSlot*& slot : Ring) slot = Slots;
    for (int gap = 0; gap <= model_file::MaxCodingOrder; ++gap) {
      const int order = gap <= NearModelOrder ? model.ModelOrder : std::max(model.ModelOrder - gap, 1);
      // Eight bytes at most: longer contexts share their slot with the
      // others that end alike, which is mostly the same one.
      KeyMasks[gap] = order >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * order)) - 1;
    }
  }

  // How far ahead of the symbol being coded the window ends.
  static constexpr size_t Lead = 2 * LookAheadTable::Distance;

  // The window moves on by the byte Lead on from the symbol being coded.
  // Near the end of the input buffer that byte is not there yet, and is
  // left out: the hints are wrong for a few symbols.
  VORN_FORCE_INLINE void Take(uint8_t byte) { Window = Window << 8 | byte; }

  // Before the symbol is coded in `top`: the hints for later symbols, and
  // this one's slot, filled in now with what it will need next time.
  VORN_FORCE_INLINE LookAheadSlot* Begin(const Model& model, const Context* top) {
    assert(model.OrderGap >= 0 && model.OrderGap <= model_file::MaxCodingOrder);
    LookAheadSlot* const far = &Slots[((Window & KeyMasks[model.OrderGap]) * 0x9E3779B97F4A7C15ull) >> Shift];
    VORN_PREFETCH(far);
    Ring[Step % RingSize] = far;
    const LookAheadSlot& near = *Ring[(Step - LookAheadTable::Distance) % RingSize];
    const uintptr_t block = reinterpret_cast<uintptr_t>(model.Memory.BlockStart);
    Prefetch(block, near.Context);
    Prefetch(block, near.States);
    Prefetch(block, near.Suffix);
    Prefetch(block, near.SuffixStates);
    LookAheadSlot* const slot = Ring[(Step - Lead - 1) % RingSize];
    ++Step;
    slot->Context = model.TopContext;
    slot->States = top->States;
    slot->Suffix = top->SuffixContext;
    return slot;
  }

  // After the symbol is coded, before the update: the suffix has been
  // read by now in most cases (the escape, the binary cell, the update's
  // suffix step), so its states cost no wait. The root has none, and its
  // slot gets the bytes at the start of the block, as good a hint as any.
  VORN_FORCE_INLINE void End(const Model& model, LookAheadSlot* slot) {
    slot->SuffixStates = model.Ctx(slot->Suffix)->States;
  }

 private:
  static constexpr size_t RingSize = 32;
  static_assert(RingSize > Lead + 1 && (RingSize & (RingSize - 1)) == 0);

  // A slot from an earlier stream, or one whose record has moved since,
  // may hold anything, even a place past the block. A prefetch never
  // faults, and the address is reckoned as a number, not as a pointer into
  // the block, so any slot is only a useless load.
  static VORN_FORCE_INLINE void Prefetch(uintptr_t block, Ref ref) {
    VORN_PREFETCH(reinterpret_cast<const void*>(block + ref));
  }

  // A slot is keyed by the bytes of the model order while the top context
  // lies within this many orders of it. Further down, where binary data
  // lives (every byte escapes to order 1 or 0, and the top context is the
  // successor found there), it is keyed by the top context's own order:
  // the longer bytes never come again, and their slot would never be
  // found. With the key at the model order throughout, 0.1 % of the
  // symbols of a JPEG file and 18 % of a PDF found the context they were
  // hinted; so, 28 % and 40 %, with prose unchanged (73.5 % on the Bible).
  static constexpr int NearModelOrder = 3;

  LookAheadSlot* const Slots;
  const int Shift;
  uint64_t KeyMasks[model_file::MaxCodingOrder + 1];  // by OrderGap
  uint64_t Window = 0;
  size_t Step = 0;
  LookAheadSlot* Ring[RingSize];
};

// What the loop without the look-ahead holds in its place: it takes no
// bytes, and the reads for them go with it.
struct NoLookAhead {
  explicit NoLookAhead(const Model&) {}
  void Take(uint8_t) {}
};

// The encoder takes its symbols straight from the reader's buffer, in runs
// that end LookAhead::Lead bytes before the buffer does, so that neither
// the symbol nor the window's byte needs a test of the buffer's end; the
// reader is told where the run stopped before anything else reads it, and
// when the loop returns. The last bytes of each buffer go through the
// reader one by one.
class InputRun {
 public:
  explicit InputRun(ByteReader& source) : Source(source) { Restart(); }
  ~InputRun() { Source.MarkRead(Cursor); }
  InputRun(const InputRun&) = delete;
  InputRun& operator=(const InputRun&) = delete;

  // The next symbol (-1 at the end of the input); `window` takes the byte
  // Lead on where there is one.
  template <class Window>
  VORN_FORCE_INLINE int Next(Window& window) {
    if (VORN_LIKELY(Cursor != End)) {
      window.Take(Cursor[LookAhead::Lead]);
      return *Cursor++;
    }
    Source.MarkRead(Cursor);
    const int symbol = Source.Get();
    if (Source.BufferedBytes() >= LookAhead::Lead) window.Take(Source.Ahead()[LookAhead::Lead - 1]);
    Restart();
    return symbol;
  }

  // Hands the reader back its place, for a report or a hand-over; a report
  // may end the input, so the run starts again from the reader.
  ByteReader& Sync() {
    Source.MarkRead(Cursor);
    return Source;
  }
  void Restart() {
    const size_t buffered = Source.BufferedBytes();
    Cursor = Source.Ahead();
    End = Cursor + (buffered > LookAhead::Lead ? buffered - LookAhead::Lead : 0);
  }

 private:
  ByteReader& Source;
  const uint8_t* Cursor;
  const uint8_t* End;
};

// Below this order the model is small enough to stay in the cache, and
// the look-ahead is all cost (order 2: 12 % more time on manual pages;
// order 3 gains about as much as it costs).
constexpr int LookAheadFromOrder = 3;

template <bool Frozen, bool Ahead>
std::optional<Status> EncodeSymbols(Model& model, RangeEncoder& coder, ByteWriter& archive, ByteReader& source,
                                    const ProgressSink& progress) {
  RangeEncoder encoder = coder;
  std::conditional_t<Ahead, LookAhead, NoLookAhead> lookAhead(model);
  LookAheadSlot* slot = nullptr;
  InputRun input(source);
  for (;;) {
    const int symbol = input.Next(lookAhead);
    Context* context = model.Ctx(model.TopContext);
    // The suffix is needed after an escape and by the update after a hit.
    PrefetchContext(model.Ctx(context->SuffixContext));
    if constexpr (Ahead) slot = lookAhead.Begin(model, context);
    if (context->LastIndex != 0) {
      EncodeInMultiContext<Frozen>(model, encoder, context, symbol);
    } else {
      EncodeInBinaryContext(model, encoder, context, symbol);
    }
    while (model.CodedState == NullRef) {
      encoder.NormalizeEncoder(archive);
      context = NextAfterEscape(model, context);
      if (context == nullptr) {
        encoder.FlushEncoder(archive);
        Report(progress, input.Sync().Position(), archive.Position(), model);
        return encoder.Failed ? Status::ReadWriteError : Status::Ok;
      }
      EncodeAfterEscape<Frozen>(model, encoder, context, symbol);
    }
    if constexpr (Ahead) lookAhead.End(model, slot);
    if (const int events = FinishSymbol<Frozen>(model, context); VORN_UNLIKELY(events != 0)) {
      if (events & ReportDue) {
        // A failed stream is given up at the next report, not coded on to
        // its end.
        if (encoder.Failed) return Status::ReadWriteError;
        // A restart makes a report due at once, so a refused one ends the
        // stream at the symbol that ran out of memory.
        if (VORN_UNLIKELY(model.StartRefused)) return Status::BadModelFile;
        Report(progress, input.Sync().Position(), archive.Position(), model);
        input.Restart();
      }
      if (events & ModelFroze) {
        encoder.NormalizeEncoder(archive);
        coder = encoder;
        return std::nullopt;
      }
    }
    encoder.NormalizeEncoder(archive);
  }
}

Status StopPastEnd(const ProgressSink& progress, const ByteWriter& output, const ByteReader& archive,
                   const Model& model) {
  Report(progress, output.Position(), archive.Position(), model);
  return Status::Ok;
}

// The decoder writes its symbols straight into the output's buffer, in runs
// that end before the buffer does and before the buffered archive could run
// out: within a run no read can go past the end, so that check, like the
// buffer's, is made once per run. A run ends early at any event, since a
// report may end the archive; and the last symbols before each refill of
// the archive are decoded in runs of one.
constexpr size_t MaxArchiveBytesPerSymbol =
    static_cast<size_t>(MaxBytesPerNormalization) * (model_file::MaxCodingOrder + 1);

template <bool Frozen>
std::optional<Status> DecodeSymbols(Model& model, RangeDecoder& coder, ByteWriter& output, ByteReader& archive,
                                    const ProgressSink& progress) {
  RangeDecoder decoder = coder;
  for (;;) {
    const std::span<uint8_t> space = output.FreeSpace();
    uint8_t* out = space.data();
    uint8_t* const runEnd =
        out + std::clamp<size_t>(archive.BufferedBytes() / MaxArchiveBytesPerSymbol, 1, space.size());
    int events;
    for (;;) {
      Context* context = model.Ctx(model.TopContext);
      PrefetchContext(model.Ctx(context->SuffixContext));
      if (context->LastIndex != 0) {
        DecodeInMultiContext<Frozen>(model, decoder, context);
      } else {
        DecodeInBinaryContext(model, decoder, context);
      }
      while (VORN_UNLIKELY(model.CodedState == NullRef)) {
        decoder.NormalizeDecoder(archive);
        context = NextAfterEscape(model, context);
        if (context == nullptr) {
          output.MarkWritten(out);
          Report(progress, output.Position(), archive.Position(), model);
          return Status::Ok;
        }
        DecodeAfterEscape<Frozen>(model, decoder, context);
      }
      events = FinishSymbol<Frozen, true>(model, context, out++);
      if (VORN_UNLIKELY(events != 0)) break;
      if (VORN_UNLIKELY(out == runEnd)) break;
      decoder.NormalizeDecoder(archive);
    }
    // The symbol that ended the run is still to be normalised, with the
    // output as it is now, as a refill of the archive may report it.
    output.MarkWritten(out);
    if (VORN_UNLIKELY(events & ReportDue)) {
      if (VORN_UNLIKELY(model.StartRefused)) return Status::BadModelFile;
      Report(progress, output.Position(), archive.Position(), model);
    }
    decoder.NormalizeDecoder(archive);
    // A stream cut short stops at the symbol whose reads ran past its end,
    // not at the escape past the root that the all-one bytes read there
    // would give next.
    if (VORN_UNLIKELY(archive.WentPastEnd())) return StopPastEnd(progress, output, archive, model);
    if (VORN_UNLIKELY(events & ModelFroze)) {
      coder = decoder;
      return std::nullopt;
    }
  }
}

// The stream's pretrained model, in the model for the stream's restarts,
// and no longer than the stream: the caller owns it.
class StreamModelScope {
 public:
  StreamModelScope(Model& model, const PretrainedModel* pretrained) : Target(model) {
    Target.Pretrained = pretrained;
    Target.StartRefused = false;
  }
  ~StreamModelScope() { Target.Pretrained = nullptr; }
  StreamModelScope(const StreamModelScope&) = delete;
  StreamModelScope& operator=(const StreamModelScope&) = delete;

 private:
  Model& Target;
};

}  // namespace

bool CanStartStream(Model& model, int order, const PretrainedModel* pretrained) {
  const StreamModelScope scope(model, pretrained);
  return BeginModel(model, order, MethodRestart);
}

Status EncodeStream(Model& model, ByteWriter& archive, ByteReader& source, int order, int method,
                    const PretrainedModel* pretrained, const ProgressSink& progress) {
  const StreamModelScope scope(model, pretrained);
  RangeEncoder encoder;
  encoder.StartEncoding();
  if (!BeginModel(model, order, method)) return Status::BadModelFile;
  const bool ahead = model.ModelOrder >= LookAheadFromOrder;
  if (ahead) model.LookAhead.Prepare(model.Memory.BlockBytes);
  // A continued stream may start in a model frozen before. The hint puts
  // the unfrozen loop first, which measured 0.3 % fewer instructions.
  if (VORN_LIKELY(!model.Frozen)) {
    const std::optional<Status> done = ahead ? EncodeSymbols<false, true>(model, encoder, archive, source, progress)
                                             : EncodeSymbols<false, false>(model, encoder, archive, source, progress);
    if (done) return *done;
  }
  return ahead ? *EncodeSymbols<true, true>(model, encoder, archive, source, progress)
               : *EncodeSymbols<true, false>(model, encoder, archive, source, progress);
}

Status DecodeStream(Model& model, ByteWriter& output, ByteReader& archive, int order, int method,
                    const PretrainedModel* pretrained, const ProgressSink& progress) {
  const StreamModelScope scope(model, pretrained);
  RangeDecoder decoder;
  decoder.StartDecoding(archive);
  if (!BeginModel(model, order, method)) return Status::BadModelFile;
  if (VORN_LIKELY(!model.Frozen)) {
    const std::optional<Status> done = DecodeSymbols<false>(model, decoder, output, archive, progress);
    if (done) return *done;
  }
  return *DecodeSymbols<true>(model, decoder, output, archive, progress);
}

}  // namespace vorn
