// The one result type of the project. Library code returns it; only the two
// programs turn a value into a message and an exit status.
#pragma once

namespace vorn {

enum class Status {
  Ok,
  CorruptInput,    // a stream or record that no writer produces
  BadModelFile,    // "!Vorn.mdl" present but not a usable model
  OutOfMemory,     // the model block or a record could not be had
  CannotOpen,      // a file could not be opened or created
  ReadWriteError,  // a read or write failed, or ran past the end
};

}  // namespace vorn
