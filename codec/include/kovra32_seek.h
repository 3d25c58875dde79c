/*
 * KOVRA32 random access: decode any range of a file of frames, reading only
 * the blocks that hold it, through the caller's read-at callback (a local
 * file, an object store, an HTTP server that honours ranges).
 *
 * A seeker first maps the blocks of its input. A file that is one frame
 * with an index (KovraFrameIndex) is mapped from the index, in three reads:
 * the header, the last bytes of the file and, when the index is longer than
 * those, the rest of it. The index is used only when it verifies (its
 * trailer, its checksum, every entry's sizes) and adds up: the header, the
 * blocks it lists, the end and the index itself make exactly the input's
 * size, and the content is the size the header states, when it states one.
 * Any other input (no index, frames one after another, an index that does
 * not add up) is mapped by walking its headers, one small read per block;
 * the walk checks every frame's index against the blocks it passes and
 * refuses one that does not match, as the readers of kovra32_frame.h do.
 *
 * Reads then take only the blocks they need: each block read must begin
 * with the sizes its map entry gives (StatusFrameBlockHeader otherwise) and
 * passes the block checks of KovraFrameDecodeBlock (its checksum, when the
 * frame has them, and decoding to exactly its size). The content checksum
 * covers a whole frame and is not checked by a range read: a caller that
 * must know that all of a file is sound tests it whole (kovra -t).
 *
 * The seeker allocates with malloc (the map, 32 bytes per block, and one
 * block as read and one decoded) and needs no C++ run-time. One seeker is for
 * one thread at a time.
 */
#ifndef KOVRA32_SEEK_H
#define KOVRA32_SEEK_H

#include <stddef.h>
#include <stdint.h>

#include "kovra32_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills buffer[0 .. len) with the input's bytes from offset on and sets *got
   to how many; fewer than len only where the input ends. Returns 0, or
   another value to stop the call, which then returns that value: return a
   negative one, which is none of the library's codes. */
typedef int32_t (*KovraFrameReadAt)(void *context, uint64_t offset, uint8_t *buffer, size_t len,
                                    size_t *got);

typedef struct KovraFrameSource {
    void *context; /* handed to readAt */
    KovraFrameReadAt readAt;
    /* the input's size in bytes */
    uint64_t size;
} KovraFrameSource;

typedef struct KovraFrameSeeker KovraFrameSeeker;

/* Maps the blocks of the input. Sets *status (if not null) to StatusOk, or
   to the failure when it returns null: StatusInvalidArgument,
   StatusFrameOutOfMemory, the code of a frame that does not hold (with
   *location, if not null, saying where, as KovraFrameReaderFailure does), or
   a callback's value. A bare stream is refused (StatusFrameNoMagic); an
   empty input is StatusFrameTruncated. */
KOVRA32_API KovraFrameSeeker *KovraFrameSeekerCreate(const KovraFrameSource *source,
                                                     int32_t *status,
                                                     KovraFrameLocation *location);
KOVRA32_API void KovraFrameSeekerFree(KovraFrameSeeker *seeker);

/* What the map holds: the content of all frames, the blocks, and 1 when it
   was read from an index (0 when the headers were walked). */
typedef struct KovraFrameSeekerInfo {
    uint64_t contentSize;
    uint64_t blocks;
    uint64_t frames;
    int32_t fromIndex;
    uint32_t largestBlock; /* the largest decoded size of a block */
} KovraFrameSeekerInfo;

KOVRA32_API int32_t KovraFrameSeekerGetInfo(const KovraFrameSeeker *seeker,
                                            KovraFrameSeekerInfo *info);

/* A block of the map. */
typedef struct KovraFrameBlockPlace {
    uint64_t block;         /* counted from 0 over the whole input */
    uint64_t frame;         /* its frame, counted from 1 */
    uint64_t inputOffset;   /* its first byte in the input */
    uint64_t contentOffset; /* its first byte in the content */
    uint32_t blockLen;      /* its bytes in the input, header included */
    uint32_t decodedLen;    /* the bytes it decodes to */
} KovraFrameBlockPlace;

/* The block that holds content byte `offset`: StatusOk, or
   StatusInvalidArgument for an offset at or past the content's end. */
KOVRA32_API int32_t KovraFrameSeekerFind(const KovraFrameSeeker *seeker, uint64_t offset,
                                         KovraFrameBlockPlace *place);

/* Decodes content from `offset` into dst, whose capacity is *dstLen; on
   StatusOk *dstLen is the bytes written: the capacity, or fewer where the
   content ends (0 at or past it). Reads only the blocks the range touches,
   and keeps the last one decoded for the next call. On a failure *location
   (if not null) names the block. */
KOVRA32_API int32_t KovraFrameSeekerRead(KovraFrameSeeker *seeker, uint64_t offset, uint8_t *dst,
                                         size_t *dstLen, KovraFrameLocation *location);

#ifdef __cplusplus
}
#endif

#endif /* KOVRA32_SEEK_H */
