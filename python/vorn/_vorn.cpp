// The vorn package's native half: libvorn's C interface as Python objects.
// The Python half (vorn/__init__.py) gives it the standard library's shape;
// this side owns the library's objects, turns statuses into the package's
// exceptions, and lets go of the interpreter lock whenever the library codes,
// so that Python threads run while it does.
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>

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
    size_ = view.Size();
  }
  const vorn_model* Get() const { return model_.get(); }
  int Order() const { return vorn_model_order(model_.get()); }
  size_t Size() const { return size_; }

 private:
  struct Free {
    void operator()(vorn_model* model) const { vorn_model_free(model); }
  };
  std::unique_ptr<vorn_model, Free> model_;
  size_t size_ = 0;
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
      .def("__len__", &Model::Size);

  module.def("status_string", [](int status) { return vorn_status_string(static_cast<vorn_status>(status)); });
  module.def("train", &Train, py::arg("sample"), py::arg("order"), py::arg("memory"), py::arg("size_kb"));
  module.def("decode_archive", &DecodeArchive, py::arg("data"), py::arg("model"));
}
