// The vorn package's native half: libvorn's C interface as Python objects.
// The Python half (vorn/__init__.py) gives it the standard library's shape;
// this side owns the library's objects, turns statuses into the package's
// exceptions, and lets go of the interpreter lock whenever the library codes,
// so that Python threads run while it does.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vorn/vorn.h"

namespace py = pybind11;

namespace {

// Raises the package's exception for `status` (vorn/_errors.py decides its
// class), naming what failed.
[[noreturn]] void Raise(vorn_status status, const std::string& context) {
  py::object error = py::module_::import("vorn._errors")
                         .attr("_error_for")(static_cast<int>(status), vorn_status_string(status), context);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void Check(vorn_status status, const char* context) {
  if (status != VORN_OK) Raise(status, context);
}

// A caller's bytes-like object (bytes, bytearray, memoryview, mmap, array)
// held as one contiguous view for the length of a call. While the view is
// held, a bytearray cannot be resized under the library's feet.
class InputView {
 public:
  explicit InputView(const py::object& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~InputView() { PyBuffer_Release(&view_); }
  InputView(const InputView&) = delete;
  InputView& operator=(const InputView&) = delete;
  const uint8_t* Data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t Size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// Output that the library grows, released on every path.
struct OwnedBuffer {
  vorn_buffer Raw{};
  OwnedBuffer() = default;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { vorn_buffer_free(&Raw); }
  py::bytes Bytes() const { return py::bytes(reinterpret_cast<const char*>(Raw.data), Raw.size); }
};

int AppendTo(void* opaque, const uint8_t* bytes, size_t count) {
  auto& buffer = *static_cast<std::string*>(opaque);
  try {
    buffer.append(reinterpret_cast<const char*>(bytes), count);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

// A reader over bytes in memory.
struct MemorySource {
  const uint8_t* Data;
  size_t Size;
  size_t Position = 0;
};

int ReadMemory(void* opaque, uint8_t* buffer, size_t capacity, size_t* got) {
  auto& source = *static_cast<MemorySource*>(opaque);
  const size_t count = std::min(capacity, source.Size - source.Position);
  if (count != 0) std::memcpy(buffer, source.Data + source.Position, count);
  source.Position += count;
  *got = count;
  return 0;
}

// A model made once from its file's bytes, shared by every call and thread
// that is given it: the library never writes to it.
class Model {
 public:
  explicit Model(const py::object& bytes) {
    InputView view(bytes);
    vorn_model* made = nullptr;
    Check(vorn_model_from_bytes(view.Data(), view.Size(), &made), "not a model");
    model_.reset(made);
    bytes_.assign(reinterpret_cast<const char*>(view.Data()), view.Size());
  }
  const vorn_model* Get() const { return model_.get(); }
  int Order() const { return vorn_model_order(model_.get()); }
  size_t Size() const { return bytes_.size(); }
  // The model file's bytes, so that a model can be pickled to another
  // process (a cluster's worker) and made there again.
  py::bytes Bytes() const { return py::bytes(bytes_); }

 private:
  struct Free {
    void operator()(vorn_model* model) const { vorn_model_free(model); }
  };
  std::unique_ptr<vorn_model, Free> model_;
  std::string bytes_;
};

const vorn_model* ModelOf(const py::object& model) {
  if (model.is_none()) return nullptr;
  return model.cast<const Model&>().Get();
}

py::bytes Train(const py::object& sample, int order, int memoryMb, int sizeKb) {
  InputView view(sample);
  const vorn_train_settings settings{order, memoryMb, sizeKb};
  OwnedBuffer model;
  vorn_status status;
  {
    py::gil_scoped_release released;
    status = vorn_train(&settings, view.Data(), view.Size(), &model.Raw, nullptr);
  }
  Check(status, "training failed");
  return model.Bytes();
}

// Every member of an archive of the text's format, restored one after
// another into one string of bytes.
py::bytes DecodeArchive(const py::object& data, const py::object& model) {
  InputView view(data);
  const vorn_model* used = ModelOf(model);
  std::string content;
  vorn_status status = VORN_OK;
  const char* context = nullptr;
  {
    py::gil_scoped_release released;
    MemorySource source{view.Data(), view.Size()};
    const vorn_reader reader{&ReadMemory, &source};
    vorn_archive_reader* archive = nullptr;
    status = vorn_archive_reader_create(&reader, used, &archive);
    const vorn_writer writer{&AppendTo, &content};
    for (;;) {
      if (status != VORN_OK) break;
      vorn_member_header header{};
      int found = 0;
      status = vorn_archive_next_member(archive, &header, &found);
      if (status != VORN_OK) {
        context = "not a Vorn archive or frame";
        break;
      }
      if (!found) break;
      status = vorn_archive_decode_member(archive, &writer, nullptr, nullptr);
      if (status != VORN_OK) context = "archive member";
    }
    vorn_archive_reader_free(archive);
  }
  if (status == VORN_WRITE_FAILED) status = VORN_OUT_OF_MEMORY;  // only the string can refuse
  Check(status, context != nullptr ? context : "archive");
  return py::bytes(content);
}


// ---- Frames -----------------------------------------------------------------

// A frame's options from the package's arguments: the level's settings and
// long-range window, with order, memory, method and the window (longLog
// -1: the level's) each replacing the level's when given. Settings given
// are taken exactly, as vornz takes them: every block at them.
vorn_frame_options FrameOptions(int level, const py::object& order, const py::object& memory,
                                const py::object& method, int longLog, int blockLog, int threads,
                                const vorn_model* model) {
  vorn_frame_options options = vorn_frame_default_options();
  Check(vorn_level_settings(level, &options.settings), "level");
  options.long_log = longLog >= 0 ? longLog : vorn_level_long_log(level);
  if (!order.is_none()) options.settings.order = order.cast<int>();
  if (!memory.is_none()) options.settings.memory_mb = memory.cast<int>();
  if (!method.is_none()) options.settings.method = method.cast<int>();
  options.exact_settings = !order.is_none() || !memory.is_none() || !method.is_none() ? 1 : 0;
  options.block_log = blockLog;
  options.threads = threads;
  options.model = model;
  return options;
}

// A bytes object of `size` bytes to be filled, then cut to what was used.
class GrowingBytes {
 public:
  explicit GrowingBytes(size_t size) : object_(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size))) {
    if (object_ == nullptr) throw py::error_already_set();
  }
  ~GrowingBytes() { Py_XDECREF(object_); }
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(object_)); }
  py::bytes Finish(size_t used) {
    if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(used)) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
  }

 private:
  PyObject* object_;
};

py::bytes CompressFrame(const py::object& data, int level, const py::object& order, const py::object& memory,
                        const py::object& method, int longLog, int blockLog, int threads, const py::object& model) {
  InputView view(data);
  const vorn_frame_options options =
      FrameOptions(level, order, memory, method, longLog, blockLog, threads, ModelOf(model));
  const size_t bound = vorn_frame_compress_bound(view.Size(), &options);
  if (bound == SIZE_MAX) Check(VORN_BAD_ARGUMENT, "settings");
  GrowingBytes frame(bound);
  size_t size = 0;
  vorn_status status;
  {
    py::gil_scoped_release released;
    status = vorn_frame_compress(&options, view.Data(), view.Size(), frame.Data(), bound, &size);
  }
  Check(status, "compressing");
  return frame.Finish(size);
}

py::bytes DecompressFrames(const py::object& data, const py::object& model, int threads) {
  InputView view(data);
  uint64_t contentSize = 0;
  Check(vorn_frame_content_size(view.Data(), view.Size(), &contentSize), "frame");
  if (contentSize > static_cast<uint64_t>(PY_SSIZE_T_MAX)) Check(VORN_OUT_OF_MEMORY, "frame content");
  GrowingBytes content(static_cast<size_t>(contentSize));
  size_t size = 0;
  vorn_status status;
  const vorn_model* used = ModelOf(model);
  {
    py::gil_scoped_release released;
    status = vorn_frame_decompress(used, threads, view.Data(), view.Size(), content.Data(),
                                   static_cast<size_t>(contentSize), &size);
  }
  // The ends promised this many bytes; more or fewer is a frame that lies.
  if (status == VORN_OK && size != contentSize) status = VORN_DAMAGED_INPUT;
  Check(status, "frame");
  return content.Finish(size);
}

// Output is produced in pieces of this size, and joined once.
constexpr size_t OutputPiece = size_t{1} << 18;

// One frame written from input given in pieces.
class FrameEncoder {
 public:
  FrameEncoder(int level, const py::object& order, const py::object& memory, const py::object& method,
               int longLog, int blockLog, int threads, const py::object& model)
      : model_(model) {
    const vorn_frame_options options =
        FrameOptions(level, order, memory, method, longLog, blockLog, threads, ModelOf(model));
    vorn_frame_encoder* made = nullptr;
    Check(vorn_frame_encoder_create(&options, &made), "compressor");
    encoder_.reset(made);
  }

  // Takes all of `data`; with `end`, finishes the frame. Returns the frame's
  // bytes that are ready.
  py::bytes Encode(const py::object& data, bool end) {
    InputView view(data);
    std::string out;
    vorn_input input{view.Data(), view.Size(), 0};
    vorn_status status = VORN_OK;
    {
      py::gil_scoped_release released;
      std::vector<uint8_t> piece(OutputPiece);
      for (;;) {
        vorn_output output{piece.data(), piece.size(), 0};
        int done = 0;
        status = vorn_frame_encode(encoder_.get(), &input, &output, end ? 1 : 0, &done);
        out.append(reinterpret_cast<const char*>(piece.data()), output.pos);
        if (status != VORN_OK) break;
        if (end ? done != 0 : (input.pos == input.size && output.pos < output.size)) break;
      }
    }
    Check(status, "compressing");
    return py::bytes(out);
  }

 private:
  struct Free {
    void operator()(vorn_frame_encoder* encoder) const { vorn_frame_encoder_free(encoder); }
  };
  py::object model_;  // kept alive for the encoder
  std::unique_ptr<vorn_frame_encoder, Free> encoder_;
};

// Frames restored from input given in pieces, with at most max_length bytes
// of output per call; what could not be given is kept for the next call.
class FrameDecoder {
 public:
  FrameDecoder(const py::object& model, int threads) : model_(model) {
    vorn_frame_decoder* made = nullptr;
    Check(vorn_frame_decoder_create(ModelOf(model), threads, &made), "decompressor");
    decoder_.reset(made);
  }

  // Feeds `data` (kept while output is pending) and returns up to maxLength
  // bytes (no limit when negative). `end` says that no more input follows.
  py::bytes Decode(const py::object& data, Py_ssize_t maxLength, bool end) {
    {
      InputView view(data);
      // What was taken is dropped only now, once per call, so that a large
      // piece given with a small max_length is not moved again and again.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
      taken_ = 0;
      pending_.insert(pending_.end(), view.Data(), view.Data() + view.Size());
    }
    const size_t limit = maxLength < 0 ? SIZE_MAX : static_cast<size_t>(maxLength);
    std::string out;
    vorn_status status = VORN_OK;
    {
      py::gil_scoped_release released;
      std::vector<uint8_t> piece(std::min(OutputPiece, std::max<size_t>(limit, 1)));
      while (out.size() < limit) {
        vorn_input input{pending_.data() + taken_, pending_.size() - taken_, 0};
        vorn_output output{piece.data(), std::min(piece.size(), limit - out.size()), 0};
        int done = 0;
        status = vorn_frame_decode(decoder_.get(), &input, &output, end ? 1 : 0, &done);
        taken_ += input.pos;
        out.append(reinterpret_cast<const char*>(piece.data()), output.pos);
        done_ = done != 0;
        if (status != VORN_OK) break;
        // Room left in the piece means the decoder wants input; taking
        // none and giving none means it has all it can have for now.
        if (output.pos < output.size && (taken_ == pending_.size() || (input.pos == 0 && output.pos == 0))) break;
      }
      outputPending_ = out.size() >= limit;
    }
    Check(status, "frame");
    return py::bytes(out);
  }

  bool Done() const { return done_; }
  bool OutputPending() const { return outputPending_; }
  size_t InputPending() const { return pending_.size() - taken_; }

  py::dict Info() const {
    vorn_frame_info info{};
    if (vorn_frame_decoder_info(decoder_.get(), &info) != VORN_OK) return py::dict();
    return InfoDict(info);
  }

  static py::dict InfoDict(const vorn_frame_info& info) {
    py::dict d;
    d["version"] = info.version;
    d["flags"] = info.flags;
    d["order"] = info.settings.order;
    d["memory"] = info.settings.memory_mb;
    d["method"] = info.settings.method;
    d["block_size"] = uint64_t{1} << info.block_log;
    d["model_identity"] = info.has_model ? py::object(py::int_(info.model_identity)) : py::none();
    d["mtime_ns"] = info.has_mtime ? py::object(py::int_(info.mtime_seconds * 1000000000LL +
                                                         static_cast<int64_t>(info.mtime_nanoseconds)))
                                   : py::none();
    d["read_only"] = info.read_only != 0;
    d["name"] = info.name_size != 0 ? py::object(py::bytes(reinterpret_cast<const char*>(info.name), info.name_size))
                                    : py::none();
    d["header_size"] = info.header_size;
    d["offset"] = info.offset;
    d["frame_size"] = info.frame_size;
    d["content_size"] = info.content_size;
    d["content_checksum"] = info.content_checksum;
    d["blocks"] = info.blocks;
    d["long_log"] = info.long_log;
    return d;
  }

 private:
  struct Free {
    void operator()(vorn_frame_decoder* decoder) const { vorn_frame_decoder_free(decoder); }
  };
  py::object model_;
  std::unique_ptr<vorn_frame_decoder, Free> decoder_;
  std::vector<uint8_t> pending_;
  size_t taken_ = 0;  // bytes at the front of pending_ that the decoder has taken
  bool done_ = false;
  bool outputPending_ = false;
};

// ---- The index of a seekable file ----------------------------------------------

// The frames of a file read through their index: bytes in memory, or a
// Python callable read_at(offset, size) -> bytes over a file of known size.
class FrameIndex {
 public:
  FrameIndex(const py::object& source, const py::object& size) {
    if (size.is_none()) {
      view_ = std::make_unique<InputView>(source);
      file_ = vorn_seekable{&ReadMemoryAt, view_.get(), view_->Size()};
    } else {
      readAt_ = source;
      file_ = vorn_seekable{&ReadCallableAt, this, size.cast<uint64_t>()};
    }
    vorn_frame_index* made = nullptr;
    vorn_status status;
    {
      py::gil_scoped_release released;
      status = vorn_frame_index_create(&file_, &made);
    }
    RethrowCallback();
    Check(status, "frame index");
    index_.reset(made);
  }

  uint64_t ContentSize() const { return vorn_frame_index_content_size(index_.get()); }

  py::list Frames() const {
    py::list frames;
    const size_t count = vorn_frame_index_frames(index_.get());
    for (size_t f = 0; f < count; ++f) {
      vorn_frame_info info{};
      Check(vorn_frame_index_frame(index_.get(), f, &info), "frame index");
      frames.append(FrameDecoder::InfoDict(info));
    }
    return frames;
  }

  // Every block of every frame as (content offset, content size, record
  // offset, record size, literal size), in file order; the content a block
  // restores is its literal bytes and its copies.
  py::list Blocks() const {
    py::list blocks;
    const size_t count = vorn_frame_index_frames(index_.get());
    for (size_t f = 0; f < count; ++f) {
      vorn_frame_info info{};
      Check(vorn_frame_index_frame(index_.get(), f, &info), "frame index");
      for (size_t b = 0; b < info.blocks; ++b) {
        vorn_block_info block{};
        Check(vorn_frame_index_block(index_.get(), f, b, &block), "frame index");
        blocks.append(py::make_tuple(block.content_offset, block.content_size, block.offset, block.record_size,
                                     block.literal_size));
      }
    }
    return blocks;
  }

  py::bytes Read(uint64_t begin, uint64_t end, const py::object& model, int threads) {
    if (begin > end || end > ContentSize()) {
      throw py::value_error("range " + std::to_string(begin) + ".." + std::to_string(end) +
                            " is not within the content's " + std::to_string(ContentSize()) + " bytes");
    }
    const vorn_model* used = ModelOf(model);
    std::string out;
    out.reserve(static_cast<size_t>(end - begin));
    const vorn_writer writer{&AppendTo, &out};
    vorn_status status;
    {
      py::gil_scoped_release released;
      status = vorn_frame_index_read(index_.get(), used, threads, begin, end, &writer);
    }
    RethrowCallback();
    if (status == VORN_WRITE_FAILED) status = VORN_OUT_OF_MEMORY;  // only the string can refuse
    Check(status, "frame");
    return py::bytes(out);
  }

 private:
  static int ReadMemoryAt(void* opaque, uint64_t offset, uint8_t* buffer, size_t size, size_t* got) {
    const auto& view = *static_cast<const InputView*>(opaque);
    *got = 0;
    if (offset >= view.Size()) return 0;
    *got = std::min<uint64_t>(size, view.Size() - offset);
    std::memcpy(buffer, view.Data() + offset, *got);
    return 0;
  }

  // Called on the thread that released the lock; the file object's own
  // failure is kept and raised once the library has returned.
  static int ReadCallableAt(void* opaque, uint64_t offset, uint8_t* buffer, size_t size, size_t* got) {
    auto& self = *static_cast<FrameIndex*>(opaque);
    *got = 0;
    py::gil_scoped_acquire held;
    try {
      py::bytes piece = self.readAt_(offset, size);
      char* data = nullptr;
      Py_ssize_t length = 0;
      if (PyBytes_AsStringAndSize(piece.ptr(), &data, &length) != 0) throw py::error_already_set();
      if (static_cast<size_t>(length) > size) return 1;
      std::memcpy(buffer, data, static_cast<size_t>(length));
      *got = static_cast<size_t>(length);
      return 0;
    } catch (py::error_already_set& error) {
      self.failure_ = std::make_unique<py::error_already_set>(std::move(error));
      return 1;
    }
  }

  void RethrowCallback() {
    if (failure_) {
      auto failure = std::move(failure_);
      throw py::error_already_set(std::move(*failure));
    }
  }

  struct Free {
    void operator()(vorn_frame_index* index) const { vorn_frame_index_free(index); }
  };
  std::unique_ptr<InputView> view_;
  py::object readAt_;
  vorn_seekable file_{};
  std::unique_ptr<py::error_already_set> failure_;
  std::unique_ptr<vorn_frame_index, Free> index_;
};

}  // namespace

PYBIND11_MODULE(_vorn, module) {
  module.doc() = "libvorn's C interface; use the vorn package, not this module.";
  module.attr("library_version") = vorn_version_string();
  module.attr("TRAIN_MIN_ORDER") = VORN_TRAIN_MIN_ORDER;
  module.attr("TRAIN_MAX_ORDER") = VORN_TRAIN_MAX_ORDER;
  module.attr("TRAIN_MIN_MEMORY_MB") = VORN_TRAIN_MIN_MEMORY_MB;
  module.attr("TRAIN_MAX_MEMORY_MB") = VORN_TRAIN_MAX_MEMORY_MB;
  module.attr("TRAIN_MIN_SIZE_KB") = VORN_TRAIN_MIN_SIZE_KB;
  module.attr("TRAIN_MAX_SIZE_KB") = VORN_TRAIN_MAX_SIZE_KB;

  py::class_<Model>(module, "Model")
      .def(py::init<const py::object&>(), py::arg("data"))
      .def_property_readonly("order", &Model::Order)
      .def_property_readonly("identity", [](const Model& m) { return vorn_model_identity(m.Get()); })
      .def("__len__", &Model::Size)
      .def("__bytes__", &Model::Bytes)
      .def(py::pickle([](const Model& m) { return py::make_tuple(m.Bytes()); },
                      [](const py::tuple& state) { return Model(state[0]); }));

  module.attr("MIN_LEVEL") = VORN_MIN_LEVEL;
  module.attr("MAX_LEVEL") = VORN_MAX_LEVEL;
  module.attr("MIN_ORDER") = VORN_MIN_ORDER;
  module.attr("MAX_ORDER") = VORN_MAX_ORDER;
  module.attr("MIN_MEMORY_MB") = VORN_MIN_MEMORY_MB;
  module.attr("MAX_MEMORY_MB") = VORN_MAX_MEMORY_MB;
  module.attr("MAX_METHOD") = VORN_MAX_METHOD;
  module.attr("MIN_LONG_LOG") = VORN_MIN_LONG_LOG;
  module.attr("MAX_LONG_LOG") = VORN_MAX_LONG_LOG;

  module.def("is_frame", [](const py::object& data) {
    InputView view(data);
    return vorn_is_frame(view.Data(), view.Size()) != 0;
  });
  module.def("level_settings", [](int level) {
    vorn_settings settings{};
    Check(vorn_level_settings(level, &settings), "level");
    return py::make_tuple(settings.order, settings.memory_mb, settings.method);
  });
  module.def("level_long_log", &vorn_level_long_log, py::arg("level"));
  module.def("compress_frame", &CompressFrame, py::arg("data"), py::arg("level"), py::arg("order"),
             py::arg("memory"), py::arg("method"), py::arg("long_log"), py::arg("block_log"), py::arg("threads"),
             py::arg("model"));
  module.def("decompress_frames", &DecompressFrames, py::arg("data"), py::arg("model"), py::arg("threads"));

  py::class_<FrameEncoder>(module, "FrameEncoder")
      .def(py::init<int, const py::object&, const py::object&, const py::object&, int, int, int,
                    const py::object&>(),
           py::arg("level"), py::arg("order"), py::arg("memory"), py::arg("method"), py::arg("long_log"),
           py::arg("block_log"), py::arg("threads"), py::arg("model"))
      .def("encode", &FrameEncoder::Encode, py::arg("data"), py::arg("end"));
  py::class_<FrameDecoder>(module, "FrameDecoder")
      .def(py::init<const py::object&, int>(), py::arg("model"), py::arg("threads"))
      .def("decode", &FrameDecoder::Decode, py::arg("data"), py::arg("max_length"), py::arg("end"))
      .def_property_readonly("done", &FrameDecoder::Done)
      .def_property_readonly("output_pending", &FrameDecoder::OutputPending)
      .def_property_readonly("input_pending", &FrameDecoder::InputPending)
      .def("info", &FrameDecoder::Info);
  py::class_<FrameIndex>(module, "FrameIndex")
      .def(py::init<const py::object&, const py::object&>(), py::arg("source"), py::arg("size") = py::none())
      .def_property_readonly("content_size", &FrameIndex::ContentSize)
      .def("frames", &FrameIndex::Frames)
      .def("blocks", &FrameIndex::Blocks)
      .def("read", &FrameIndex::Read, py::arg("begin"), py::arg("end"), py::arg("model"), py::arg("threads"));

  module.def("status_string", [](int status) { return vorn_status_string(static_cast<vorn_status>(status)); });
  module.def("train", &Train, py::arg("sample"), py::arg("order"), py::arg("memory"), py::arg("size_kb"));
  module.def("decode_archive", &DecodeArchive, py::arg("data"), py::arg("model"));
}
