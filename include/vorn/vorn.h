/* libvorn: the Vorn compressor's engine as a C library.
 *
 * Compresses text into bare streams (the compressed bytes alone, nothing
 * around them) or into Vorn archive members (a 16-byte header, the file's
 * name, then the stream), and restores both. Every stream is the same bytes
 * the Vorn program writes at the same settings and with the same model.
 *
 * Conventions of the whole interface:
 * - Every function that can fail returns a vorn_status; VORN_OK is 0.
 * - No function prints, exits, aborts on bad input, reads the environment,
 *   or touches the file system or the current directory. Compressed input is
 *   treated as hostile: damaged or cut streams end with a status, and no
 *   bytes go to a writer after it has refused some.
 * - Pointers documented as "optional" may be NULL; every other pointer must
 *   be valid, or the function returns VORN_BAD_ARGUMENT.
 * - Objects (vorn_model, vorn_coder, vorn_archive_reader) are made by a
 *   *_create or *_from_bytes function and released by their *_free function,
 *   which accepts NULL.
 *
 * Thread safety: the library has no global mutable state. A vorn_model is
 * read-only once made and may be used by any number of streams on any
 * number of threads at the same time. A vorn_coder and a
 * vorn_archive_reader may be used by one thread at a time; different ones
 * may run in parallel. Callbacks are called only on the calling thread,
 * during the call that was given them.
 */
#ifndef VORN_VORN_H
#define VORN_VORN_H

#include <stddef.h>
#include <stdint.h>

#include "vorn/vorn_version.h"

/* The library's own functions; a shared library exports these alone. */
#if defined(__GNUC__)
#define VORN_API __attribute__((visibility("default")))
#else
#define VORN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ------------------------------------------------------------ */

typedef enum vorn_status {
  VORN_OK = 0,
  /* Input that no writer produces: an archive member whose header is not a
   * member header (signature, variant, order 1 or method 3) or whose name is
   * not a plain file name. */
  VORN_DAMAGED_INPUT = 1,
  /* The input ended inside a stream, or inside a member's header or name. */
  VORN_TRUNCATED_INPUT = 2,
  /* The model block or a working buffer could not be had. */
  VORN_OUT_OF_MEMORY = 3,
  /* A writer callback refused bytes. */
  VORN_WRITE_FAILED = 4,
  /* A reader callback reported a failure, or claimed more bytes than its
   * buffer holds. */
  VORN_READ_FAILED = 5,
  /* Model bytes that are not a well-formed model, or a model that the
   * stream would use (one not deeper than its order) too large for the
   * stream's memory. */
  VORN_UNUSABLE_MODEL = 6,
  /* A null pointer where one is required, settings out of range, a member
   * name that is not plain, or a call out of turn. */
  VORN_BAD_ARGUMENT = 7,
  /* A progress callback asked to stop. */
  VORN_CANCELLED = 8,
  /* The engine met a state it never should (while encoding, an interval of
   * no width to code): what was written is no stream and must be
   * discarded. A fault of the library, never of the input. */
  VORN_INTERNAL_ERROR = 9,
  /* vorn_decode_buffer's output_limit was reached: the stream restores to
   * more bytes than the caller allowed; or a frame call's output buffer is
   * too small for what it must hold. */
  VORN_OUTPUT_FULL = 10,
  /* A frame of a format version this library does not know. */
  VORN_UNKNOWN_VERSION = 11,
  /* A frame that uses a flag or holds a section this library does not
   * know (a later version's), refused rather than misread. */
  VORN_UNKNOWN_FEATURE = 12,
  /* A frame made with a model, restored without one. */
  VORN_MODEL_REQUIRED = 13,
  /* A frame made with another model than the one given. */
  VORN_WRONG_MODEL = 14,
  /* A block or a frame's content whose checksum does not match: damage. */
  VORN_CHECKSUM_MISMATCH = 15
} vorn_status;

/* A short English description of `status` ("ok", "damaged input", ...), a
 * static string; "unknown status" for a value outside the enumeration. */
VORN_API const char* vorn_status_string(vorn_status status);

/* The library's version as "MAJOR.MINOR.PATCH", a static string. Compare
 * with VORN_VERSION_STRING to tell the header from the library linked. */
VORN_API const char* vorn_version_string(void);

/* ---- Settings ----------------------------------------------------------- */

#define VORN_MIN_ORDER 2
#define VORN_MAX_ORDER 16
#define VORN_DEFAULT_ORDER 4
#define VORN_MIN_MEMORY_MB 1
#define VORN_MAX_MEMORY_MB 256
#define VORN_DEFAULT_MEMORY_MB 10
/* What the model does when its memory is full. */
#define VORN_METHOD_RESTART 0 /* start afresh (the default) */
#define VORN_METHOD_CUT_OFF 1 /* prune the model and go on (slow) */
#define VORN_METHOD_FREEZE 2  /* stop learning */
#define VORN_MAX_METHOD 2

/* The settings of one stream. A decoder needs the settings the stream was
 * encoded with: a bare stream does not record them (an archive member's
 * header does). */
typedef struct vorn_settings {
  int order;     /* model order, VORN_MIN_ORDER..VORN_MAX_ORDER */
  int memory_mb; /* model memory in megabytes, VORN_MIN_MEMORY_MB..VORN_MAX_MEMORY_MB */
  int method;    /* VORN_METHOD_RESTART, VORN_METHOD_CUT_OFF or VORN_METHOD_FREEZE */
} vorn_settings;

/* Order 4, 10 MB, method 0: the Vorn program's defaults. */
VORN_API vorn_settings vorn_default_settings(void);

/* `settings` with each field clamped into its range, as the Vorn program
 * clamps its -o, -m and -r switches (order 40 becomes 16, memory 0 becomes
 * 1, method -1 becomes 0). Functions taking settings do not clamp: they
 * return VORN_BAD_ARGUMENT for a value out of range. */
VORN_API vorn_settings vorn_clamp_settings(vorn_settings settings);

/* ---- Callbacks ---------------------------------------------------------- */

/* Supplies up to `capacity` bytes at `buffer` and stores their count in
 * *got; a count of 0 means the input has ended. Returns 0 on success, any
 * other value for a failure (the call then returns VORN_READ_FAILED). A
 * count above `capacity` is never trusted: it is a failure of the reader
 * too, and none of those bytes is used. */
typedef int (*vorn_read_fn)(void* opaque, uint8_t* buffer, size_t capacity, size_t* got);

/* Takes all `count` bytes at `bytes` (count is never 0). Returns 0 when
 * they were all taken; any other value refuses them, and the call stops as
 * soon as it can with VORN_WRITE_FAILED, giving this writer nothing more. */
typedef int (*vorn_write_fn)(void* opaque, const uint8_t* bytes, size_t count);

/* Told the bytes read so far and the bytes written so far by the stream in
 * progress (bytes_in counts the reader's bytes, bytes_out the writer's,
 * buffered bytes included): before each piece asked of the reader (at
 * least once per 65,536 bytes of input), now and then while coding, and
 * once at the stream's end. Returning a value other than 0 asks the call to
 * stop: it returns VORN_CANCELLED as soon as it can (at the next symbol),
 * and gives the writer nothing more. */
typedef int (*vorn_progress_fn)(void* opaque, uint64_t bytes_in, uint64_t bytes_out);

typedef struct vorn_reader {
  vorn_read_fn read;
  void* opaque; /* passed to read as it is */
} vorn_reader;

typedef struct vorn_writer {
  vorn_write_fn write;
  void* opaque;
} vorn_writer;

typedef struct vorn_progress {
  vorn_progress_fn report;
  void* opaque;
} vorn_progress;

/* What a stream call did, filled in on every return (also on failure):
 * bytes_in is what the stream took from its reader: the whole input when
 * encoding, and exactly the stream's own length when decoding (so whatever
 * followed the stream starts at that offset); bytes_out is what went to the
 * writer. After VORN_CANCELLED (or any other failure) bytes_in is what the
 * engine had consumed when it stopped: never more than the reader
 * supplied, and less when the stop came between two pieces' ends, since
 * bytes read ahead and not yet coded are not counted. */
typedef struct vorn_stream_info {
  uint64_t bytes_in;
  uint64_t bytes_out;
} vorn_stream_info;

/* ---- Pretrained models -------------------------------------------------- */

/* A pretrained model, as the Vornlearn program writes it into "!Vorn.mdl".
 * A stream coded with a model restores only with the same model, and one
 * coded without restores only without: neither stream nor archive records
 * which. */
typedef struct vorn_model vorn_model;

/* Checks `size` bytes at `bytes` as a model file and, when they are one,
 * makes *model from a copy of them (the caller's bytes may go at once).
 * The bytes are checked here once; streams build from the model without
 * copying or checking it again.
 * Returns VORN_OK; VORN_UNUSABLE_MODEL when the bytes are not a well-formed
 * model (*model is then NULL); VORN_OUT_OF_MEMORY; VORN_BAD_ARGUMENT when
 * `model` is NULL, or `bytes` is NULL and `size` is not 0. The model is
 * read-only: any number of streams and threads may share it until
 * vorn_model_free. */
VORN_API vorn_status vorn_model_from_bytes(const void* bytes, size_t size, vorn_model** model);

/* Releases a model made by vorn_model_from_bytes; NULL is ignored. No stream
 * may be using it. */
VORN_API void vorn_model_free(vorn_model* model);

/* The greatest order the model holds (0..255). A stream whose order is
 * below it does not use the model and codes as if none were given, exactly
 * as the Vorn program passes over such a "!Vorn.mdl", whatever the model's
 * size: the order is looked at first. Returns -1 for NULL. */
VORN_API int vorn_model_order(const vorn_model* model);

/* ---- Coders ------------------------------------------------------------- */

/* The working memory of streams: the model block (memory_mb megabytes) and
 * the coding state. Keeping one across many streams saves setting up a block
 * for each; every stream call also accepts NULL and then makes and frees a
 * coder of its own. A coder serves one stream at a time. */
typedef struct vorn_coder vorn_coder;

/* Makes *coder. The block itself is reserved by the first stream. Returns
 * VORN_OK, VORN_OUT_OF_MEMORY or VORN_BAD_ARGUMENT (NULL `coder`). */
VORN_API vorn_status vorn_coder_create(vorn_coder** coder);

/* Releases a coder and its block; NULL is ignored. */
VORN_API void vorn_coder_free(vorn_coder* coder);

/* ---- Bare streams over callbacks ---------------------------------------- */

/* Compresses everything `source` supplies into one bare stream for
 * `output`. `coder`, `model` and `progress` are optional; `info` is
 * optional and filled in on every return. Returns VORN_OK;
 * VORN_READ_FAILED, VORN_WRITE_FAILED, VORN_CANCELLED, VORN_INTERNAL_ERROR
 * (the stream is then incomplete and must be discarded); VORN_OUT_OF_MEMORY
 * when the block cannot be had; VORN_UNUSABLE_MODEL when a model that
 * the stream uses (one not deeper than settings->order) does not fit into
 * settings->memory_mb (nothing is written then), decided as Vorn decides: a
 * model of more bytes than the memory never fits, any other fits when every
 * context of it can be had from a freshly laid out block of that size;
 * VORN_BAD_ARGUMENT. */
VORN_API vorn_status vorn_encode(vorn_coder* coder, const vorn_settings* settings, const vorn_model* model,
                                 const vorn_reader* source, const vorn_writer* output,
                                 const vorn_progress* progress, vorn_stream_info* info);

/* Restores one bare stream from `source` into `output`, with the settings
 * and model it was encoded with. The stream's end is found by decoding it;
 * info->bytes_in tells where it was. The decoder reads ahead in pieces of up
 * to 65,536 bytes, so `source` may have been asked for bytes behind the
 * stream; to decode what follows a stream, seek back to bytes_in, or use
 * vorn_decode_buffer or the archive reader. Returns VORN_OK;
 * VORN_TRUNCATED_INPUT when the input ended inside the stream (what was
 * decoded before has been written); VORN_READ_FAILED, VORN_WRITE_FAILED,
 * VORN_CANCELLED, VORN_OUT_OF_MEMORY, VORN_UNUSABLE_MODEL,
 * VORN_BAD_ARGUMENT as for vorn_encode. Damage inside a stream cannot be
 * told from data: it decodes into other bytes, or ends as truncated. */
VORN_API vorn_status vorn_decode(vorn_coder* coder, const vorn_settings* settings, const vorn_model* model,
                                 const vorn_reader* source, const vorn_writer* output,
                                 const vorn_progress* progress, vorn_stream_info* info);

/* ---- Bare streams between buffers --------------------------------------- */

/* Growable output owned by the caller. Start from all zero; the library
 * appends at data + size, growing data with realloc as needed (capacity is
 * the allocated size). Release with vorn_buffer_free (or free(data)). On
 * failure the bytes appended so far stay in the buffer. */
typedef struct vorn_buffer {
  uint8_t* data;
  size_t size;
  size_t capacity;
} vorn_buffer;

/* Frees buffer->data and sets the buffer to all zero; NULL is ignored. */
VORN_API void vorn_buffer_free(vorn_buffer* buffer);

/* Compresses `input_size` bytes at `input` (NULL allowed when the size is
 * 0) into one bare stream appended to *output. Returns as vorn_encode, and
 * VORN_OUT_OF_MEMORY when the buffer cannot grow. */
VORN_API vorn_status vorn_encode_buffer(vorn_coder* coder, const vorn_settings* settings, const vorn_model* model,
                                        const void* input, size_t input_size, vorn_buffer* output,
                                        vorn_stream_info* info);

/* Restores the bare stream at the start of `input` and appends it to
 * *output. Bytes after the stream are not read; info->bytes_in is the
 * stream's length, where whatever follows begins. At most `output_limit`
 * bytes are appended (0: no limit); a stream restoring to more ends with
 * VORN_OUTPUT_FULL, the first output_limit bytes appended (a stream of
 * exactly output_limit bytes restores with VORN_OK). Returns as
 * vorn_decode, and VORN_OUT_OF_MEMORY when the buffer cannot grow. */
VORN_API vorn_status vorn_decode_buffer(vorn_coder* coder, const vorn_settings* settings, const vorn_model* model,
                                        const void* input, size_t input_size, size_t output_limit,
                                        vorn_buffer* output, vorn_stream_info* info);

/* ---- Archives ----------------------------------------------------------- */

/* The attribute bits of a member header. */
#define VORN_ATTRIBUTE_READ_ONLY 0x01u /* the owner could not write the file */
#define VORN_ATTRIBUTE_ARCHIVE 0x20u   /* a regular file: always set by Vorn */

#define VORN_MAX_NAME_BYTES 259

/* One member's header. Times are DOS words in UTC (see the conversions
 * below). */
typedef struct vorn_member_header {
  /* The file's bare name: 1..VORN_MAX_NAME_BYTES bytes, no directory part.
   * Not a C string: name_size counts it; the reader adds a 0 behind it. */
  uint8_t name[VORN_MAX_NAME_BYTES + 1];
  size_t name_size;
  uint16_t dos_time; /* bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours */
  uint16_t dos_date; /* bits 0-4 day, 5-8 month, 9-15 year - 1980 */
  uint32_t attributes; /* VORN_ATTRIBUTE_* bits */
  vorn_settings settings;
} vorn_member_header;

/* True (1) when `size` bytes at `name` are a plain file name that a member
 * may carry: 1..VORN_MAX_NAME_BYTES bytes, no '/', '\\' or zero byte, and
 * not "." or "..". 0 otherwise, also for NULL. */
VORN_API int vorn_is_plain_name(const uint8_t* name, size_t size);

/* Writes one archive member to `archive`: the header from `member` (name,
 * times, attributes and settings), the name, then the stream compressing
 * everything `source` supplies. Appending members to an archive is calling
 * this once for each. `coder`, `model`, `progress` and `info` are optional;
 * info->bytes_out counts the whole member, header and name included.
 * Returns as vorn_encode, and VORN_BAD_ARGUMENT for a name that is not
 * plain or settings out of range. An unusable model or a block that cannot
 * be had is found before anything is written; after any other failure the
 * archive ends in an incomplete member, which the caller should cut off at
 * the offset where this member began, so that later members stay reachable. */
VORN_API vorn_status vorn_write_member(vorn_coder* coder, const vorn_member_header* member,
                                       const vorn_model* model, const vorn_reader* source,
                                       const vorn_writer* archive, const vorn_progress* progress,
                                       vorn_stream_info* info);

/* Walks the members of an archive, one after another. */
typedef struct vorn_archive_reader vorn_archive_reader;

/* Makes *reader over `source` (copied; its opaque must stay valid until
 * vorn_archive_reader_free). `model` is optional and must outlive the
 * reader; every member is decoded with it. Returns VORN_OK,
 * VORN_OUT_OF_MEMORY or VORN_BAD_ARGUMENT. */
VORN_API vorn_status vorn_archive_reader_create(const vorn_reader* source, const vorn_model* model,
                                                vorn_archive_reader** reader);

/* Releases the reader and its coder; NULL is ignored. */
VORN_API void vorn_archive_reader_free(vorn_archive_reader* reader);

/* Reads the next member's header into *header, first skipping the current
 * member when it was not decoded. Sets *found to 1 when there is a member,
 * to 0 at the end of the archive: the input ends right behind the last
 * member (or at once, for an empty archive). Returns VORN_OK;
 * VORN_DAMAGED_INPUT for a header or name that no writer produces (*header
 * then holds the fields as read, *found is 1, so that a message can name
 * the member; behind a header that is no member header, wrong in its
 * signature, variant, order or method, no name is read and name_size is
 * 0); VORN_TRUNCATED_INPUT when the archive ends inside the name (*found is
 * 1) or inside the header (*found is 0); for 1..15 bytes at the end that
 * begin no member header, VORN_DAMAGED_INPUT with *found 0 and *header all
 * zero; VORN_READ_FAILED; any status of skipping the member before;
 * VORN_BAD_ARGUMENT. So a member counts as whole only once the call after
 * it has returned VORN_OK. After a failure the walk is over: every later
 * call returns the same status. */
VORN_API vorn_status vorn_archive_next_member(vorn_archive_reader* reader, vorn_member_header* header,
                                              int* found);

/* Restores the stream of the member whose header was read last into
 * `output`, or, when `output` is NULL, decodes it into nothing (the only way
 * to pass over a member, since nothing records its length). `progress` and
 * `info` are optional; info->bytes_in is the stream's length. Returns as
 * vorn_decode; VORN_BAD_ARGUMENT when no header is pending. After a failure
 * the walk is over. */
VORN_API vorn_status vorn_archive_decode_member(vorn_archive_reader* reader, const vorn_writer* output,
                                                const vorn_progress* progress, vorn_stream_info* info);

/* ---- DOS times ---------------------------------------------------------- */

/* The DOS words for `unix_seconds` (UTC, no time-zone change): odd seconds
 * are dropped, and times outside 1980-01-01 .. 2107-12-31 are clamped to
 * those ends. Either pointer may be NULL. */
VORN_API void vorn_unix_to_dos_time(int64_t unix_seconds, uint16_t* dos_time, uint16_t* dos_date);

/* The Unix time (UTC) of DOS words. Returns VORN_OK, or VORN_BAD_ARGUMENT
 * when the words name no valid date or time (month 13, 30 February, hour 24,
 * ...) or `unix_seconds` is NULL. */
VORN_API vorn_status vorn_dos_to_unix_time(uint16_t dos_time, uint16_t dos_date, int64_t* unix_seconds);

#ifdef __cplusplus
}
#endif

/* Frames: checked, sized, indexed and coded in blocks on many threads. */
#include "vorn/vorn_frame.h"

/* Training a model from a sample, as the Vornlearn program does. */
#include "vorn/vorn_train.h"

#endif /* VORN_VORN_H */
