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

    // what() becomes "Cannot <action> <name>: <cause>." and the parts stay
    // available for tools that lay out their own messages. `status` is the
    // codec's result code when the codec gave the cause, else 0.
    FileError(const std::string &action, const std::string &name,
              const std::string &cause, int32_t status = 0);

    const std::string &name() const noexcept { return name_; }
    // The cause alone, in lower case and without a final full stop; for an
    // error built from a single message, that message.
    const std::string &cause() const noexcept { return cause_; }
    int32_t status() const noexcept { return status_; }

private:
    std::string name_;
    std::string cause_{what()};
    int32_t status_ = 0;
};

// Largest input the codec takes (2 GiB - 1 byte) and the default limit on a
// decoded size.
inline constexpr uint64_t kMaxCodecInput = 0x7FFFFFFFu;

// Largest stream the decoder can be given in one call (its length is 32-bit).
inline constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFu;

// Reads the whole regular file, opened read-only, into memory. Refuses a file
// of more than maxSize bytes before reading it, and a file whose size changes
// while it is read. A file that reports a size of 0 is still read to its end,
// so nothing is lost from files whose size the system does not know ahead.
std::vector<uint8_t> readWholeFile(const std::filesystem::path &path,
                                   uint64_t maxSize = kMaxCodecInput);

// Reads an open descriptor (a pipe, a terminal, standard input) to its end.
// Refuses more than maxSize bytes. `name` is used in messages.
std::vector<uint8_t> readToEnd(int fd, const std::string &name,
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
// existing target is unchanged. Only a regular file is ever replaced: a target
// that is a folder, a device or a pipe is refused. Without `overwrite`, a
// target that appears while the data is written is not replaced either.
void writeFileAtomically(const std::filesystem::path &target,
                         std::span<const uint8_t> data,
                         const WriteOptions &options = {});

// Encodes a buffer of at most kMaxCodecInput bytes into exactly one stream.
// Empty data has no stream: it encodes to nothing, without calling the codec.
// `name` is used in messages.
std::vector<uint8_t> encodeBuffer(std::span<const uint8_t> input,
                                  const std::string &name = "the data");

// Decodes one complete stream, allocating exactly its decoded size. A stream
// that is invalid, cut, or decodes to more than maxSize bytes is refused
// before any large allocation. An empty stream decodes to nothing. `name` is
// used in messages.
std::vector<uint8_t> decodeBuffer(std::span<const uint8_t> stream,
                                  const std::string &name,
                                  uint64_t maxSize = kMaxCodecInput);

// The exact number of bytes a stream decodes to, found without decoding it
// (0 for an empty stream). Throws FileError for an invalid or cut stream.
uint64_t decodedSizeOf(std::span<const uint8_t> stream, const std::string &name);

}  // namespace kovra
