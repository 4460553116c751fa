// Preloaded into a program by a test (LD_PRELOAD), never linked into it:
// the race between a program's check of a name and its creation, made to
// happen every time. When the program is about to create a file whose path
// matches VORN_TEST_PLANT_PATTERN (an fnmatch(3) pattern, '*' matching '/'
// too), or to rename or link a file onto such a path, this library first
// makes something appear there, once per run, and then lets the call go on:
//   VORN_TEST_PLANT=file:BYTES   a regular file holding BYTES
//   VORN_TEST_PLANT=link:TARGET  a symbolic link to TARGET
// A test then checks that the planted file was never followed, emptied or
// replaced, and that the run failed cleanly or went around it.
//
// The calls watched are open, open64, openat and openat64 with O_CREAT,
// fopen and fopen64 for writing, rename, renameat, renameat2 and link.
// Any program test can use it: link nothing, add the target
// vorn_plant_before_create as a dependency and pass its file
// ($<TARGET_FILE:vorn_plant_before_create>) in RunOptions::Environment
// as "LD_PRELOAD=...", with the two variables above.
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> Planted{false};

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Plants the configured thing at `path` when it matches, the first time.
void PlantIfWatched(const char* path) {
  const char* pattern = std::getenv("VORN_TEST_PLANT_PATTERN");
  const char* plant = std::getenv("VORN_TEST_PLANT");
  if (path == nullptr || pattern == nullptr || plant == nullptr) return;
  if (::fnmatch(pattern, path, 0) != 0) return;
  if (Planted.exchange(true)) return;
  if (std::strncmp(plant, "link:", 5) == 0) {
    (void)::symlink(plant + 5, path);
    return;
  }
  if (std::strncmp(plant, "file:", 5) != 0) return;
  using OpenFunction = int (*)(const char*, int, ...);
  static const auto realOpen = Next<OpenFunction>("open");
  const int descriptor = realOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) return;
  const size_t length = std::strlen(plant + 5);
  (void)!::write(descriptor, plant + 5, length);
  ::close(descriptor);
}

bool WritesFile(const char* mode) { return mode != nullptr && std::strpbrk(mode, "wax") != nullptr; }

mode_t ModeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if ((flags & O_CREAT) != 0) PlantIfWatched(path);
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if ((flags & O_CREAT) != 0) PlantIfWatched(path);
  static const auto next = Next<int (*)(const char*, int, ...)>("open64");
  return next(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if ((flags & O_CREAT) != 0) PlantIfWatched(path);
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return next(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  if ((flags & O_CREAT) != 0) PlantIfWatched(path);
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
  return next(folder, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  if (WritesFile(mode)) PlantIfWatched(path);
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
  return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (WritesFile(mode)) PlantIfWatched(path);
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
  return next(path, mode);
}

int rename(const char* from, const char* to) {
  PlantIfWatched(to);
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  PlantIfWatched(to);
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  PlantIfWatched(to);
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return next(fromFolder, from, toFolder, to, flags);
}

int link(const char* from, const char* to) {
  PlantIfWatched(to);
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  return next(from, to);
}

}  // extern "C"
