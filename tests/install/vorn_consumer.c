/* A program built against the installed libvorn, as its users build one.
 *
 *   vorn_consumer stream ORDER MB METHOD MODEL|- INPUT STREAM
 *       compresses INPUT into the bare stream STREAM, restores it and
 *       compares; MODEL is a model file passed as bytes, or - for none.
 *   vorn_consumer member INPUT NAME ARCHIVE
 *       writes INPUT as the one member NAME (default settings) of ARCHIVE,
 *       walks the archive and compares the restored member.
 *   vorn_consumer frame FRAME CONTENT
 *       restores the frame FRAME and compares it with CONTENT, then writes
 *       CONTENT as a frame on two threads and restores that.
 *
 * Exits 0 when all went well, 1 with a message otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <vorn/vorn.h>

/* Three round trips, one per run, each ending in a byte-for-byte comparison with the input that
   becomes the exit code. The stream mode works on buffers in memory, the member mode goes through
   the reader and writer callbacks over FILE handles, and the frame mode decodes a given frame
   before making one of its own. They share no state beyond zero-initialised vorn_buffers, which
   one helper fills from a file and another grows as the library hands over output. */
static int Fail(const char* what, vorn_status status) {
  fprintf(stderr, "vorn_consumer: %s: %s\n", what, vorn_status_string(status));
  return 1;
}

/* The whole file into a vorn_buffer; 0 when it cannot be read. */
static int ReadWhole(const char* path, vorn_buffer* buffer) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  for (;;) {
    /* Keeps at least 64 KiB free before each read. From a zeroed buffer the capacity goes 0,
       65536, 196608, so a 100000-byte file takes reads of 65536 and 34464 bytes, then one of 0
       that ends the loop. */
    if (buffer->capacity - buffer->size < 65536) {
      size_t capacity = buffer->capacity * 2 + 65536;
      uint8_t* grown = realloc(buffer->data, capacity);
      if (grown == NULL) break;
      buffer->data = grown, buffer->capacity = capacity;
    }
    size_t got = fread(buffer->data + buffer->size, 1, buffer->capacity - buffer->size, file);
    buffer->size += got;
    if (got == 0) break;
  }
  /* A read of 0 bytes means either end of file or an error, so the error flag decides, and it has
     to be asked before fclose. */
  int ok = !ferror(file);
  fclose(file);
  return ok;
}

/* Writer callback: the item size of 1 makes fwrite return a byte count, so a short write shows up
   as a nonzero result. */
static int WriteToFile(void* opaque, const uint8_t* bytes, size_t count) {
  return fwrite(bytes, 1, count, (FILE*)opaque) == count ? 0 : 1;
}

/* Reader callback: the end of the file is a successful call with *got at 0, while a read error
   returns 1. */
static int ReadFromFile(void* opaque, uint8_t* buffer, size_t capacity, size_t* got) {
  *got = fread(buffer, 1, capacity, (FILE*)opaque);
  return ferror((FILE*)opaque) ? 1 : 0;
}

/* Writer callback that collects output in a vorn_buffer, which must start zeroed or hold memory
   realloc can take. */
static int AppendToBuffer(void* opaque, const uint8_t* bytes, size_t count) {
  vorn_buffer* buffer = opaque;
  if (buffer->capacity - buffer->size < count) {
    /* At least doubles and always fits the new bytes: with capacity 100, size 90 and count 50 it
       becomes 240. */
    size_t capacity = buffer->size + count + buffer->capacity;
    uint8_t* grown = realloc(buffer->data, capacity);
    /* The old block is still owned by the buffer here, so its holder can free it as usual. */
    if (grown == NULL) return 1;
    buffer->data = grown, buffer->capacity = capacity;
  }
  memcpy(buffer->data + buffer->size, bytes, count);
  buffer->size += count;
  return 0;
}

/* Empty buffers match without calling memcmp, since their data may be NULL. */
static int Same(const vorn_buffer* a, const vorn_buffer* b) {
  return a->size == b->size && (a->size == 0 || memcmp(a->data, b->data, a->size) == 0);
}

/* Result starts at 1 and turns 0 after the decode, the comparison and the write have all
   succeeded. */
static int CodeStream(char** argv) {
  vorn_settings settings = {atoi(argv[2]), atoi(argv[3]), atoi(argv[4])};
  vorn_buffer input = {0}, stream = {0}, restored = {0}, modelBytes = {0};
  vorn_model* model = NULL;
  vorn_status status;
  int result = 1;
  if (strcmp(argv[5], "-") != 0) {
    if (!ReadWhole(argv[5], &modelBytes)) return Fail(argv[5], VORN_READ_FAILED);
    status = vorn_model_from_bytes(modelBytes.data, modelBytes.size, &model);
    vorn_buffer_free(&modelBytes); /* the model keeps its own copy */
    if (status != VORN_OK) return Fail(argv[5], status);
  }
  if (!ReadWhole(argv[6], &input)) return Fail(argv[6], VORN_READ_FAILED);
  status = vorn_encode_buffer(NULL, &settings, model, input.data, input.size, &stream, NULL);
  if (status != VORN_OK) {
    Fail("encoding", status);
  } else {
    vorn_stream_info info;
    status = vorn_decode_buffer(NULL, &settings, model, stream.data, stream.size, 0, &restored, &info);
    FILE* out = fopen(argv[7], "wb");
    if (status != VORN_OK) {
      /* STREAM has already been opened, and so emptied, by this point, even when decoding failed. */
      Fail("decoding", status);
    } else if (!Same(&input, &restored) || info.bytes_in != stream.size) {
      fprintf(stderr, "vorn_consumer: %s: restored differently\n", argv[6]);
    } else if (out == NULL || fwrite(stream.data, 1, stream.size, out) != stream.size) {
      fprintf(stderr, "vorn_consumer: %s: cannot write\n", argv[7]);
    } else {
      result = 0;
    }
    /* Buffered bytes may reach the disk as late as fclose, so a failure there overrides an earlier
       success. */
    if (out != NULL && fclose(out) != 0) result = 1;
  }
  vorn_model_free(model);
  vorn_buffer_free(&input);
  vorn_buffer_free(&stream);
  vorn_buffer_free(&restored);
  return result;
}

static int WriteMember(char** argv) {
  vorn_member_header member;
  struct stat info;
  memset(&member, 0, sizeof member);
  member.name_size = strlen(argv[3]);
  /* The length is checked before the memcpy into the fixed-size name; name_size carries the
     length, as no terminator is copied. */
  if (member.name_size > VORN_MAX_NAME_BYTES || stat(argv[2], &info) != 0) return Fail(argv[2], VORN_BAD_ARGUMENT);
  memcpy(member.name, argv[3], member.name_size);
  vorn_unix_to_dos_time((int64_t)info.st_mtime, &member.dos_time, &member.dos_date);
  member.attributes = VORN_ATTRIBUTE_ARCHIVE;
  member.settings = vorn_default_settings();

  FILE* source = fopen(argv[2], "rb");
  FILE* archive = fopen(argv[4], "wb");
  if (source == NULL || archive == NULL) return Fail(argv[4], VORN_BAD_ARGUMENT);
  const vorn_reader reader = {ReadFromFile, source};
  const vorn_writer writer = {WriteToFile, archive};
  vorn_status status = vorn_write_member(NULL, &member, NULL, &reader, &writer, NULL, NULL);
  fclose(source);
  /* Closing flushes the archive before it is reopened for reading; a close failure is reported
     unless an earlier error already stands. */
  if (fclose(archive) != 0 && status == VORN_OK) status = VORN_WRITE_FAILED;
  if (status != VORN_OK) return Fail("writing the member", status);

  /* Walk it back: one member, named as written, holding the input. */
  vorn_buffer input = {0}, restored = {0};
  if (!ReadWhole(argv[2], &input)) return Fail(argv[2], VORN_READ_FAILED);
  archive = fopen(argv[4], "rb");
  const vorn_reader archiveReader = {ReadFromFile, archive};
  const vorn_writer restoredWriter = {AppendToBuffer, &restored};
  vorn_archive_reader* walk = NULL;
  vorn_member_header header;
  int found = 0, members = 0;
  status = vorn_archive_reader_create(&archiveReader, NULL, &walk);
  /* Stops on an error or when no further member is found; a failed decode in the body ends the
     loop through the status test. */
  while (status == VORN_OK && (status = vorn_archive_next_member(walk, &header, &found)) == VORN_OK && found) {
    ++members;
    if (header.name_size != member.name_size || memcmp(header.name, member.name, member.name_size) != 0) break;
    status = vorn_archive_decode_member(walk, &restoredWriter, NULL, NULL);
  }
  vorn_archive_reader_free(walk);
  fclose(archive);
  int result = status == VORN_OK && members == 1 && Same(&input, &restored) ? 0 : 1;
  if (result != 0) fprintf(stderr, "vorn_consumer: %s: walked differently (%s)\n", argv[4], vorn_status_string(status));
  vorn_buffer_free(&input);
  vorn_buffer_free(&restored);
  return result;
}

static int RestoreFrame(char** argv) {
  vorn_buffer frame = {0}, content = {0};
  int result = 1;
  if (!ReadWhole(argv[2], &frame) || !ReadWhole(argv[3], &content)) return Fail(argv[2], VORN_READ_FAILED);
  vorn_frame_options options = vorn_frame_default_options();
  options.threads = 2;
  options.block_log = 16;
  /* The bound depends on the options, so it is taken after the threads and block size are set. */
  size_t bound = vorn_frame_compress_bound(content.size, &options), size = 0;
  /* The spare byte lets a result one byte too long appear as a size mismatch, and keeps the
     request above zero for empty content. */
  uint8_t* restored = malloc(content.size + 1);
  uint8_t* written = malloc(bound);
  /* Stands as the reported status if either allocation failed. */
  vorn_status status = VORN_OUT_OF_MEMORY;
  if (restored != NULL && written != NULL) {
    status = vorn_frame_decompress(NULL, 2, frame.data, frame.size, restored, content.size + 1, &size);
  }
  if (status != VORN_OK) {
    Fail(argv[2], status);
  } else if (size != content.size || (size != 0 && memcmp(restored, content.data, size) != 0)) {
    fprintf(stderr, "vorn_consumer: %s: restored differently\n", argv[2]);
  } else if ((status = vorn_frame_compress(&options, content.data, content.size, written, bound, &size)) != VORN_OK) {
    /* The frame's length is passed by value before the call stores the restored length in the same
       variable. */
    Fail("writing a frame", status);
  } else if ((status = vorn_frame_decompress(NULL, 1, written, size, restored, content.size + 1, &size)) != VORN_OK ||
             size != content.size || (size != 0 && memcmp(restored, content.data, size) != 0)) {
    Fail("restoring the frame written", status);
  } else {
    result = 0;
  }
  free(restored);
  free(written);
  vorn_buffer_free(&frame);
  vorn_buffer_free(&content);
  return result;
}

/* The counts include the program name and the mode word, so stream's six operands make 8; any
   other combination gets the usage text and exit code 1. */
int main(int argc, char** argv) {
  if (argc == 8 && strcmp(argv[1], "stream") == 0) return CodeStream(argv);
  if (argc == 5 && strcmp(argv[1], "member") == 0) return WriteMember(argv);
  if (argc == 4 && strcmp(argv[1], "frame") == 0) return RestoreFrame(argv);
  fprintf(stderr, "usage: vorn_consumer stream ORDER MB METHOD MODEL|- INPUT STREAM\n"
                  "       vorn_consumer member INPUT NAME ARCHIVE\n"
                  "       vorn_consumer frame FRAME CONTENT\n");
  return 1;
}
