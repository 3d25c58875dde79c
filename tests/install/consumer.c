/* A C program outside the project that uses the installed library, as the
   install check builds it: by CMake (find_package), by pkg-config and by
   plain cc, against the shared and the static library. It writes and reads
   frames, whole and in pieces, and a bare stream, and checks every round
   trip. Prints what it did; exits non-zero on any failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kovra32.h>
#include <kovra32_frame.h>

enum { n = 300000 };
static uint8_t data[n], decoded[n];

/* Repeats at several distances, and some noise. */
static void fillData(void) {
    uint32_t i;
    for (i = 0; i < n; i++)
        data[i] = (uint8_t)("install check "[i % 14] + (i % 1000 == 0 ? i / 1000 : 0));
}

static int sameAsData(const uint8_t *bytes, size_t length) {
    return length == n && memcmp(bytes, data, n) == 0;
}

/* KovraFrameCompress and KovraFrameDecompress on whole buffers. */
static int framesWhole(size_t *framedLen) {
    size_t capacity = (size_t)KovraFrameCompressBound(n, NULL), length = capacity, got = n;
    uint8_t *framed = malloc(capacity);
    int ok = framed && KovraFrameCompress(framed, &length, data, n, NULL) == KovraStatusOk &&
             KovraFrameDecompress(decoded, &got, framed, length) == KovraStatusOk && sameAsData(decoded, got);
    *framedLen = length;
    free(framed);
    return ok;
}

/* The incremental writer fed in pieces of 1,000 bytes into output pieces of
   4,096, and the reader fed the frame in pieces of 777 bytes; 64 KiB blocks,
   so the frame holds several. */
static int framesInPieces(size_t *framedLen) {
    KovraFrameParams params = KovraFrameDefaultParams();
    size_t capacity = (size_t)KovraFrameCompressBound(n, &params), written = 0, taken = 0, given = 0, produced = 0;
    uint8_t *framed = malloc(capacity);
    int32_t status = KovraStatusOk;
    KovraFrameWriter *writer;
    KovraFrameReader *reader;
    params.blockSize = KovraFrameMinBlockSize;
    writer = KovraFrameWriterCreate(&params, &status);
    if (!framed || !writer || status != KovraStatusOk) return 0;
    while (status == KovraStatusOk && taken < n) {
        size_t out = capacity - written < 4096 ? capacity - written : 4096, in = n - taken < 1000 ? n - taken : 1000;
        status = KovraFrameWrite(writer, framed + written, &out, data + taken, &in);
        taken += in;
        written += out;
    }
    do { /* the end, and whatever output the writer still holds */
        size_t out = capacity - written < 4096 ? capacity - written : 4096;
        if (status == KovraStatusOk) status = KovraFrameWriterEnd(writer, framed + written, &out);
        written += out;
    } while (status == KovraStatusOk && KovraFrameWriterPending(writer) > 0);
    KovraFrameWriterFree(writer);
    reader = KovraFrameReaderCreate(&status);
    if (!reader || status != KovraStatusOk) return 0;
    while (status == KovraStatusOk && given < written) {
        size_t in = written - given < 777 ? written - given : 777, out = n - produced;
        status = KovraFrameRead(reader, decoded + produced, &out, framed + given, &in);
        given += in;
        produced += out;
    }
    if (status == KovraStatusOk) status = KovraFrameReaderFinish(reader);
    KovraFrameReaderFree(reader);
    free(framed);
    *framedLen = written;
    return status == KovraStatusOk && sameAsData(decoded, produced);
}

/* A bare stream into a buffer of KovraEncodeBound bytes. */
static int bareStream(uint32_t *encodedLen) {
    uint32_t capacity = KovraEncodeBound(n), decodedLen = n;
    uint64_t size = 0;
    uint8_t *encoded = malloc(capacity);
    int ok;
    *encodedLen = capacity;
    ok = encoded && KovraEncode(encoded, encodedLen, data, n) == KovraStatusOk &&
         KovraDecodedSize(encoded, *encodedLen, &size) == KovraStatusOk && size == n &&
         KovraDecode(decoded, &decodedLen, encoded, *encodedLen) == KovraStatusOk && sameAsData(decoded, decodedLen);
    free(encoded);
    return ok;
}

int main(void) {
    size_t whole = 0, pieces = 0;
    uint32_t bare = 0;
    fillData();
    if (!framesWhole(&whole)) return 2;
    if (!framesInPieces(&pieces)) return 3;
    if (!bareStream(&bare)) return 4;
    if (bare >= n / 4 || whole >= n / 4) return 5;
    if (strcmp(KovraVersion(), KOVRA32_VERSION_STRING) != 0) return 6;
    printf("C consumer: %u bytes as a frame of %lu, in pieces %lu, bare %u; kovra32 %s\n", (unsigned)n,
           (unsigned long)whole, (unsigned long)pieces, (unsigned)bare, KovraVersion());
    return 0;
}
