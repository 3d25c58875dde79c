/*
 * Loads a whole input into memory under a size limit, closing a file opened by path but leaving a
 * caller's descriptor open.
 */
#include "kovra/files.h"
#include "kovra/opened_input.h"

namespace kovra {

std::vector<uint8_t> readWholeFile(const std::filesystem::path &path, uint64_t maxSize, FileIdentity *identity) {
    OpenedInput input(path);
    if (identity)
        *identity = input.identity();
    return input.readAll(maxSize);
}

std::vector<uint8_t> readToEnd(int fd, const std::string &name, uint64_t maxSize) {
    return OpenedInput::borrowed(fd, name).readAll(maxSize);
}

}  // namespace kovra
