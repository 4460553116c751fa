// Placeholder stream coders until the model lands: bytes stored as they are,
// 0xFF escaped as FF 00, the end as FF 01.
#include "model/stream_coder.h"

namespace vorn {

Status EncodeStream(Model& model, ByteWriter& archive, ByteReader& source, int, int, const ProgressSink& progress) {
  for (int c; (c = source.Get()) >= 0;) {
    archive.Put(static_cast<uint8_t>(c));
    if (c == 0xFF) archive.Put(0);
  }
  archive.Put(0xFF);
  archive.Put(1);
  if (progress.Report) progress.Report(progress.Context, source.Position(), archive.Position(), model.Memory.UsedBytes());
  return Status::Ok;
}

Status DecodeStream(Model& model, ByteWriter& output, ByteReader& archive, int, int, const ProgressSink& progress) {
  for (;;) {
    int c = archive.Get();
    if (c < 0) break;
    if (c == 0xFF) {
      int d = archive.Get();
      if (d != 0) break;
    }
    output.Put(static_cast<uint8_t>(c));
  }
  if (progress.Report) progress.Report(progress.Context, output.Position(), archive.Position(), model.Memory.UsedBytes());
  return Status::Ok;
}

}  // namespace vorn
