/* A program outside the project that uses the installed library through
   pkg-config: encodes and decodes a buffer and checks the round trip.
   Prints the library's version; exits non-zero on any failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kovra32.h>

int main(void) {
    enum { n = 100000 };
    static uint8_t data[n], decoded[n];
    uint32_t i, capacity = KovraMaxEncodedSize(n) + 1, encodedLen = capacity, decodedLen = n;
    uint64_t size = 0;
    uint8_t *encoded = malloc(capacity);

    for (i = 0; i < n; i++) /* repeats at several distances, and some noise */
        data[i] = (uint8_t)("install check "[i % 14] + (i % 1000 == 0 ? i / 1000 : 0));
    if (!encoded)
        return 1;
    if (KovraEncode(encoded, &encodedLen, data, n) != StatusOk)
        return 2;
    if (encodedLen >= n / 4)
        return 3;
    if (KovraDecodedSize(encoded, encodedLen, &size) != StatusOk || size != n)
        return 4;
    if (KovraDecode(decoded, &decodedLen, encoded, encodedLen) != StatusOk)
        return 5;
    if (decodedLen != n || memcmp(decoded, data, n) != 0)
        return 6;
    if (strcmp(KovraVersion(), KOVRA32_VERSION_STRING) != 0)
        return 7;
    printf("C consumer: %u -> %u -> %u bytes, kovra32 %s\n", (unsigned)n, encodedLen, decodedLen, KovraVersion());
    free(encoded);
    return 0;
}
