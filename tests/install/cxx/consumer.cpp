// A C++ program outside the project that uses the library through CMake:
// encodes and decodes a buffer and checks the round trip. Prints the
// library's version; exits non-zero on any failure.
#include <cstdio>
#include <cstring>
#include <vector>

#include <kovra32.h>

int main() {
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * i / 7) % 11 + 'a');

    const uint32_t n = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> encoded(KovraMaxEncodedSize(n) + 1);
    uint32_t encodedLen = static_cast<uint32_t>(encoded.size());
    if (KovraEncode(encoded.data(), &encodedLen, data.data(), n) != StatusOk)
        return 2;

    uint64_t size = 0;
    if (KovraDecodedSize(encoded.data(), encodedLen, &size) != StatusOk || size != n)
        return 3;
    std::vector<uint8_t> decoded(size);
    uint32_t decodedLen = static_cast<uint32_t>(size);
    const int32_t status = KovraDecode(decoded.data(), &decodedLen, encoded.data(), encodedLen);
    if (status != StatusOk) {
        std::fprintf(stderr, "decode: %s\n", KovraStatusText(status));
        return 4;
    }
    if (decoded != data)
        return 5;
    if (std::strcmp(KovraVersion(), KOVRA32_VERSION_STRING) != 0)
        return 6;
    std::printf("C++ consumer: %u -> %u -> %u bytes, kovra32 %s\n", n, encodedLen, decodedLen, KovraVersion());
    return 0;
}
