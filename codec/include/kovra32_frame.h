/*
 * KOVRA32 frames: the codec's streams cut into blocks and wrapped with a
 * header, sizes and checksums, so that data of any size can be written and
 * read in pieces, checked, and split across threads. docs/frame.md gives the
 * format byte by byte.
 *
 * Three levels, each built on the one below:
 *   - one-shot calls for whole buffers (KovraFrameCompress and
 *     KovraFrameDecompress, with KovraFrameCompressBound);
 *   - an incremental writer and reader that take input and give output in
 *     pieces of any size, holding about two blocks of memory;
 *   - the frame's parts one at a time (header, block, end) and the content
 *     checksum, for callers that encode or decode the blocks of one frame on
 *     several threads: every block is independent of the others.
 *
 * Lengths are size_t. A length variable holds a capacity (or the bytes
 * available) on entry and the bytes produced (or consumed) on return; the
 * one-shot and part-level calls write it only on StatusOk, the incremental
 * calls always (what was handed over and taken before a failure). Every
 * call checks its arguments and never reads or writes outside the buffers it
 * is given, whatever the data holds. A call refuses with
 * StatusInvalidArgument, before it writes anything: a null pointer where a
 * buffer or a result belongs (a buffer of length 0 may be null); parameters
 * that are not valid (see KovraFrameParams), in the calls that read as well
 * as in those that write; an input and an output that share memory, since
 * no frame call works in place (a workspace counts as an output). Results
 * are the codec's codes (see
 * kovra32.h) or the StatusFrame codes below; KovraFrameStatusText describes
 * any of them.
 *
 * Memory: the one-shot calls and the part-level calls take nothing from the
 * heap. KovraFrameWriterCreate and KovraFrameReaderCreate allocate their
 * buffers with malloc (the reader grows them as blocks arrive), and the
 * matching Free releases them; nothing else allocates. No frame call needs
 * the C++ run-time: a C program links the static library with the C library
 * alone.
 *
 * Encoding and decoding the blocks of a frame on several threads, streamed
 * through the caller's read and write callbacks, is in kovra32_threads.h (the
 * library kovra32_threads, beside this one: this library starts no threads).
 */
#ifndef KOVRA32_FRAME_H
#define KOVRA32_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "kovra32.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* the data does not begin with the frame magic number */
    StatusFrameNoMagic = 0x200,
    /* the frame header's checksum does not match the header */
    StatusFrameHeaderChecksum = 0x201,
    /* the frame is of a format version this reader does not know */
    StatusFrameVersion = 0x202,
    /* the frame header sets flags this reader does not know */
    StatusFrameFlags = 0x203,
    /* the frame header's block size code is outside the allowed range */
    StatusFrameBlockSize = 0x204,
    /* a block header gives sizes that no writer produces */
    StatusFrameBlockHeader = 0x205,
    /* a block's checksum does not match its header and data */
    StatusFrameBlockChecksum = 0x206,
    /* a block's compressed data does not decode to its stated size */
    StatusFrameBlockCorrupt = 0x207,
    /* the frame's content is not of the size its header states */
    StatusFrameContentSize = 0x208,
    /* the checksum of the decoded content does not match */
    StatusFrameContentChecksum = 0x209,
    /* the data ends inside a frame, or holds no frame at all */
    StatusFrameTruncated = 0x20A,
    /* data after a complete frame is not another frame */
    StatusFrameTrailingData = 0x20B,
    /* the output buffer of a one-shot call is too small */
    StatusFrameOutputTooSmall = 0x20C,
    /* the writer's or reader's buffers could not be allocated */
    StatusFrameOutOfMemory = 0x20D,
    /* the content passes the size limit the caller set (kovra32_threads.h) */
    StatusFrameContentLimit = 0x20E
};

/* Frame flags (KovraFrameParams.flags). */
enum {
    /* the header holds the size of the whole content */
    KovraFrameContentSize = 0x01,
    /* every block carries a checksum of its header and data */
    KovraFrameBlockChecksums = 0x02,
    /* the frame's end is followed by an index of its blocks' sizes, so that
       a reader can find the block that holds any content offset from the
       end of the file (see KovraFrameSeeker) */
    KovraFrameIndex = 0x04
};

enum {
    KovraFrameMinBlockSize = 1 << 16,     /* 64 KiB */
    KovraFrameDefaultBlockSize = 1 << 22, /* 4 MiB */
    KovraFrameMaxBlockSize = 1 << 26,     /* 64 MiB */
    /* bytes of a frame header: at most this many */
    KovraFrameMaxHeaderSize = 19,
    /* bytes before a block's data: block header and checksum */
    KovraFrameBlockOverhead = 12,
    /* bytes of the end of a frame: end mark and content checksum */
    KovraFrameEndSize = 12,
    /* bytes of an index: one entry per block and the index trailer, so an
       index of n blocks is 8 n + 12 bytes long */
    KovraFrameIndexEntrySize = 8,
    KovraFrameIndexTrailerSize = 12
};

/* What a frame header says. Valid parameters, which every call that takes
   them requires: blockSize is a power of two from KovraFrameMinBlockSize to
   KovraFrameMaxBlockSize, or 0 for the default; flags is a combination of the
   flags above and nothing else; contentSize counts only when flags has
   KovraFrameContentSize. KovraFrameReadHeader gives valid parameters. */
typedef struct KovraFrameParams {
    uint64_t contentSize;
    uint32_t blockSize;
    uint32_t flags;
} KovraFrameParams;

/* The defaults: 4 MiB blocks, block checksums, no content size. */
KOVRA32_API KovraFrameParams KovraFrameDefaultParams(void);

/* Describes a codec or frame result code, for messages; never null. */
KOVRA32_API const char *KovraFrameStatusText(int32_t status);

/* ---- telling frames from bare streams --------------------------------------
 * A bare stream carries no mark of its own, so data is taken for frames when
 * it begins with the frame magic number, or when it is only its first one,
 * two or three bytes (a frame cut short there); any other data, and no data
 * at all, is a bare stream. No encoder writes a bare stream of that shape
 * (docs/frame.md gives the reasons), so a damaged or cut frame is refused as
 * a frame, never decoded as a bare stream. */

/* Bytes of the input that KovraFrameProbe needs to decide, unless the data
   is shorter: the magic number's. */
enum { KovraFrameProbeSize = 4 };

/* 1 when src[0 .. srcLen), the start of some data (at least
   KovraFrameProbeSize bytes of it, or all of it when it is shorter), is to
   be read as frames by the rule above; 0 for a bare stream or empty data. */
KOVRA32_API int32_t KovraFrameProbe(const uint8_t *src, size_t srcLen);

/* The content size a frame header at src states. On StatusOk *hasSize is 1
   and *contentSize the size when the header holds one, or *hasSize is 0 and
   *contentSize 0 when it holds none (a streaming writer's frame: the size is
   known only once every block is read). Any other result is
   KovraFrameReadHeader's for the same bytes, with nothing written. */
KOVRA32_API int32_t KovraFrameGetContentSize(uint64_t *contentSize, int32_t *hasSize,
                                             const uint8_t *src, size_t srcLen);

/* Where in its input a reader of frames failed, or has got to: the part of
   the data it is in, counted as the tools report it. */
enum {
    /* a frame's header (for a frame after the first, the bytes that should
       begin another frame: data after a frame fails here) */
    KovraFramePartHeader = 1,
    /* a block of the frame */
    KovraFramePartBlock = 2,
    /* the end of the frame: end mark and content checksum */
    KovraFramePartEnd = 3,
    /* the frame's index, after its end (frames with KovraFrameIndex) */
    KovraFramePartIndex = 4
};

typedef struct KovraFrameLocation {
    /* the reader's error (StatusOk when it has none) */
    int32_t status;
    /* one of the KovraFramePart values */
    uint32_t part;
    /* the frame, counted from 1 in the input */
    uint64_t frame;
    /* the block within its frame, counted from 1: the block failed, or at the
       frame's end or index the number of blocks it held plus 1; 0 in a
       header */
    uint64_t block;
    /* offset in the input of the part's first byte */
    uint64_t inputOffset;
    /* bytes of content (of all frames before, and of this one) before the
       part: where its content would begin in the output */
    uint64_t contentOffset;
    /* the frame's parameters, once its header has been read (else zero) */
    KovraFrameParams params;
} KovraFrameLocation;

/* ---- one-shot calls ------------------------------------------------------ */

/* The largest frame KovraFrameCompress writes for n input bytes with these
   parameters (null: as KovraFrameCompress writes with null parameters); 0
   when the parameters are invalid or n is 2^62 or more. */
KOVRA32_API uint64_t KovraFrameCompressBound(uint64_t n, const KovraFrameParams *params);

/* Writes src[0 .. srcLen) as one frame into dst, whose capacity is *dstLen.
   Null params: the defaults, with the content size (srcLen) recorded in the
   header, since a one-shot call knows it; given params are written as they
   are (a set content size must equal srcLen, else StatusFrameContentSize).
   A capacity of KovraFrameCompressBound(srcLen, params) always suffices; a
   smaller one may give StatusFrameOutputTooSmall. Encodes on this thread's
   stack, as KovraEncode does (256 KiB). */
KOVRA32_API int32_t KovraFrameCompress(uint8_t *dst, size_t *dstLen,
                           const uint8_t *src, size_t srcLen,
                           const KovraFrameParams *params);

/* Decodes src[0 .. srcLen), one frame or several written one after another,
   into dst, whose capacity is *dstLen; the content of all the frames, in
   order, is the result. Every header, block and content checksum present is
   verified. On failure the output holds nothing of use. */
KOVRA32_API int32_t KovraFrameDecompress(uint8_t *dst, size_t *dstLen,
                             const uint8_t *src, size_t srcLen);

/* ---- incremental writer ---------------------------------------------------
 * Feed input with KovraFrameWrite in pieces of any size, then call
 * KovraFrameWriterEnd until KovraFrameWriterPending says 0. Each call first
 * hands over output held from before, then takes input while the output has
 * room; a call that returns with input left over has filled the output. The
 * writer holds one block of input and one encoded block (about twice the block
 * size, plus the encoder's workspace of KovraFrameEncodeWorkspaceSize() bytes,
 * about 4.5 MiB, or at a level KovraFrameEncodeLevelWorkspaceSize(level)).
 * After an error every later call returns the same error, with *dstLen and
 * *srcLen set to 0. */
typedef struct KovraFrameWriter KovraFrameWriter;

/* Null params: the defaults. Sets *status (if not null) to StatusOk, or to
   StatusInvalidArgument / StatusFrameOutOfMemory when it returns null. */
KOVRA32_API KovraFrameWriter *KovraFrameWriterCreate(const KovraFrameParams *params, int32_t *status);
KOVRA32_API void KovraFrameWriterFree(KovraFrameWriter *writer);

/* *dstLen: output capacity in, bytes written out; *srcLen: input available
   in, bytes taken out (both 0 on a refusal: StatusFrameContentSize for input
   past a set content size, with none of it taken). */
KOVRA32_API int32_t KovraFrameWrite(KovraFrameWriter *writer, uint8_t *dst, size_t *dstLen,
                        const uint8_t *src, size_t *srcLen);

/* Ends the frame (once the last input has been taken) and hands over output;
   call again while KovraFrameWriterPending is not 0. Takes no more input
   after the first call. StatusFrameContentSize if a content size was set and
   the input differs from it. */
KOVRA32_API int32_t KovraFrameWriterEnd(KovraFrameWriter *writer, uint8_t *dst, size_t *dstLen);

/* Bytes of output the writer holds and has not handed over yet. */
KOVRA32_API size_t KovraFrameWriterPending(const KovraFrameWriter *writer);

/* ---- incremental reader ---------------------------------------------------
 * Feed the data of one frame or of several in a row with KovraFrameRead in
 * pieces of any size. A call that returns with room left in its output has
 * handed over everything that the input given so far decodes to. When the
 * input is over, KovraFrameReaderFinish tells whether it ended cleanly after a
 * complete frame. Nothing a frame decodes to is handed over before its block
 * checksum (if present) has matched; the content checksum and size are only
 * known at the frame's end, so a caller that must not keep the output of a
 * bad frame keeps it aside until then. Holds about two blocks of memory.
 * After an error every later call returns the same error, with *dstLen and
 * *srcLen set to 0; KovraFrameReaderFailure says where it happened. */
typedef struct KovraFrameReader KovraFrameReader;

/* Sets *status (if not null) to StatusOk, or to StatusFrameOutOfMemory when
   it returns null. Buffers grow to the block size of the frames read, and at
   most to twice KovraFrameMaxBlockSize. */
KOVRA32_API KovraFrameReader *KovraFrameReaderCreate(int32_t *status);
KOVRA32_API void KovraFrameReaderFree(KovraFrameReader *reader);

/* *dstLen: output capacity in, bytes written out; *srcLen: input available
   in, bytes taken out. */
KOVRA32_API int32_t KovraFrameRead(KovraFrameReader *reader, uint8_t *dst, size_t *dstLen,
                       const uint8_t *src, size_t *srcLen);

/* StatusOk when the input so far is one or more complete frames and all their
   content has been handed over; StatusFrameTruncated when the input ended
   inside a frame or before any; StatusFrameOutputTooSmall when output is
   still held (call KovraFrameRead with room and no input); otherwise the
   reader's error. */
KOVRA32_API int32_t KovraFrameReaderFinish(const KovraFrameReader *reader);

/* The parameters of the frame being read (valid once its header is read). */
KOVRA32_API KovraFrameParams KovraFrameReaderParams(const KovraFrameReader *reader);

/* Where the reader failed, or, while it has not, the part it is in: the
   part it waits for more bytes of, or the next one (so after a cut input,
   the part that was cut). Returns location->status: the reader's error, or
   StatusOk. StatusInvalidArgument, with nothing written, for a null
   argument. */
KOVRA32_API int32_t KovraFrameReaderFailure(const KovraFrameReader *reader,
                                            KovraFrameLocation *location);

/* ---- the parts of a frame, for block-parallel callers ---------------------
 * Writing: KovraFrameWriteHeader; for each block of blockSize bytes (only the
 * last one may be shorter) KovraFrameEncodeBlock, on any thread, written out
 * in order; KovraFrameHashUpdate over all the input, in order; then
 * KovraFrameWriteEnd with the digest.
 * Reading: KovraFrameReadHeader; then repeatedly KovraFrameReadBlockHeader on
 * the next bytes, which gives the block's whole length; each block goes to
 * KovraFrameDecodeBlock on any thread; the decoded blocks go, in order, to
 * KovraFrameHashUpdate; at the end mark, KovraFrameCheckEnd. */

/* Bytes of the header for these parameters (0 when invalid). */
KOVRA32_API uint32_t KovraFrameHeaderSize(const KovraFrameParams *params);

/* Writes the frame header into dst (capacity *dstLen). Null params: the
   defaults. */
KOVRA32_API int32_t KovraFrameWriteHeader(uint8_t *dst, size_t *dstLen, const KovraFrameParams *params);

/* Reads a frame header from src. StatusFrameTruncated when srcLen is too
   short to tell (*headerLen then holds how many bytes are needed); otherwise,
   in order: StatusFrameNoMagic, StatusFrameHeaderChecksum, StatusFrameVersion,
   StatusFrameFlags, StatusFrameBlockSize. On StatusOk, *params holds the
   header's parameters and *headerLen its size. */
KOVRA32_API int32_t KovraFrameReadHeader(KovraFrameParams *params, size_t *headerLen,
                             const uint8_t *src, size_t srcLen);

/* Bytes of workspace KovraFrameEncodeBlock uses (those of KovraEncodeFast). */
KOVRA32_API uint32_t KovraFrameEncodeWorkspaceSize(void);

/* Encodes one block of 1 to blockSize bytes into dst, whose capacity is
   *dstLen (KovraFrameBlockOverhead + srcLen always suffices): compressed, or
   stored raw when the stream would not be smaller than the data. workspace:
   workspaceSize bytes, at least KovraFrameEncodeWorkspaceSize() and aligned
   to 8, for the fast search (a smaller or misaligned one gives
   StatusInvalidArgument with nothing written), or null to use 256 KiB of
   stack and the plain search; the bytes are the same in every case. Depends
   on nothing but its arguments. */
KOVRA32_API int32_t KovraFrameEncodeBlockSized(uint8_t *dst, size_t *dstLen, const uint8_t *src,
                                               size_t srcLen, const KovraFrameParams *params,
                                               void *workspace, uint32_t workspaceSize);

/* KovraFrameEncodeBlockSized for callers written before it: trusts the
   caller that a workspace aligned to 8 holds KovraFrameEncodeWorkspaceSize()
   bytes, which cannot be checked here (the size has grown between versions,
   so take it from that call at run time); one aligned to 4 only gets the
   plain search, in its first KovraEncodeWorkspaceSize() bytes. */
KOVRA32_DEPRECATED("use KovraFrameEncodeBlockSized, which takes the workspace's size")
KOVRA32_API int32_t KovraFrameEncodeBlock(uint8_t *dst, size_t *dstLen, const uint8_t *src, size_t srcLen,
                              const KovraFrameParams *params, void *workspace);

/* Reads the block header (or the end mark) at src, for a frame with these
   parameters (as KovraFrameReadHeader gave them). StatusFrameTruncated when
   srcLen is too short to tell; StatusFrameBlockHeader for sizes no writer
   produces. On StatusOk: *blockLen is the whole block's length in bytes and
   *decodedLen the bytes it decodes to; at the end mark *decodedLen is 0 and
   *blockLen is KovraFrameEndSize. */
KOVRA32_API int32_t KovraFrameReadBlockHeader(size_t *blockLen, uint32_t *decodedLen,
                                  const uint8_t *src, size_t srcLen,
                                  const KovraFrameParams *params);

/* Decodes one whole block src[0 .. srcLen), as KovraFrameReadBlockHeader
   measured it, into dst, whose capacity *dstLen must be at least the block's
   decoded length (else StatusFrameOutputTooSmall). srcLen must be exactly the
   block's length: StatusFrameTruncated when it is shorter, and
   StatusInvalidArgument when it is longer or src holds the end mark.
   Verifies the block checksum when the frame has them. Depends on nothing but
   its arguments. */
KOVRA32_API int32_t KovraFrameDecodeBlock(uint8_t *dst, size_t *dstLen, const uint8_t *src, size_t srcLen,
                              const KovraFrameParams *params);

/* The content checksum: XXH64 of every byte of a frame's content, in order.
   Caller-owned, no heap; reset before use. */
typedef struct KovraFrameHash {
    uint64_t state[12];
} KovraFrameHash;

KOVRA32_API void KovraFrameHashReset(KovraFrameHash *hash);
KOVRA32_API void KovraFrameHashUpdate(KovraFrameHash *hash, const uint8_t *data, size_t n);
KOVRA32_API uint64_t KovraFrameHashDigest(const KovraFrameHash *hash);

/* Writes the end mark and the content checksum (KovraFrameEndSize bytes). */
KOVRA32_API int32_t KovraFrameWriteEnd(uint8_t *dst, size_t *dstLen, uint64_t contentDigest);

/* Checks the end src[0 .. srcLen) (the end mark and content checksum) against
   the digest of the content read: StatusFrameTruncated, StatusFrameBlockHeader
   (not an end mark) or StatusFrameContentChecksum. */
KOVRA32_API int32_t KovraFrameCheckEnd(const uint8_t *src, size_t srcLen, uint64_t contentDigest);

/* ---- encoder levels ---------------------------------------------------------
 * The calls above encode blocks with the exact encoder. These take the level
 * (see KovraEncodeLevel in kovra32.h) in a parameter block that can grow:
 * its first field is the size of the structure the caller was built with, so
 * later versions may add fields at its end without breaking callers built
 * against this one. A frame written at any level is read by every frame
 * reader; only the blocks' bytes differ. */
typedef struct KovraFrameEncodeParams {
    /* sizeof(KovraFrameEncodeParams) as the caller knows it; a size this
       library does not know is refused with StatusInvalidArgument */
    uint32_t size;
    /* KovraLevelExact (0, the default) or 1 to 9 */
    int32_t level;
    /* the frame's header: block size, flags and content size */
    KovraFrameParams frame;
} KovraFrameEncodeParams;

/* The defaults: KovraFrameDefaultParams() at KovraLevelExact, with size set. */
KOVRA32_API KovraFrameEncodeParams KovraFrameDefaultEncodeParams(void);

/* Bytes of workspace the level calls below need at this level (0 for a level
   outside 0 to 9): KovraEncodeLevelWorkspaceSize(level), and at least
   KovraFrameEncodeWorkspaceSize(). */
KOVRA32_API uint32_t KovraFrameEncodeLevelWorkspaceSize(int32_t level);

/* KovraFrameEncodeBlock at params->level, with the encoder's tables in
   workspace (workspaceSize bytes, aligned to 8, at least
   KovraFrameEncodeLevelWorkspaceSize(params->level)); StatusInvalidArgument
   for a bad level, size field or workspace, with nothing written. At level 0
   it writes the bytes KovraFrameEncodeBlock writes. */
KOVRA32_API int32_t KovraFrameEncodeBlockLevel(uint8_t *dst, size_t *dstLen,
                                   const uint8_t *src, size_t srcLen,
                                   const KovraFrameEncodeParams *params,
                                   void *workspace, size_t workspaceSize);

/* KovraFrameCompress at params->level (null: the defaults at level 0, with
   the content size recorded, as KovraFrameCompress with null params), with a
   workspace as for KovraFrameEncodeBlockLevel: no heap and no large stack.
   The bound is KovraFrameCompressBound(srcLen, &params->frame) at every
   level (null params: KovraFrameCompressBound(srcLen, NULL)). */
KOVRA32_API int32_t KovraFrameCompressLevel(uint8_t *dst, size_t *dstLen,
                                const uint8_t *src, size_t srcLen,
                                const KovraFrameEncodeParams *params,
                                void *workspace, size_t workspaceSize);

/* KovraFrameWriterCreate at params->level (null: the defaults); the writer
   holds the level's workspace instead of KovraEncodeFast's. */
KOVRA32_API KovraFrameWriter *KovraFrameWriterCreateLevel(const KovraFrameEncodeParams *params,
                                              int32_t *status);

#ifdef __cplusplus
}
#endif

#endif /* KOVRA32_FRAME_H */
