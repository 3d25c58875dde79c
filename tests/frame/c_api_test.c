/* The frame header compiles as C and its calls link from C: a one-shot round
   trip and the same frame through the writer and reader, and a range of an
   indexed frame through the seeker. Exits non-zero on any difference. */
#include <stdio.h>
#include <string.h>

#include "kovra32_frame.h"
#include "kovra32_seek.h"

/* The context handed to ReadAt. It only points at the frame's bytes, which have to stay in place
   for as long as the seeker reads. */
struct Memory {
    const uint8_t *data;
    size_t size;
};

/* Copies what there is of the range and reports the count in *got. With 40 bytes in memory, offset
   35 and len 10 give 5, and an offset of 40 or more gives 0. The offset is compared before it is
   subtracted, as the unsigned difference would wrap. */
static int32_t ReadAt(void *context, uint64_t offset, uint8_t *buffer, size_t len, size_t *got) {
    const struct Memory *m = (const struct Memory *)context;
    *got = offset < m->size ? (len < m->size - offset ? len : (size_t)(m->size - offset)) : 0;
    memcpy(buffer, m->data + offset, *got);
    return 0;
}

/* Each failing step returns its own number, so the exit code alone tells which one it was. */
int main(void) {
    const char *text = "hello hello hello hello";
    const size_t n = strlen(text);
    KovraFrameParams params = KovraFrameDefaultParams();
    uint8_t frame[128], streamed[128], decoded[64];
    size_t frameLen = sizeof frame, streamedLen = 0, decodedLen = sizeof decoded, in = n, out;
    int32_t status;
    KovraFrameWriter *writer;
    KovraFrameReader *reader;

    /* Checked first because it vouches for streamed too: the writer's frame must be the same
       bytes, so it fits in 128 as well. */
    if (KovraFrameCompressBound(n, &params) > sizeof frame) return 1;
    if (KovraFrameCompress(frame, &frameLen, (const uint8_t *)text, n, &params) != StatusOk) return 2;
    if (KovraFrameDecompress(decoded, &decodedLen, frame, frameLen) != StatusOk) return 3;
    if (decodedLen != n || memcmp(decoded, text, n) != 0) return 4;

    writer = KovraFrameWriterCreate(&params, &status);
    if (!writer) return 5;
    out = sizeof streamed;
    if (KovraFrameWrite(writer, streamed, &out, (const uint8_t *)text, &in) != StatusOk || in != n) return 6;
    streamedLen = out;
    out = sizeof streamed - streamedLen;
    if (KovraFrameWriterEnd(writer, streamed + streamedLen, &out) != StatusOk) return 7;
    streamedLen += out;
    /* One End call has to be enough here, as the buffer had room for the whole frame. */
    if (KovraFrameWriterPending(writer) != 0) return 8;
    KovraFrameWriterFree(writer);
    if (streamedLen != frameLen || memcmp(streamed, frame, frameLen) != 0) return 9;

    reader = KovraFrameReaderCreate(&status);
    if (!reader) return 10;
    in = frameLen;
    out = sizeof decoded;
    if (KovraFrameRead(reader, decoded, &out, frame, &in) != StatusOk || in != frameLen) return 11;
    if (KovraFrameReaderFinish(reader) != StatusOk || out != n || memcmp(decoded, text, n) != 0) return 12;
    KovraFrameReaderFree(reader);

    {
        KovraFrameParams indexed = params;
        uint8_t withIndex[128], range[6];
        size_t indexedLen = sizeof withIndex, rangeLen = sizeof range;
        struct Memory memory;
        KovraFrameSource source;
        KovraFrameSeeker *seeker;
        KovraFrameSeekerInfo info;
        /* Adds the index to the default flags in a copy, so params still describes the first
           frame. */
        indexed.flags |= KovraFrameIndex;
        if (KovraFrameCompress(withIndex, &indexedLen, (const uint8_t *)text, n, &indexed) != StatusOk) return 13;
        memory.data = withIndex;
        memory.size = indexedLen;
        source.context = &memory;
        source.readAt = ReadAt;
        source.size = indexedLen;
        seeker = KovraFrameSeekerCreate(&source, &status, NULL);
        /* fromIndex must be set, or the seeker found the blocks some other way and the index went
           untested. */
        if (!seeker || KovraFrameSeekerGetInfo(seeker, &info) != StatusOk || !info.fromIndex) return 14;
        /* Offset 6 is the start of the second "hello ", six bytes that match text + 6. */
        if (KovraFrameSeekerRead(seeker, 6, range, &rangeLen, NULL) != StatusOk || rangeLen != 6 ||
            memcmp(range, text + 6, 6) != 0)
            return 15;
        KovraFrameSeekerFree(seeker);
    }

    /* out still holds the reader's count of decoded bytes, as the seeker part has variables of its
       own. */
    printf("C frame round trip: %zu -> %zu -> %zu bytes (%s)\n", n, frameLen, out,
           KovraFrameStatusText(StatusFrameTruncated));
    return 0;
}
