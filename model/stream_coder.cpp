// The stream coding loops. Per symbol: code in TopContext, escape down the
// suffix links (passing over contexts that hold only masked symbols) until
// the symbol is found, then update the model or take the successor shortcut,
// and normalise. The end of the input is the symbol -1, which escapes past
// the root; the decoder stops exactly there.
#include "model/stream_coder.h"

#include "model/symbol_coding.h"

namespace vorn {

namespace {

void Report(const ProgressSink& progress, uint64_t plainOffset, uint64_t archiveOffset, const Model& model) {
  if (progress.Report) progress.Report(progress.Context, plainOffset, archiveOffset, model.Memory.UsedBytes());
}

// The next context to code in after an escape, or null past the root.
// Contexts whose symbols are all masked are passed over uncoded.
// Starts loading a context record; at 12 bytes it may straddle two lines.
VORN_FORCE_INLINE void PrefetchContext(const Context* context) {
  VORN_PREFETCH(context);
  VORN_PREFETCH(reinterpret_cast<const uint8_t*>(context) + sizeof(Context) - 1);
}

VORN_FORCE_INLINE Context* NextAfterEscape(Model& model, Context* context) {
  do {
    ++model.OrderGap;
    if (context->SuffixContext == NullRef) return nullptr;
    context = model.Ctx(context->SuffixContext);
  } while (context->LastIndex == model.EscapedLastIndex);
  return context;
}

// After the hit: the shortcut straight into the successor context when the
// top context is at the model order and the successor exists; otherwise the
// full update and the mask check. Returns true when a progress line is due.
VORN_FORCE_INLINE bool FinishSymbol(Model& model, Context* coding) {
  Ref successor = model.State(model.CodedState)->Successor();
  // Usually the next top context: start loading it while the update runs.
  // A text position is the byte the update's new context will predict.
  if (model.IsContext(successor)) {
    PrefetchContext(model.Ctx(successor));
    if (model.OrderGap == 0) {
      model.TopContext = successor;
      return false;
    }
  } else if (successor != NullRef) {
    VORN_PREFETCH(model.Memory.At(successor));
  }
  UpdateModel(model, coding);
  return ClearMasksWhenDue(model);
}

}  // namespace

Status EncodeStream(Model& model, ByteWriter& archive, ByteReader& source, int order, int method,
                    const ProgressSink& progress) {
  RangeEncoder encoder;
  encoder.StartEncoding();
  if (!BeginModel(model, order, method)) return Status::BadModelFile;
  for (;;) {
    const int symbol = source.Get();
    Context* context = model.Ctx(model.TopContext);
    // The suffix is needed after an escape and by the update after a hit.
    PrefetchContext(model.Ctx(context->SuffixContext));
    if (context->LastIndex != 0) {
      EncodeInMultiContext(model, encoder, context, symbol);
    } else {
      EncodeInBinaryContext(model, encoder, context, symbol);
    }
    while (model.CodedState == NullRef) {
      encoder.NormalizeEncoder(archive);
      context = NextAfterEscape(model, context);
      if (context == nullptr) {
        encoder.FlushEncoder(archive);
        Report(progress, source.Position(), archive.Position(), model);
        return encoder.Failed ? Status::ReadWriteError : Status::Ok;
      }
      EncodeAfterEscape(model, encoder, context, symbol);
    }
    if (FinishSymbol(model, context)) {
      // A failed stream is given up at the next report, not coded on to its end.
      if (VORN_UNLIKELY(encoder.Failed)) return Status::ReadWriteError;
      Report(progress, source.Position(), archive.Position(), model);
    }
    encoder.NormalizeEncoder(archive);
  }
}

Status DecodeStream(Model& model, ByteWriter& output, ByteReader& archive, int order, int method,
                    const ProgressSink& progress) {
  RangeDecoder decoder;
  decoder.StartDecoding(archive);
  if (!BeginModel(model, order, method)) return Status::BadModelFile;
  for (;;) {
    Context* context = model.Ctx(model.TopContext);
    PrefetchContext(model.Ctx(context->SuffixContext));
    if (context->LastIndex != 0) {
      DecodeInMultiContext(model, decoder, context);
    } else {
      DecodeInBinaryContext(model, decoder, context);
    }
    while (model.CodedState == NullRef) {
      decoder.NormalizeDecoder(archive);
      context = NextAfterEscape(model, context);
      if (context == nullptr) {
        Report(progress, output.Position(), archive.Position(), model);
        return Status::Ok;
      }
      DecodeAfterEscape(model, decoder, context);
    }
    output.Put(model.State(model.CodedState)->Symbol);
    if (FinishSymbol(model, context)) Report(progress, output.Position(), archive.Position(), model);
    decoder.NormalizeDecoder(archive);
    // A stream cut short would otherwise go on decoding the all-one bytes
    // read past the end for as long as they happen to give symbols.
    if (VORN_UNLIKELY(archive.WentPastEnd())) {
      Report(progress, output.Position(), archive.Position(), model);
      return Status::Ok;
    }
  }
}

}  // namespace vorn
