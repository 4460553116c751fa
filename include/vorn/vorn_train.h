/* libvorn's trainer: a model made from a sample text, the bytes that the
 * Vornlearn program writes into "!Vorn.mdl" for the same sample and the
 * same -o, -m and -s switches. Give them to vorn_model_from_bytes to code
 * with the model.
 *
 * Included by vorn/vorn.h, whose conventions hold here too.
 */
#ifndef VORN_VORN_TRAIN_H
#define VORN_VORN_TRAIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Vornlearn's limits and defaults: its -o, -m and -s switches. */
#define VORN_TRAIN_MIN_ORDER 2
#define VORN_TRAIN_MAX_ORDER 8
#define VORN_TRAIN_DEFAULT_ORDER 5
#define VORN_TRAIN_MIN_MEMORY_MB 1
#define VORN_TRAIN_MAX_MEMORY_MB 256
#define VORN_TRAIN_DEFAULT_MEMORY_MB 48
#define VORN_TRAIN_MIN_SIZE_KB 4
#define VORN_TRAIN_MAX_SIZE_KB 4096
#define VORN_TRAIN_DEFAULT_SIZE_KB 768

typedef struct vorn_train_settings {
  int order;     /* the model's order, VORN_TRAIN_MIN_ORDER..VORN_TRAIN_MAX_ORDER */
  int memory_mb; /* the memory that training uses (not the model's size) */
  int size_kb;   /* the most kilobytes the model file may have */
} vorn_train_settings;

/* Order 5, 48 MB, 768 KB: Vornlearn's defaults. */
VORN_API vorn_train_settings vorn_train_default_settings(void);

/* `settings` with each field clamped into its range, as Vornlearn clamps
 * its switches (-o9 becomes 8, -s1 becomes 4). vorn_train does not clamp. */
VORN_API vorn_train_settings vorn_train_clamp_settings(vorn_train_settings settings);

/* What a training run found. Training builds its contexts from the sample
 * until the memory fills, then counts over the whole sample: when
 * built_bytes is below sample_bytes, the model covers only the first
 * built_bytes of the sample (Vornlearn notes it), and a larger memory_mb
 * covers more. */
typedef struct vorn_train_info {
  uint64_t built_bytes;
  uint64_t sample_bytes;
  uint32_t contexts; /* contexts the model file holds */
} vorn_train_info;

/* Trains a model on the `sample_size` bytes at `sample` (NULL allowed when
 * the size is 0) and appends the model file's bytes to *model (a
 * vorn_buffer as for vorn_encode_buffer). `info` is optional and filled in
 * on success. Returns VORN_OK; VORN_OUT_OF_MEMORY when the memory block
 * cannot be had, when the sample needs more records than memory_mb holds
 * (Vornlearn's "Out of memory!"), or when the buffer cannot grow (nothing
 * is appended then); VORN_BAD_ARGUMENT for a NULL pointer or settings out of
 * range. Any number of calls may run on different threads at once. */
VORN_API vorn_status vorn_train(const vorn_train_settings* settings, const void* sample, size_t sample_size,
                                vorn_buffer* model, vorn_train_info* info);

#ifdef __cplusplus
}
#endif

#endif /* VORN_VORN_TRAIN_H */
