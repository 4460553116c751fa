// Preloaded into Vorn by a program test, never linked into it: operator new
// fails with std::bad_alloc for the one size named by the environment
// variable VORN_TEST_FAILING_NEW_SIZE, so that memory runs out at a chosen
// point inside a stream (the progress line's buffer of a name of known
// length) while the model block itself was had.
#include <cstdlib>
#include <new>

namespace {

std::size_t FailingSize() {
  static const std::size_t size = [] {
    const char* value = std::getenv("VORN_TEST_FAILING_NEW_SIZE");
    return value == nullptr ? std::size_t{0} : static_cast<std::size_t>(std::strtoull(value, nullptr, 10));
  }();
  return size;
}

}  // namespace

void* operator new(std::size_t size) {
  if (size != 0 && size == FailingSize()) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
