/* libvorn's frames: the format of its own that vornz writes (FORMAT.md,
 * "Frames"). A frame records its settings, its model's identity, its sizes
 * and a checksum of every block and of the whole content, and holds an index
 * of its blocks; each block is an independent stream, so blocks are coded
 * on many threads and a reader goes straight to the ones it needs.
 * Concatenated frames are read as the concatenation of their contents.
 *
 * Included by vorn/vorn.h, whose conventions hold here too. With threads
 * above 1, blocks are coded on threads of the library's own; callbacks
 * (writers, the seekable file's reads) are still called only on the calling
 * thread, during the call given them.
 */
#ifndef VORN_VORN_FRAME_H
#define VORN_VORN_FRAME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Levels ------------------------------------------------------------- */

#define VORN_MIN_LEVEL 1
#define VORN_MAX_LEVEL 9
#define VORN_DEFAULT_LEVEL 5

/* The settings of level 1..9, vornz's -1 .. -9, into *settings. Returns
 * VORN_OK, or VORN_BAD_ARGUMENT for another level or a NULL `settings`.
 *
 * A frame written at the settings of level 4 to 9 (exactly these, with no
 * change) has each block's order chosen from its content: the writer codes
 * a slice of the block (512 KiB of its middle, or all of a shorter block)
 * at the level's order and at the level's other order (8 at level 4, 12 at
 * level 5, 16 at levels 6 and 7, 7 at levels 8 and 9, whose own is 16), and
 * codes the block at the other order, with the level's memory and method,
 * when that slice came out at least 1 % smaller there. Such a block's
 * record carries its settings; the header keeps the level's. Manual pages,
 * documentation, source code and markup take the higher order, logs the
 * lower one; prose keeps the level's order and its bytes. The choice
 * depends only on the block's content, never on the threads. Any other
 * settings code every block at them, and so do a level's own settings
 * given with `exact_settings` set in the options.
 *
 * At the settings of level 3 to 9, with no `model` and no `exact_settings`
 * in the options, a frame whose content is at most 64 KiB and shorter than
 * the block size is also coded with the model built into the library
 * (trained on licences, manual pages and C headers), which is kept when
 * smaller: the frame then records that model's identity, and every reader
 * restores it without being given a model. */
VORN_API vorn_status vorn_level_settings(int level, vorn_settings* settings);

/* The long_log (see vorn_frame_options) that level 1..9 chooses: 24
 * (16 MiB) at levels 1 to 3, 26 (64 MiB) at 4 to 6, 27 (128 MiB) at 7 to
 * 9. The pass makes manual pages, documentation and source a tenth to a
 * third smaller in less CPU, and leaves prose as it is. 0 for another
 * level. */
VORN_API int vorn_level_long_log(int level);

/* ---- Writing frames ----------------------------------------------------- */

/* Block sizes are powers of two between these. */
#define VORN_MIN_BLOCK_LOG 12 /* 4 KiB */
#define VORN_MAX_BLOCK_LOG 30 /* 1 GiB */

/* The block size, as a power of two, that the settings get by default:
 * large enough that cutting an input into blocks costs at most about 1 % of
 * its compressed size. Depends on the settings alone, so that where blocks
 * are cut depends only on the settings and the input. Returns 0 for
 * settings out of range or NULL. */
VORN_API int vorn_default_block_log(const vorn_settings* settings);

/* The long-range pass: repeats of at least VORN_MIN_COPY bytes anywhere in
 * the last 2^long_log bytes of the content become copies, and the model
 * codes only the bytes no copy covers (FORMAT.md, "Long-range copies").
 * A reader keeps at most 2^long_log bytes of history. */
#define VORN_MIN_LONG_LOG 16 /* 64 KiB */
#define VORN_MAX_LONG_LOG 31 /* 2 GiB */
#define VORN_MIN_COPY 32     /* the shortest copy a frame may hold */

/* The identity that a frame made with `model` records: the XXH64 (seed 0)
 * of the model file's bytes. 0 for NULL. */
VORN_API uint64_t vorn_model_identity(const vorn_model* model);

/* How a frame is written. Start from vorn_frame_default_options. */
typedef struct vorn_frame_options {
  vorn_settings settings;
  int block_log;           /* VORN_MIN_BLOCK_LOG..VORN_MAX_BLOCK_LOG, or 0: vorn_default_block_log */
  int threads;             /* 1: code on the calling thread; N: on N threads; 0: one per core */
  const vorn_model* model; /* optional; must outlive the encoder */
  vorn_coder* coder;       /* optional; used with one thread, and kept */
  /* What the frame records of the file, none of it needed to restore. */
  int has_mtime;           /* 1 when mtime_* hold the modification time */
  int64_t mtime_seconds;   /* since 1970-01-01 UTC, negative before */
  uint32_t mtime_nanoseconds; /* 0..999,999,999 */
  int read_only;           /* 1: the owner could not write the file */
  const uint8_t* name;     /* optional stored name, a plain name (vorn_is_plain_name) */
  size_t name_size;        /* 0 when no name is stored */
  int exact_settings;      /* 1: every block at `settings`, no probe, no built-in model */
  /* 0: no long-range pass; VORN_MIN_LONG_LOG..VORN_MAX_LONG_LOG: repeats
   * become copies reaching at most 2^long_log bytes back. The writer then
   * holds up to 1.25 times that much of the content, a bit per byte of it
   * and a hash table of 2^min(22, max(12, long_log - 5)) entries of 8
   * bytes (32 MiB at 27 and above), on the calling thread; a reader holds
   * min(2^long_log, the frame's content) bytes and a bit per byte. A frame
   * of one block in which no copy was found is written as without the
   * pass. (Appended to the struct before the first release.) */
  int long_log;
  /* 0 when not known; else the size the content is expected to have. With
   * the default block size (block_log 0), a content of more than one block
   * and at most two is then cut as one block of twice the size, which
   * spares it a fresh start a little way in. Any other content still makes
   * a right frame: only where blocks are cut follows from it, so the same
   * bytes from a pipe and from a file can be cut apart. vorn_frame_compress
   * takes its input's size when this is 0. (Appended before the first
   * release.) */
  uint64_t content_size_hint;
} vorn_frame_options;

/* Level 5's settings and long_log, the default block size, one thread,
 * nothing recorded. */
VORN_API vorn_frame_options vorn_frame_default_options(void);

/* The most bytes a frame of `input_size` bytes of content can take, with
 * `options` (NULL: the defaults); SIZE_MAX when that does not fit a size_t.
 * A block that the model would not make smaller is stored as it is, so a
 * frame is never much larger than its content. */
VORN_API size_t vorn_frame_compress_bound(size_t input_size, const vorn_frame_options* options);

/* Writes one frame of the `input_size` bytes at `input` into the
 * `output_capacity` bytes at `output` and stores its length in
 * *output_size. Returns VORN_OK; VORN_OUTPUT_FULL when the frame does not
 * fit (a capacity of vorn_frame_compress_bound always fits); VORN_BAD_ARGUMENT
 * for options out of range or a name that is not plain; VORN_UNUSABLE_MODEL;
 * VORN_OUT_OF_MEMORY; VORN_INTERNAL_ERROR. */
VORN_API vorn_status vorn_frame_compress(const vorn_frame_options* options, const void* input, size_t input_size,
                                         void* output, size_t output_capacity, size_t* output_size);

/* ---- Push streaming ----------------------------------------------------- */

/* The caller's side of a push call: `data` and `size` describe the buffer,
 * `pos` is how much of it has been used; the call moves pos forward. */
typedef struct vorn_input {
  const void* data;
  size_t size;
  size_t pos;
} vorn_input;

typedef struct vorn_output {
  void* data;
  size_t size;
  size_t pos;
} vorn_output;

/* Writes one frame from input given in any pieces, into output taken in any
 * pieces. Memory is bounded: with N threads, at most N models and 2N + 2
 * blocks (and their records) are held, for blocks under 8 MiB up to 8N + 2
 * (as many as hold 16 MiB per thread), whatever the input's length, and
 * with long_log the pass's memory (see vorn_frame_options) and 384 KiB of
 * input it has not yet decided. */
typedef struct vorn_frame_encoder vorn_frame_encoder;

/* Makes *encoder for one frame with `options` (copied; the name is copied
 * too). Returns VORN_OK; VORN_BAD_ARGUMENT (also for options out of range
 * or a name that is not plain); VORN_UNUSABLE_MODEL for a model larger than
 * the memory; VORN_OUT_OF_MEMORY. */
VORN_API vorn_status vorn_frame_encoder_create(const vorn_frame_options* options, vorn_frame_encoder** encoder);

/* Starts a new frame with `options` on the same encoder, keeping its
 * threads and their models' memory (many small files gain from this).
 * Whatever was pending of the frame before is dropped. Returns as create. */
VORN_API vorn_status vorn_frame_encoder_reset(vorn_frame_encoder* encoder, const vorn_frame_options* options);

VORN_API void vorn_frame_encoder_free(vorn_frame_encoder* encoder);

/* Takes what it can of `input` and writes what it can into `output`. With
 * `end` 0, more input follows: the call returns once all of `input` is
 * taken or `output` is full. With `end` 1, `input` is the last of it: the
 * call returns when the frame is written whole (*done set to 1) or `output`
 * is full (*done 0: call again with more room; the rest of `input`, if any,
 * again). With more than one thread, blocks go on being coded between
 * calls, and a call waits for one only when it needs its room or its
 * record. Returns VORN_OK; VORN_UNUSABLE_MODEL; VORN_OUT_OF_MEMORY;
 * VORN_INTERNAL_ERROR; VORN_BAD_ARGUMENT (also for input given once the
 * end has been written). After a failure the frame is over:
 * every later call returns the same status, until a reset. */
VORN_API vorn_status vorn_frame_encode(vorn_frame_encoder* encoder, vorn_input* input, vorn_output* output, int end,
                                       int* done);

/* ---- Reading frames ----------------------------------------------------- */

/* The header of a frame, and with an index also its end. */
typedef struct vorn_frame_info {
  uint32_t version;
  uint32_t flags;          /* the header's flag bits, as stored */
  vorn_settings settings;
  int block_log;
  int has_model;
  uint64_t model_identity; /* when has_model: vorn_model_identity of the model needed */
  int has_mtime;
  int64_t mtime_seconds;
  uint32_t mtime_nanoseconds;
  int read_only;
  uint8_t name[VORN_MAX_NAME_BYTES + 1]; /* name_size bytes and a 0 behind them */
  size_t name_size;        /* 0: no name stored */
  size_t header_size;
  /* From a frame index (vorn_frame_index_frame): the whole frame. From a
   * decoder (vorn_frame_decoder_info): offset is where the frame starts in
   * the decoder's input, blocks the block records read of it so far, and
   * content_size the bytes of those restored and checked so far; the rest
   * is 0. So a caller tells which frame and block a failure is in. */
  uint64_t offset;         /* where the frame starts in its file */
  uint64_t frame_size;     /* its bytes, header to end */
  uint64_t content_size;
  uint64_t content_checksum; /* XXH64 of the content */
  uint32_t blocks;
  int long_log;            /* how far back a copy may reach, as a power of two; 0: no copies */
} vorn_frame_info;

/* Restores frames from input given in any pieces, into output taken in any
 * pieces; each block's checksum and each frame's content checksum and index
 * are verified on the way, without seeking. Bytes are written only after
 * their block has been verified (and, in a frame with copies, every copy
 * of it). Memory: with N threads, at most N models and 2N + 2 blocks and
 * their records (blocks under 8 MiB: up to 8N + 2), and for a frame with copies min(2^long_log, its content)
 * bytes of history and a bit per byte of them. */
typedef struct vorn_frame_decoder vorn_frame_decoder;

/* Makes *decoder. `model` is optional and must outlive the decoder: a frame
 * that records a model restores only with that model (the library's
 * built-in one is always at hand); one that records none restores without
 * it, whatever is given. `threads` as in the options.
 * Returns VORN_OK, VORN_OUT_OF_MEMORY, VORN_BAD_ARGUMENT. */
VORN_API vorn_status vorn_frame_decoder_create(const vorn_model* model, int threads, vorn_frame_decoder** decoder);

/* Makes the decoder new again, for frames restored with `model` (optional,
 * as for create), keeping its threads and their models' memory, also after
 * a failure. Returns VORN_OK, or VORN_BAD_ARGUMENT for a NULL decoder. */
VORN_API vorn_status vorn_frame_decoder_reset(vorn_frame_decoder* decoder, const vorn_model* model);

VORN_API void vorn_frame_decoder_free(vorn_frame_decoder* decoder);

/* Takes what it can of `input` and writes what it can into `output`. With
 * `end` 0, more input may follow; with `end` 1, `input` holds the last
 * bytes. *done is set to 1 when the input ended at the end of a frame and
 * everything has been written. Returns VORN_OK; VORN_TRUNCATED_INPUT (with
 * `end` 1, when the input ended inside a frame, or held no frame at all);
 * VORN_DAMAGED_INPUT (no frame, a damaged header or end, a block that is not
 * what its record says, bytes behind a frame that are no frame);
 * VORN_CHECKSUM_MISMATCH; VORN_UNKNOWN_VERSION; VORN_UNKNOWN_FEATURE;
 * VORN_MODEL_REQUIRED and VORN_WRONG_MODEL (found from the header, before
 * any block is decoded: vorn_frame_decoder_info tells which model the
 * frame needs); VORN_OUT_OF_MEMORY; VORN_BAD_ARGUMENT. After a failure the
 * decoder is over: every later call returns the same status. */
VORN_API vorn_status vorn_frame_decode(vorn_frame_decoder* decoder, vorn_input* input, vorn_output* output, int end,
                                       int* done);

/* The header of the frame being read (or of the last one read, until the
 * next one begins) into *info, with how far the decoder has read it.
 * Returns VORN_OK, or VORN_BAD_ARGUMENT when no header has been read yet
 * (also while a header is read, and after one that failed its check). */
VORN_API vorn_status vorn_frame_decoder_info(const vorn_frame_decoder* decoder, vorn_frame_info* info);

/* Restores the frames in the `input_size` bytes at `input` into the
 * `output_capacity` bytes at `output`, storing the content's length in
 * *output_size. Returns as vorn_frame_decode, and VORN_OUTPUT_FULL when the
 * content does not fit (the first output_capacity bytes are in `output`). */
VORN_API vorn_status vorn_frame_decompress(const vorn_model* model, int threads, const void* input,
                                           size_t input_size, void* output, size_t output_capacity,
                                           size_t* output_size);

/* The content size of the frames in the `input_size` bytes at `input`,
 * read from their ends without decoding, into *content_size. Returns
 * VORN_OK; VORN_DAMAGED_INPUT or VORN_TRUNCATED_INPUT when the bytes are
 * not whole frames; VORN_UNKNOWN_VERSION; VORN_BAD_ARGUMENT. */
VORN_API vorn_status vorn_frame_content_size(const void* input, size_t input_size, uint64_t* content_size);

/* True (1) when the `size` bytes at `bytes` start as a frame does (its four
 * magic bytes); 0 otherwise. */
VORN_API int vorn_is_frame(const void* bytes, size_t size);

/* ---- Seekable files: sizes, the index and range reads ------------------- */

/* Reads up to `size` bytes at `offset` into `buffer` and stores their count
 * in *got, as pread does: fewer only at the end of the file. Returns 0 on
 * success, any other value for a failure (VORN_READ_FAILED). */
typedef int (*vorn_pread_fn)(void* opaque, uint64_t offset, uint8_t* buffer, size_t size, size_t* got);

typedef struct vorn_seekable {
  vorn_pread_fn read;
  void* opaque;
  uint64_t size; /* the file's length */
} vorn_seekable;

/* The headers, ends and block indexes of every frame of a file, read from
 * the file's end backwards without decoding. */
typedef struct vorn_frame_index vorn_frame_index;

/* One block of a frame, as its frame's index gives it. */
typedef struct vorn_block_info {
  uint64_t offset;         /* the block's record in the file */
  uint32_t record_size;    /* its bytes, type to checksum */
  uint64_t content_offset; /* where its bytes start in the file's content */
  uint32_t content_size;   /* the bytes it restores, its copies' included */
  uint32_t literal_size;   /* of those, the ones its stream holds (the rest are copies) */
} vorn_block_info;

/* Reads *index of the file `file` (copied; its opaque must stay valid until
 * vorn_frame_index_free). Returns VORN_OK; VORN_DAMAGED_INPUT when the file
 * does not end in a whole frame, or an end or header fails its check;
 * VORN_TRUNCATED_INPUT for an empty file; VORN_UNKNOWN_VERSION;
 * VORN_UNKNOWN_FEATURE; VORN_READ_FAILED; VORN_OUT_OF_MEMORY;
 * VORN_BAD_ARGUMENT. */
VORN_API vorn_status vorn_frame_index_create(const vorn_seekable* file, vorn_frame_index** index);

VORN_API void vorn_frame_index_free(vorn_frame_index* index);

/* The number of frames, in file order. 0 for NULL. */
VORN_API size_t vorn_frame_index_frames(const vorn_frame_index* index);

/* The file's content size, every frame's together. 0 for NULL. */
VORN_API uint64_t vorn_frame_index_content_size(const vorn_frame_index* index);

/* Frame `frame`'s header and end, and its block `block`. Return VORN_OK,
 * or VORN_BAD_ARGUMENT for a number out of range or a NULL pointer. */
VORN_API vorn_status vorn_frame_index_frame(const vorn_frame_index* index, size_t frame, vorn_frame_info* info);
VORN_API vorn_status vorn_frame_index_block(const vorn_frame_index* index, size_t frame, size_t block,
                                            vorn_block_info* info);

/* Writes the file's content from offset `begin` up to (not including) `end`
 * to `output`, decoding only the blocks that hold those bytes (and, in a
 * frame with copies, those that hold the 2^long_log bytes before them,
 * which copies may read), each checked
 * against its checksum (the content checksum needs the whole content and is
 * not checked here). `model` as for a decoder; `threads` as in the options.
 * Returns VORN_OK; VORN_BAD_ARGUMENT for begin > end or end past the
 * content; VORN_WRITE_FAILED; VORN_READ_FAILED; and the statuses of
 * vorn_frame_decode for a block that fails. */
VORN_API vorn_status vorn_frame_index_read(const vorn_frame_index* index, const vorn_model* model, int threads,
                                           uint64_t begin, uint64_t end, const vorn_writer* output);

#ifdef __cplusplus
}
#endif

#endif /* VORN_VORN_FRAME_H */
