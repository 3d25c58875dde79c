/* The public header compiles as C and its calls link from C: a round trip of
   a short text into a buffer sized by KovraEncodeBound, the prefixed status
   names equal to the plain ones, and the version macros agree with one
   another and with the library. Exits non-zero on any difference. */
#include <stdio.h>
#include <string.h>

#include "kovra32.h"

int main(void) {
    const char *text = "hello hello hello hello";
    const uint32_t n = (uint32_t)strlen(text);
    uint8_t encoded[64], decoded[64];
    uint32_t encodedLen = KovraEncodeBound(n);
    uint64_t size = 0;
    uint32_t decodedLen;

    if (encodedLen > sizeof encoded) return 1;
    if (KovraEncode(encoded, &encodedLen, (const uint8_t *)text, n) != KovraStatusOk) return 2;
    if (encodedLen != 9) return 3;
    if (KovraDecodedSize(encoded, encodedLen, &size) != StatusOk || size != n) return 4;
    decodedLen = (uint32_t)size;
    if (KovraDecode(decoded, &decodedLen, encoded, encodedLen) != StatusOk) return 5;
    if (decodedLen != n || memcmp(decoded, text, n) != 0) return 6;

    {
        static const int32_t plain[] = {StatusOk, StatusOutputFull, StatusTruncatedOffset, StatusTruncatedLength,
                                        StatusTruncatedLongLength, StatusOffsetBeforeStart, StatusInvalidArgument,
                                        StatusStoredRunOverflow, StatusMatchOverflow};
        static const int32_t prefixed[] = {KovraStatusOk, KovraStatusOutputFull, KovraStatusTruncatedOffset,
                                           KovraStatusTruncatedLength, KovraStatusTruncatedLongLength,
                                           KovraStatusOffsetBeforeStart, KovraStatusInvalidArgument,
                                           KovraStatusStoredRunOverflow, KovraStatusMatchOverflow};
        size_t i;
        for (i = 0; i < sizeof plain / sizeof plain[0]; i++)
            if (plain[i] != prefixed[i]) return 9;
    }

    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", KOVRA32_VERSION_MAJOR, KOVRA32_VERSION_MINOR, KOVRA32_VERSION_PATCH);
    if (strcmp(version, KOVRA32_VERSION_STRING) != 0) return 7;
    if (strcmp(KovraVersion(), KOVRA32_VERSION_STRING) != 0) return 8;
#if KOVRA32_VERSION_NUMBER != KOVRA32_VERSION_MAJOR * 10000 + KOVRA32_VERSION_MINOR * 100 + KOVRA32_VERSION_PATCH
#error "KOVRA32_VERSION_NUMBER does not match the version's parts"
#endif
    printf("C round trip: %u -> %u -> %u bytes (%s), library %s\n", n, encodedLen, decodedLen,
           KovraStatusText(StatusOk), KovraVersion());
    return 0;
}
