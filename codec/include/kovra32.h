/*
 * KOVRA32: a lossless LZ77-family codec over caller-owned buffers.
 *
 * Start here:
 *   - Files, pipes, anything to store or send: frames, in kovra32_frame.h.
 *     KovraFrameCompress / KovraFrameDecompress for whole buffers, the
 *     incremental writer and reader for pieces; every block and the whole
 *     content are checked, any size is allowed, and `kovra FILE` writes them.
 *   - Readers and writers of the bare stream format (no header, no checksum,
 *     inputs under 2 GiB): KovraEncodeLevel (or KovraEncode) into a buffer of
 *     KovraEncodeBound(n) bytes, KovraDecodedSize then KovraDecode, or
 *     KovraDecodeInPieces when the output goes to a file.
 *   - Results: StatusOk (KovraStatusOk) and the codes below; KovraStatusText
 *     names each one.
 *
 * Every call is single-shot and keeps nothing between calls: no heap, no
 * global state, so calls on different buffers may run on different threads.
 * Buffers are passed output first, then input. The length variable holds the
 * output capacity on entry and, only on StatusOk, the number of bytes produced
 * on return; after any other result it still holds the capacity. Stream
 * lengths and workspace sizes are uint32_t in every call of this header;
 * only the working buffer of KovraDecodeInPieces, which is not tied to a
 * stream's length, is a size_t.
 *
 * An encoded stream has no header: it starts with the first data byte, raw,
 * and every stream decodes to at least one byte, so empty data has no
 * encoding (KovraEncode of an empty input yields a stream of one zero byte).
 */
#ifndef KOVRA32_H
#define KOVRA32_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; KovraVersion() gives the version of the library
   actually linked, which may differ from the header a program was built
   with. The build takes the project's version from these lines. */
#define KOVRA32_VERSION_MAJOR 1
#define KOVRA32_VERSION_MINOR 4
#define KOVRA32_VERSION_PATCH 0
#define KOVRA32_VERSION_STRING "1.4.0"
/* major * 10000 + minor * 100 + patch, for comparisons in #if */
#define KOVRA32_VERSION_NUMBER \
    (KOVRA32_VERSION_MAJOR * 10000 + KOVRA32_VERSION_MINOR * 100 + KOVRA32_VERSION_PATCH)

/* Marks the library's public calls. The libraries are built with every other
   symbol hidden, so only calls declared with this are exported. */
#ifndef KOVRA32_API
#  if defined(__GNUC__) || defined(__clang__)
#    define KOVRA32_API __attribute__((visibility("default")))
#  else
#    define KOVRA32_API
#  endif
#endif

/* Marks a call kept for older programs; the message names the call to use
   instead. Define KOVRA32_DEPRECATED(msg) as nothing before including this
   header to silence the warnings. */
#ifndef KOVRA32_DEPRECATED
#  if defined(__GNUC__) || defined(__clang__)
#    define KOVRA32_DEPRECATED(msg) __attribute__((deprecated(msg)))
#  elif defined(_MSC_VER)
#    define KOVRA32_DEPRECATED(msg) __declspec(deprecated(msg))
#  else
#    define KOVRA32_DEPRECATED(msg)
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    StatusOk = 0,
    /* encoder: the output limit was reached */
    StatusOutputFull = 0x100,
    /* decoder: the input ends inside an offset code or the length nibble
       after it */
    StatusTruncatedOffset = 0x101,
    /* decoder: the input ends inside an 8-bit length item */
    StatusTruncatedLength = 0x102,
    /* decoder: the input ends inside a 16-bit length item, or inside the
       data of the stored run that such an item introduces */
    StatusTruncatedLongLength = 0x103,
    /* decoder: a match reaches back before the first output byte */
    StatusOffsetBeforeStart = 0x104,
    /* any call: an empty input to decode, a zero capacity to decode into,
       a null pointer, an input to encode of 2^31 bytes or more, buffers that
       share memory where the call does not allow it; nothing is read or
       written */
    StatusInvalidArgument = 0x106,
    /* decoder: a stored run would pass the output capacity */
    StatusStoredRunOverflow = 0x110,
    /* decoder: a match would pass the output capacity */
    StatusMatchOverflow = 0x111
};

/* The same codes under the library's prefix, for code that keeps every
   name it takes from this header under Kovra. */
enum {
    KovraStatusOk = StatusOk,
    KovraStatusOutputFull = StatusOutputFull,
    KovraStatusTruncatedOffset = StatusTruncatedOffset,
    KovraStatusTruncatedLength = StatusTruncatedLength,
    KovraStatusTruncatedLongLength = StatusTruncatedLongLength,
    KovraStatusOffsetBeforeStart = StatusOffsetBeforeStart,
    KovraStatusInvalidArgument = StatusInvalidArgument,
    KovraStatusStoredRunOverflow = StatusStoredRunOverflow,
    KovraStatusMatchOverflow = StatusMatchOverflow
};

/* Largest input KovraEncode accepts: positions live in signed 32-bit table
   entries. */
enum { KovraMaxInput = 0x7FFFFFFF };

/* n + ceil(n / 8) + 33, in 32-bit arithmetic: the capacity the format's
   first tools gave the encoder. It is not always enough: inputs of 8k + 1
   bytes coded as literals only reach the output limit at exactly this
   capacity. Size buffers with KovraEncodeBound instead. */
KOVRA32_API uint32_t KovraMaxEncodedSize(uint32_t n);

/* The capacity with which every encoder of this header (KovraEncode,
   KovraEncodeWithWorkspace, KovraEncodeFastSized, KovraEncodeLevel at any
   level) succeeds on any n-byte input: KovraMaxEncodedSize(n) + 1. 0 for n
   above KovraMaxInput, which no encoder takes. */
KOVRA32_API uint32_t KovraEncodeBound(uint32_t n);

/* Decodes the stream src[0 .. srcLen) into dst, whose capacity is *dstLen.
   Stops with StatusOk when the stream ends or the output is full at the end
   of a token; fails before writing anything of a token that would write past
   the capacity, copy from before the start of the output or read past the
   input. Never reads src at or past srcLen nor writes dst at or past the
   capacity, nor anywhere past the bytes produced.

   Decoding in place: src may lie inside dst[0 .. capacity) when it starts at
   or after dst, and the output, as it grows, never reaches a byte of the
   stream still to be read. When the buffers share memory the call first walks
   the stream without writing (as KovraDecodedSize does) and returns
   StatusInvalidArgument, with nothing written, unless that holds; a stream
   starting before dst that shares memory with it is always refused. It always
   holds for a stream placed at the end of the buffer (src + srcLen ==
   dst + capacity) when the capacity is at least the decoded size plus
   srcLen / 4 + 16. */
KOVRA32_API int32_t KovraDecode(uint8_t *dst, uint32_t *dstLen,
                                const uint8_t *src, uint32_t srcLen);

/* The name of the code KovraDecode runs on this processor: "avx512" (masked
   AVX-512 BW/VL stores, chosen when the processor has them), "avx2" (AVX2 and
   BMI1/2, chosen when the processor has those but not AVX-512) or "portable"
   (baseline instructions). All give the same result and bytes. The choice is
   made once, when the library is loaded; setting the environment variable
   KOVRA_DECODER to one of these names before then forces that path, if the
   processor runs it (a name it cannot run is passed over). */
KOVRA32_API const char *KovraDecoderPath(void);

/* Walks the stream as KovraDecode would with unlimited capacity, writing
   nothing, and on StatusOk stores in *size the exact number of bytes a full
   decode produces (64-bit: a hostile stream can claim far more than 4 GiB).
   KovraDecode into a buffer of that capacity then returns StatusOk with that
   length. On failure it returns the code KovraDecode returns given room for
   the failing token (any capacity of at least *size + 65,807), and *size
   holds the bytes produced before that token. */
KOVRA32_API int32_t KovraDecodedSize(const uint8_t *src, uint32_t srcLen, uint64_t *size);

/* Receives a piece of the output of KovraDecodeInPieces: `length` bytes (at
   least one) that follow the pieces before. The bytes are valid only during
   the call. Returns 0 to go on; any other value stops the decode, which then
   returns that value (StatusOutputFull, say, for output past a limit). */
typedef int32_t (*KovraPieceFn)(void *context, const uint8_t *piece, size_t length);

/* The smallest working buffer KovraDecodeInPieces takes. Each piece is the
   buffer's size less about 800 KiB (the history that matches copy from and
   room for the longest group of tokens): a larger buffer moves the history
   less often, a small one keeps the pieces in the processor's cache. */
enum { KovraPiecesBufferMin = 1 << 20 };

/* Decodes the stream src[0 .. srcLen) as a whole, handing its output to
   receive(context, ...) in order, piece after piece, through the caller's
   working buffer of bufferSize bytes (at least KovraPiecesBufferMin), so the
   output needs no buffer of its own size: for output that goes to a file or
   a pipe, or that is checked as it goes. There is no capacity: the result is
   that of KovraDecodedSize, and *decodedLen holds what it gives in *size,
   the bytes produced (on failure, before the failing token). On a failure
   the output up to some point before the failing token has been handed on,
   and nothing after it. StatusInvalidArgument for a null pointer, an empty
   input, a buffer below the minimum or one that shares memory with src;
   nothing is then handed on. */
KOVRA32_API int32_t KovraDecodeInPieces(const uint8_t *src, uint32_t srcLen, uint8_t *buffer, size_t bufferSize,
                                        KovraPieceFn receive, void *context, uint64_t *decodedLen);

/* Encodes src[0 .. srcLen) into dst, whose capacity is *dstLen. Returns
   StatusOk, or StatusOutputFull when the output limit (tested after every
   group of eight tokens) or a store at or past the capacity is reached.
   A capacity of KovraEncodeBound(srcLen) always succeeds. The output
   depends only on the input bytes and the capacity. Uses 256 KiB of stack for
   its tables. dst[0 .. capacity) and src[0 .. srcLen) may not share a byte:
   such a call returns StatusInvalidArgument and writes nothing (the encoder
   cannot work in place). */
KOVRA32_API int32_t KovraEncode(uint8_t *dst, uint32_t *dstLen,
                                const uint8_t *src, uint32_t srcLen);

/* Bytes of workspace KovraEncodeWithWorkspace needs (256 KiB). */
KOVRA32_API uint32_t KovraEncodeWorkspaceSize(void);

/* KovraEncode with its tables in caller-provided memory of at least
   KovraEncodeWorkspaceSize() bytes, aligned to 4 bytes, for threads with small
   stacks. Gives the same bytes and status as KovraEncode. The workspace holds
   nothing of use after the call. Buffers that share memory, the workspace
   included, are refused as in KovraEncode (StatusInvalidArgument, nothing
   written). */
KOVRA32_API int32_t KovraEncodeWithWorkspace(uint8_t *dst, uint32_t *dstLen,
                                             const uint8_t *src, uint32_t srcLen,
                                             void *workspace);

/* Bytes of workspace KovraEncodeFast needs: 4,701,064 (about 4.5 MiB), the
   256 KiB of KovraEncode's tables and 4,438,920 bytes of index, most of it
   prefix links over the whole 279,615-byte window (up to version 1.1 the
   index covered the last 32,768 positions only and the workspace was
   1,028 KiB: take the size from this call at run time). */
KOVRA32_API uint32_t KovraEncodeFastWorkspaceSize(void);

/* KovraEncode for inputs where long hash chains make its search slow: the
   same bytes and status at every capacity, but where chains grow long it
   switches to an index over the window that finds the same matches without
   visiting every candidate. Takes all its tables from caller-provided memory
   of workspaceSize bytes, aligned to 8 bytes; uses no heap. A null or
   misaligned workspace, or one smaller than KovraEncodeFastWorkspaceSize(),
   gives StatusInvalidArgument with nothing read or written, as do buffers
   that share memory, the workspace included (see KovraEncode). The workspace
   holds nothing of use after the call. */
KOVRA32_API int32_t KovraEncodeFastSized(uint8_t *dst, uint32_t *dstLen,
                                         const uint8_t *src, uint32_t srcLen,
                                         void *workspace, uint32_t workspaceSize);

/* Deprecated: use KovraEncodeFastSized, which is told the workspace's size.
   KovraEncodeFastSized for callers written before it: trusts the caller that
   the workspace holds KovraEncodeFastWorkspaceSize() bytes, which cannot be
   checked here (a smaller one is overrun; the size has grown between
   versions, so take it from KovraEncodeFastWorkspaceSize() at run time).
   Refuses a null or misaligned workspace with StatusInvalidArgument. */
KOVRA32_DEPRECATED("use KovraEncodeFastSized, which checks the workspace's size")
KOVRA32_API int32_t KovraEncodeFast(uint8_t *dst, uint32_t *dstLen,
                        const uint8_t *src, uint32_t srcLen,
                        void *workspace);

/* ---- encoder levels -------------------------------------------------------
 * Besides the exact encoder above (KovraEncode), nine levels trade
 * encoding time for size: 1 is the fastest, 9 gives the smallest output, and
 * each level is smaller and slower than the one before.
 *   1-2  greedy over tables of recent positions hashed on short prefixes
 *        (level 2 also on eight-byte ones, for the long repeats far back),
 *        a step that grows over data that does not match;
 *   3-4  the same tables (level 4: two candidates per entry), lazy matching
 *        decided by the bits each choice saves;
 *   5-6  lazy matching over hash chains across the whole 279,615-byte window;
 *   7-9  a shortest-path parse over the exact sizes of the format's tokens,
 *        with hash chains of growing depth.
 * Tables are sized to the input, so short inputs cost little at any level.
 * Every level guarantees: a valid stream that KovraDecode (and any other
 * reader of the format) decodes to the input; the writer's rules of
 * KovraEncode (stored runs for data that does not compress, the output limit
 * tested after every group of eight tokens, no store at or past the
 * capacity), so a capacity of KovraEncodeBound(srcLen) always
 * succeeds and a smaller one gives StatusOutputFull or a valid stream; output
 * that depends only on the level, the input bytes and the capacity (not on
 * the workspace's earlier content, the machine or the thread). Not
 * guaranteed: the same bytes as KovraEncode, or as another level, or as
 * another version of the library at the same level. Every search is bounded,
 * so no input costs a level many times its usual time per byte. */
enum {
    /* the exact encoder: KovraEncodeFast's bytes, which are KovraEncode's */
    KovraLevelExact = 0,
    KovraLevelFastest = 1,
    KovraLevelBest = 9,
    /* the level to use when the caller has no reason to choose: smaller
       output than the exact encoder's at several times its speed; the tool,
       the Python package and the HDF5 plugin encode at it unless told */
    KovraLevelDefault = 3
};

/* Bytes of workspace KovraEncodeLevel needs at this level, 0 for a level
   outside 0 to 9. Level 0 takes KovraEncodeFastWorkspaceSize() (4,591 KiB);
   levels 1 and 2 take 128 and 768 KiB; 3 and 4 take 1,024 KiB; 5 and 6
   take 2,624 KiB; 7, 8 and 9 take 2,705 to 2,715 KiB (2,624 KiB of chains
   and the plan of the next 4 KiB of input). */
KOVRA32_API uint32_t KovraEncodeLevelWorkspaceSize(int32_t level);

/* Encodes src[0 .. srcLen) into dst (capacity *dstLen) at `level`, 0 to 9
   (0: the exact encoder), with all its tables in caller-provided memory of
   workspaceSize bytes, aligned to 8 bytes. Returns StatusOk or
   StatusOutputFull as KovraEncode does, or StatusInvalidArgument, with
   nothing read or written, for a level outside 0 to 9, a workspace that is
   null, misaligned or smaller than KovraEncodeLevelWorkspaceSize(level), or
   the arguments KovraEncode refuses. Uses no heap and little stack; the
   workspace holds nothing of use after the call. */
KOVRA32_API int32_t KovraEncodeLevel(uint8_t *dst, uint32_t *dstLen,
                                     const uint8_t *src, uint32_t srcLen,
                                     int32_t level, void *workspace,
                                     uint32_t workspaceSize);

/* A short English description of a result code, for messages; never null. */
KOVRA32_API const char *KovraStatusText(int32_t status);

/* The linked library's version as "major.minor.patch"; never null. */
KOVRA32_API const char *KovraVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* KOVRA32_H */
