/*
 * The KOVRA filter plugin for HDF5 (libh5kovra.so). HDF5 loads it from its
 * plugin folder or from HDF5_PLUGIN_PATH when a dataset names the filter's ID.
 * h5kovra.h lists the client data values; docs/frame.md the stored bytes.
 *
 * Every chunk is one frame with its content size and block checksums, so the
 * reading side knows the exact size before it allocates and finds any damage
 * before it hands over a byte. Chunk buffers come from HDF5's allocator, as
 * the filter interface requires; the codec itself allocates nothing. Errors
 * go onto HDF5's error stack with messages that begin with "KOVRA".
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <H5PLextern.h>
#include <hdf5.h>

#include "h5kovra.h"
#include "kovra32_frame.h"

/* ---- errors ---------------------------------------------------------------- */

/* Pushes "KOVRA: <message>" as a filter failure; HDF5 adds its own records
   above it, and h5py shows the innermost one. */
static void push_error(const char *func, unsigned line, H5E_minor_t minor, const char *format, ...)
{
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    H5Epush2(H5E_DEFAULT, "h5kovra.c", func, line, H5E_ERR_CLS, H5E_PLINE, minor, "KOVRA: %s", message);
}

/* ---- client data values --------------------------------------------------- */

typedef struct ChunkSettings {
    unsigned level;
    uint32_t blockSize; /* 0: the frame default */
    uint64_t chunkSize; /* 0: unknown (no value recorded) */
} ChunkSettings;

static ChunkSettings read_settings(size_t count, const unsigned values[])
{
    /* No level given: the library's default, which set_local records. */
    ChunkSettings settings = {KovraLevelDefault, 0, 0};
    if (count > H5KovraLevelIndex)
        settings.level = values[H5KovraLevelIndex];
    if (count > H5KovraBlockSizeIndex)
        settings.blockSize = values[H5KovraBlockSizeIndex];
    if (count > H5KovraChunkSizeIndex)
        settings.chunkSize = values[H5KovraChunkSizeIndex];
    return settings;
}

/* The encoder levels: 0 is the exact encoder, 1 to 9 the library's levels
   from fastest to smallest. */
static int level_is_available(unsigned level)
{
    return level <= 9 && KovraFrameEncodeLevelWorkspaceSize((int32_t)level) != 0;
}

static int block_size_is_valid(uint32_t blockSize)
{
    return blockSize == 0 || (blockSize >= KovraFrameMinBlockSize && blockSize <= KovraFrameMaxBlockSize &&
                              (blockSize & (blockSize - 1)) == 0);
}

static int check_write_settings(const char *func, const ChunkSettings *settings)
{
    if (!level_is_available(settings->level)) {
        push_error(func, __LINE__, H5E_BADVALUE, "level %u is not available (0, the exact encoder, or 1 to 9)",
                   settings->level);
        return 0;
    }
    if (!block_size_is_valid(settings->blockSize)) {
        push_error(func, __LINE__, H5E_BADVALUE,
                   "block size %u is not 0 or a power of two from 65536 to 67108864", (unsigned)settings->blockSize);
        return 0;
    }
    return 1;
}

/* HDF5 calls no set_local for variable-length data (and takes filters for
   it only as optional), so no chunk size is recorded for its chunks, which
   hold references into the heap (16 bytes each with 8-byte addresses). Such
   a chunk may take at most this many bytes in either direction: a frame
   that claims more is refused before anything is allocated for it, and
   HDF5 stores a larger chunk unfiltered. */
static const uint64_t unsized_chunk_limit = H5KOVRA_UNSIZED_CHUNK_LIMIT;

/* ---- dataset creation ----------------------------------------------------- */

/* The bytes of one chunk as the filter sees it, or 0 where the type's size
   is not its size in the file: variable-length data is stored as references
   of another size. */
static int chunk_size_in_file(hid_t dcpl, hid_t type, uint64_t *size)
{
    hsize_t dims[H5S_MAX_RANK];
    int rank = H5Pget_chunk(dcpl, H5S_MAX_RANK, dims);
    size_t typeSize = H5Tget_size(type);
    htri_t variable = H5Tdetect_class(type, H5T_VLEN);
    htri_t variableString = H5Tis_variable_str(type);
    if (rank <= 0 || typeSize == 0 || variable < 0 || variableString < 0)
        return 0;
    *size = 0;
    if (variable > 0 || variableString > 0)
        return 1;
    uint64_t bytes = typeSize;
    for (int i = 0; i < rank; ++i)
        bytes *= dims[i];
    if (bytes > UINT32_MAX) { /* HDF5 refuses such chunks itself; say so */
        push_error(__func__, __LINE__, H5E_BADVALUE, "a chunk of %llu bytes is over 4 GiB", (unsigned long long)bytes);
        return 0;
    }
    *size = bytes;
    return 1;
}

/* Checks the values given with the filter and records the chunk's size in
   bytes beside them, so that a reader can refuse a chunk of another size. */
static herr_t set_local(hid_t dcpl, hid_t type, hid_t space)
{
    (void)space;
    unsigned flags = 0;
    size_t count = H5KovraValueCount;
    unsigned values[H5KovraValueCount] = {0, 0, 0};
    if (H5Pget_filter_by_id2(dcpl, H5KOVRA_FILTER_ID, &flags, &count, values, 0, NULL, NULL) < 0)
        return -1;
    ChunkSettings settings = read_settings(count, values);
    if (!check_write_settings(__func__, &settings))
        return -1;

    uint64_t chunkSize = 0;
    if (!chunk_size_in_file(dcpl, type, &chunkSize))
        return -1;
    values[H5KovraLevelIndex] = settings.level;
    values[H5KovraBlockSizeIndex] = settings.blockSize;
    values[H5KovraChunkSizeIndex] = (unsigned)chunkSize;
    return H5Pmodify_filter(dcpl, H5KOVRA_FILTER_ID, flags, H5KovraValueCount, values);
}

/* ---- one chunk ------------------------------------------------------------ */

static KovraFrameParams frame_params(const ChunkSettings *settings, size_t contentSize)
{
    KovraFrameParams params = KovraFrameDefaultParams();
    params.contentSize = contentSize;
    params.flags = KovraFrameContentSize | KovraFrameBlockChecksums;
    if (settings->blockSize != 0)
        params.blockSize = settings->blockSize;
    if (params.blockSize == 0)
        params.blockSize = KovraFrameDefaultBlockSize;
    return params;
}

static size_t workspace_size(unsigned level)
{
    return KovraFrameEncodeLevelWorkspaceSize((int32_t)level);
}

/* One frame at the level, with the encoder's workspace from the heap: the
   plain one-shot call would put the plain search's 256 KiB tables on the
   stack of whatever thread HDF5 runs on. The bytes are the same either way. */
static int32_t encode_frame(uint8_t *dst, size_t *dstLen, const uint8_t *src, size_t srcLen,
                            const KovraFrameParams *params, unsigned level, void *workspace)
{
    KovraFrameEncodeParams encoding = KovraFrameDefaultEncodeParams();
    encoding.level = (int32_t)level;
    encoding.frame = *params;
    return KovraFrameCompressLevel(dst, dstLen, src, srcLen, &encoding, workspace, workspace_size(level));
}

static size_t compress_chunk(const ChunkSettings *settings, size_t nbytes, size_t *bufSize, void **buf)
{
    if (!check_write_settings(__func__, settings))
        return 0;
    if (settings->chunkSize == 0 && nbytes > unsized_chunk_limit) {
        push_error(__func__, __LINE__, H5E_CANTFILTER,
                   "a chunk of variable-length data of %zu bytes is over %llu bytes, the most such a chunk may "
                   "hold here: HDF5 stores it unfiltered",
                   nbytes, (unsigned long long)unsized_chunk_limit);
        return 0;
    }
    KovraFrameParams params = frame_params(settings, nbytes);
    uint64_t bound = KovraFrameCompressBound(nbytes, &params);
    if (bound == 0 || bound > SIZE_MAX) {
        push_error(__func__, __LINE__, H5E_CANTFILTER, "no frame bound for a chunk of %zu bytes", nbytes);
        return 0;
    }
    uint8_t *out = H5allocate_memory((size_t)bound, 0);
    void *workspace = aligned_alloc(8, workspace_size(settings->level));
    if (out == NULL || workspace == NULL) {
        free(workspace);
        if (out != NULL)
            H5free_memory(out);
        push_error(__func__, __LINE__, H5E_CANTALLOC, "out of memory for a chunk of %zu bytes", nbytes);
        return 0;
    }
    size_t outLen = (size_t)bound;
    int32_t status = encode_frame(out, &outLen, *buf, nbytes, &params, settings->level, workspace);
    free(workspace);
    if (status != StatusOk) {
        H5free_memory(out);
        push_error(__func__, __LINE__, H5E_CANTFILTER, "cannot encode a chunk: %s", KovraFrameStatusText(status));
        return 0;
    }
    H5free_memory(*buf);
    *buf = out;
    *bufSize = (size_t)bound;
    return outLen;
}

/* Where a chunk that failed to decode is damaged, as the library's reader
   finds it: the same frame part and offset the kovra tool names for the
   chunk's bytes. Its output goes to a scratch buffer and is dropped. */
static KovraFrameLocation locate_damage(const uint8_t *src, size_t srcLen)
{
    KovraFrameLocation where;
    memset(&where, 0, sizeof where);
    enum { ScratchSize = 1 << 16 };
    uint8_t *scratch = malloc(ScratchSize);
    int32_t status = StatusOk;
    KovraFrameReader *reader = scratch != NULL ? KovraFrameReaderCreate(&status) : NULL;
    if (reader == NULL) {
        free(scratch);
        return where; /* no part: the message names none */
    }
    for (size_t at = 0; status == StatusOk;) {
        size_t outLen = ScratchSize, inLen = srcLen - at;
        status = KovraFrameRead(reader, scratch, &outLen, src + at, &inLen);
        at += inLen;
        if (outLen < ScratchSize) /* room left: every byte given has been handed over */
            break;
    }
    if (status == StatusOk)
        status = KovraFrameReaderFinish(reader);
    KovraFrameReaderFailure(reader, &where);
    if (where.status == StatusOk)
        where.status = status;
    KovraFrameReaderFree(reader);
    free(scratch);
    return where;
}

/* "damaged chunk: block 2 at offset 325: <the library's text> (status 518)",
   the part named as the kovra tool names it. */
static void push_damage(const char *func, unsigned line, const uint8_t *src, size_t srcLen, int32_t status)
{
    KovraFrameLocation where = locate_damage(src, srcLen);
    if (where.status != StatusOk)
        status = where.status;
    char part[96] = "";
    unsigned long long offset = (unsigned long long)where.inputOffset;
    if (where.status == StatusOk || where.part == 0)
        part[0] = '\0';
    else if (where.part == KovraFramePartBlock)
        snprintf(part, sizeof part, "block %llu at offset %llu: ", (unsigned long long)where.block, offset);
    else if (where.part == KovraFramePartEnd)
        snprintf(part, sizeof part, "the end of the frame at offset %llu: ", offset);
    else
        snprintf(part, sizeof part, "%s at offset %llu: ", where.frame > 1 ? "the data" : "the frame header", offset);
    push_error(func, line, H5E_CANTFILTER, "damaged chunk: %s%s (status %d)", part, KovraFrameStatusText(status),
               (int)status);
}

/* The chunk's size from its frame header, checked against the size recorded
   at creation; 0 (with the error pushed) when the chunk cannot be right. */
static int chunk_content_size(const ChunkSettings *settings, const uint8_t *src, size_t srcLen, size_t *size)
{
    uint64_t contentSize = 0;
    int32_t hasSize = 0;
    int32_t status = KovraFrameGetContentSize(&contentSize, &hasSize, src, srcLen);
    if (status != StatusOk) {
        push_damage(__func__, __LINE__, src, srcLen, status);
        return 0;
    }
    if (!hasSize) {
        push_error(__func__, __LINE__, H5E_CANTFILTER, "damaged chunk: the frame does not record its size");
        return 0;
    }
    if (settings->chunkSize != 0 && contentSize != settings->chunkSize) {
        push_error(__func__, __LINE__, H5E_CANTFILTER, "damaged chunk: it holds %llu bytes, the dataset's chunks %llu",
                   (unsigned long long)contentSize, (unsigned long long)settings->chunkSize);
        return 0;
    }
    if (settings->chunkSize == 0 && contentSize > unsized_chunk_limit) {
        push_error(__func__, __LINE__, H5E_CANTFILTER,
                   "damaged chunk: a chunk of variable-length data claims %llu bytes, more than the %llu such a "
                   "chunk may hold here",
                   (unsigned long long)contentSize, (unsigned long long)unsized_chunk_limit);
        return 0;
    }
    if (contentSize > UINT32_MAX || contentSize > SIZE_MAX) { /* HDF5's chunks stay below 4 GiB */
        push_error(__func__, __LINE__, H5E_CANTFILTER, "damaged chunk: a size of %llu bytes",
                   (unsigned long long)contentSize);
        return 0;
    }
    *size = (size_t)contentSize;
    return 1;
}

/* Decoded straight into HDF5's buffer by the one-shot call, which takes no
   memory of its own; only a chunk that fails is read again, to say where. */
static size_t decompress_chunk(const ChunkSettings *settings, size_t nbytes, size_t *bufSize, void **buf)
{
    size_t size = 0;
    if (!chunk_content_size(settings, *buf, nbytes, &size))
        return 0;
    /* HDF5 never hands an empty buffer back; an empty chunk keeps one byte. */
    uint8_t *out = H5allocate_memory(size != 0 ? size : 1, 0);
    if (out == NULL) {
        push_error(__func__, __LINE__, H5E_CANTALLOC, "out of memory for a chunk of %zu bytes", size);
        return 0;
    }
    size_t outLen = size;
    int32_t status = KovraFrameDecompress(out, &outLen, *buf, nbytes);
    if (status == StatusOk && outLen != size)
        status = StatusFrameContentSize; /* frames in a row that the first one's size does not cover */
    if (status != StatusOk) {
        H5free_memory(out);
        push_damage(__func__, __LINE__, *buf, nbytes, status);
        return 0;
    }
    H5free_memory(*buf);
    *buf = out;
    *bufSize = size != 0 ? size : 1;
    return size;
}

static size_t kovra_filter(unsigned flags, size_t cdCount, const unsigned cdValues[], size_t nbytes,
                           size_t *bufSize, void **buf)
{
    ChunkSettings settings = read_settings(cdCount, cdValues);
    if (flags & H5Z_FLAG_REVERSE)
        return decompress_chunk(&settings, nbytes, bufSize, buf);
    return compress_chunk(&settings, nbytes, bufSize, buf);
}

/* ---- plugin discovery ----------------------------------------------------- */

static const H5Z_class2_t kovra_filter_class = {
    H5Z_CLASS_T_VERS,
    (H5Z_filter_t)H5KOVRA_FILTER_ID,
    1, /* encoder present */
    1, /* decoder present */
    "kovra: KOVRA32 frames, one per chunk",
    NULL, /* can_apply: any type and shape */
    set_local,
    kovra_filter,
};

H5PL_type_t H5PLget_plugin_type(void)
{
    return H5PL_TYPE_FILTER;
}

const void *H5PLget_plugin_info(void)
{
    return &kovra_filter_class;
}
