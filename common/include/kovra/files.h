// Whole-file encode and decode for the tools (command line and window): read a
// file, run the codec once with exactly the right capacity, write the result
// safely. Everything here reports failure by throwing kovra::FileError, whose
// what() is a complete sentence for a person, naming the file and the cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovra {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest input the codec takes (2 GiB - 1 byte) and the default limit on a
// decoded size.
inline constexpr uint64_t kMaxCodecInput = 0x7FFFFFFFu;

// Reads the whole regular file, opened read-only, into memory. Refuses a file
// of more than maxSize bytes before reading it, and a file whose size changes
// while it is read.
std::vector<uint8_t> readWholeFile(const std::filesystem::path &path,
                                   uint64_t maxSize = kMaxCodecInput);

// True when both names lead to the same file (same device and inode, links
// followed). False when either does not exist.
bool sameFile(const std::filesystem::path &a, const std::filesystem::path &b);

struct WriteOptions {
    bool overwrite = true;                      // replace an existing file
    const std::filesystem::path *copyMetaFrom = nullptr;  // carry mode and mtime
};

// Writes data to a temporary file in the target's folder, flushes it to disk
// and renames it over the target. On any failure nothing is left behind and an
// existing target is unchanged.
void writeFileAtomically(const std::filesystem::path &target,
                         std::span<const uint8_t> data,
                         const WriteOptions &options = {});

// Encodes a non-empty buffer of at most kMaxCodecInput bytes; the result is
// exactly one stream.
std::vector<uint8_t> encodeBuffer(std::span<const uint8_t> input);

// Decodes one complete stream, allocating exactly its decoded size. A stream
// that is invalid, cut, or decodes to more than maxSize bytes is refused
// before any large allocation. `name` is used in messages.
std::vector<uint8_t> decodeBuffer(std::span<const uint8_t> stream,
                                  const std::string &name,
                                  uint64_t maxSize = kMaxCodecInput);

}  // namespace kovra
