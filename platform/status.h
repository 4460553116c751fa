// The one result type of the project. Library code returns it; only the two
// programs turn a value into a message and an exit status.
#pragma once

namespace vorn {

// CorruptInput is returned by nothing yet: every byte sequence decodes to
// some symbols, so the stream decoder cannot tell a damaged stream from a
// sound one, and a stream cut short is reported through the reader
// (ByteReader::WentPastEnd), which the driver words as a read error. It is
// kept for the first check that can tell, such as a frame or a checksum
// around the stream.
enum class Status {
  Ok,
  CorruptInput,    // a stream or record that no writer produces
  BadModelFile,    // "!Vorn.mdl" present but not a usable model
  OutOfMemory,     // the model block or a record could not be had
  CannotOpen,      // a file could not be opened or created
  ReadWriteError,  // a read or write failed, or ran past the end
};

}  // namespace vorn
