/*
 * KOVRA32 frames on threads: encode any amount of input into one frame, or
 * decode frames back, with the blocks of a frame worked on N threads and the
 * output kept in order, streamed through the caller's read and write
 * callbacks. This is the library kovra32_threads, beside kovra32 (which
 * starts no threads and holds no state): it needs the system's threads and
 * the C++ run-time, and links kovra32.
 *
 * Memory is bounded by the block size and the thread count, never by the
 * input: (threads + 1) slots, each one block of input and one of output, so
 * about (2 x threads + 2) blocks, plus one encoder workspace per thread and
 * one more. Buffers grow as the bytes of a block arrive, never by what a
 * header claims. Blocks far smaller than the frame's block size are worked
 * several to a slot, so that a frame of tiny blocks costs no more per byte on
 * many threads than on one.
 *
 * Every call runs to the end of its input or to the first failure and
 * returns StatusOk or the failure's code: a frame code (kovra32_frame.h), or
 * the value a callback returned to stop the run. On a failure *location (if
 * not null) says where it happened, as KovraFrameReaderFailure does, and the
 * output written before it is all that the blocks before it decode to.
 * Nothing of a block whose checks fail is written.
 */
#ifndef KOVRA32_THREADS_H
#define KOVRA32_THREADS_H

#include <stddef.h>
#include <stdint.h>

#include "kovra32_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's side of a run. A callback that returns other than 0 stops
   the run, which then returns that value: return a negative one, which is
   none of the library's codes. Callbacks run on the calling thread only. */
typedef struct KovraThreadsIo {
    void *context; /* handed to every callback */
    /* Fills buffer[0 .. capacity) with the next bytes of input and sets *got
       to how many; *got = 0 only at the end of the input. */
    int32_t (*read)(void *context, uint8_t *buffer, size_t capacity, size_t *got);
    /* Takes the next len bytes of output, in order. */
    int32_t (*write)(void *context, const uint8_t *data, size_t len);
    /* Optional (null): after each block is written, the bytes of input it
       took (decoding: its encoded bytes, header included) and the bytes it
       gave. */
    void (*block)(void *context, uint64_t consumed, uint64_t produced);
    /* Optional (null), decoding: at each frame's header, before any of its
       blocks is taken and with no block of an earlier frame in flight (where
       a caller grows what it set aside for the blocks). */
    int32_t (*frame)(void *context, const KovraFrameParams *params);
} KovraThreadsIo;

typedef struct KovraThreadsTotals {
    uint64_t inputBytes;  /* read from the input */
    uint64_t outputBytes; /* written to the output */
} KovraThreadsTotals;

/* Most threads a run takes; a larger count runs on this many. */
enum { KovraThreadsMax = 256 };

typedef struct KovraThreadsEncodeParams {
    /* sizeof(KovraThreadsEncodeParams) as the caller knows it */
    uint32_t size;
    /* blocks encoded at once, 1 to KovraThreadsMax (0: 1) */
    uint32_t threads;
    /* with one thread: encode each block on a thread of its own while the
       calling thread reads the next and writes the one before (one block
       more held each way) */
    uint32_t overlapIo;
    /* level and frame header; a set content size must be the input's */
    KovraFrameEncodeParams encode;
} KovraThreadsEncodeParams;

typedef struct KovraThreadsDecodeParams {
    uint32_t size;      /* sizeof(KovraThreadsDecodeParams) */
    uint32_t threads;   /* blocks decoded at once, 1 to KovraThreadsMax (0: 1) */
    uint32_t overlapIo; /* as for encoding */
    uint32_t reserved;  /* 0 */
    /* refuse content past this many bytes (StatusFrameContentLimit), before
       any of it is decoded: at a header that states more, or at the block
       that would pass it; UINT64_MAX for no limit */
    uint64_t maxContent;
} KovraThreadsDecodeParams;

/* The defaults: one thread, level 0, the frame defaults; no limit. */
KOVRA32_API KovraThreadsEncodeParams KovraThreadsDefaultEncodeParams(void);
KOVRA32_API KovraThreadsDecodeParams KovraThreadsDefaultDecodeParams(void);

/* Encodes everything io->read gives into one frame written to io->write.
   The bytes are the same whatever the thread count, and the same as
   KovraFrameCompressLevel writes with these parameters. A content size
   that the input does not match is StatusFrameContentSize, at the block
   that passes it (location part KovraFramePartBlock) or at the end
   (KovraFramePartEnd). StatusInvalidArgument for parameters that are not
   valid; StatusFrameOutOfMemory when buffers cannot be had. */
KOVRA32_API int32_t KovraThreadsEncode(const KovraThreadsEncodeParams *params, const KovraThreadsIo *io,
                                       KovraThreadsTotals *totals, KovraFrameLocation *location);

/* Decodes one frame or several in a row from io->read, verifying every
   check, and refuses anything after the last frame, as KovraFrameRead does;
   no input at all is StatusFrameTruncated. */
KOVRA32_API int32_t KovraThreadsDecode(const KovraThreadsDecodeParams *params, const KovraThreadsIo *io,
                                       KovraThreadsTotals *totals, KovraFrameLocation *location);

/* What a walk over the headers of every frame and block finds, without
   decoding (for listing). */
typedef struct KovraThreadsSummary {
    uint64_t frames;
    uint64_t blocks;
    uint64_t rawBlocks;    /* blocks stored raw */
    uint64_t encodedBytes; /* the input walked */
    uint64_t decodedBytes; /* what the blocks say they decode to */
    int32_t contentSizes;   /* 1 when every frame records its content size */
    int32_t blockChecksums; /* 1 when every frame has block checksums */
    int32_t indexes;        /* 1 when every frame has an index (KovraFrameIndex) */
} KovraThreadsSummary;

/* Walks the frames io->read gives, on the calling thread, calling io->frame
   (if set) at each header; io->write and io->block are not used. Fails as
   KovraThreadsDecode would on a cut frame or one whose headers do not
   hold, without checking the blocks' data (a frame's index is checked
   against its block headers). */
KOVRA32_API int32_t KovraThreadsSurvey(const KovraThreadsIo *io, KovraThreadsSummary *summary,
                                       KovraFrameLocation *location);

#ifdef __cplusplus
}
#endif

#endif /* KOVRA32_THREADS_H */
