// Whole-file encode and decode for the tools (command line and window): read a
// file, run the codec once with exactly the right capacity, write the result
// safely. Everything here reports failure by throwing kovra::FileError, whose
// what() is a complete sentence for a person, naming the file and the cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kovra32.h"

namespace kovra {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // what() becomes "Cannot <action> <name>: <cause>." and the parts stay
    // available for tools that lay out their own messages. `status` is the
    // codec's result code when the codec gave the cause, else 0.
    FileError(const std::string &action, const std::string &name, const std::string &cause, int32_t status = 0);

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

// The refusal of an input larger than the limit it was read under, so that a
// tool can suggest another way (such as frames) without reading messages.
class SizeLimitError : public FileError {
public:
    using FileError::FileError;
};

// The name an encoded file gets: FILE becomes FILE.kovra.
inline constexpr char kEncodedSuffix[] = ".kovra";

// Largest input the codec takes (2 GiB - 1 byte) and the default limit on a
// decoded size.
inline constexpr uint64_t kMaxCodecInput = KovraMaxInput;

// Largest stream the decoder can be given in one call, and largest output it
// can produce in one: both counts are 32-bit.
inline constexpr uint64_t kMaxStreamSize = UINT32_MAX;
inline constexpr uint64_t kMaxDecodedSize = UINT32_MAX;
// What the encoder takes, the decoder gives back in one call.
static_assert(kMaxCodecInput <= kMaxDecodedSize);

// What identifies the file that was read: the same device and inode with the
// same size and modification time is taken to be the same, unchanged file.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;

    bool operator==(const FileIdentity &) const = default;
};

// Reads the whole file, opened read-only, into memory. A regular file of more
// than maxSize bytes is refused before it is read, and one whose size changes
// while it is read is refused too. A regular file that reports a size of 0
// (as those in /proc do), a file of /sys or another file system that makes
// its contents up when read, and a character device (such as /dev/null) are
// read to their end instead, refused once they pass maxSize. Folders, pipes and
// other kinds of file are refused. When `identity` is given it receives the
// identity of the file that was read.
std::vector<uint8_t> readWholeFile(const std::filesystem::path &path, uint64_t maxSize = kMaxCodecInput,
                                   FileIdentity *identity = nullptr);

// Reads an open descriptor (a pipe, a terminal, standard input) to its end.
// Refuses the input as soon as it passes maxSize bytes, and at once when the
// descriptor is a regular file with more than maxSize bytes left. `name` is
// used in messages.
std::vector<uint8_t> readToEnd(int fd, const std::string &name, uint64_t maxSize = kMaxCodecInput);

// True when both lead to the same regular file (same device and inode, links
// followed). False when either does not exist or is not a regular file: two
// names of one device, such as /dev/null, are not one file whose contents a
// write could destroy.
bool sameFile(const std::filesystem::path &a, const std::filesystem::path &b);
bool sameFile(int fd, const std::filesystem::path &b);

// How a removed-when-done input fared (see removeIfUnchanged).
enum class Removal {
    Removed,    // the name led to the file that was read, unchanged, and is gone now
    Gone,       // the name was already gone: removed by someone else (or an earlier task)
    Replaced,   // the name leads to another file now; kept
    Changed,    // the file that was read changed since; kept
};

// Removes `path` only when it still names the file described by `read`
// (identity, size and modification time unchanged), and says what it found
// otherwise, removing nothing; throws FileError when the removal fails.
Removal removeIfUnchanged(const std::filesystem::path &path, const FileIdentity &read);

// What may be written where a regular file is not: with Devices, a target
// that is a character device (/dev/null, a terminal) is opened and written
// directly, with no temporary file; DevicesButTerminals refuses a terminal
// among them (for encoded data).
enum class DeviceTargets { Refused, Devices, DevicesButTerminals };

// Refuses targets that a rename would destroy or that cannot be replaced: a
// folder, a device (unless `devices` allows it), a pipe, and, without
// `overwrite`, any existing name (a dangling symbolic link included), with
// `existsCause` as the cause. A device allowed is no file to overwrite.
void checkOutputTarget(const std::filesystem::path &target, bool overwrite,
                       const std::string &existsCause = "the file already exists",
                       DeviceTargets devices = DeviceTargets::Refused);

// The permission bits and modification time an output takes from its input.
struct FileMetadata {
    uint32_t mode = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;
};

struct WriteOptions {
    bool overwrite = true;                                // replace an existing file
    const std::filesystem::path *copyMetaFrom = nullptr;  // carry mode and mtime
    const FileMetadata *metadata = nullptr;               // the same, already known; wins over copyMetaFrom
    DeviceTargets devices = DeviceTargets::Refused;
    // Flush the file and its folder entry to disk before returning, which
    // waits for the disk. Worth it when losing the new file would lose data,
    // as when its source is removed next; without it a system crash may
    // leave the new file empty or missing, but the rename never exposes a
    // partly written one to other programs.
    bool durable = true;
};

// Writes data to a temporary file in the target's folder, flushes it to disk
// (when `durable`) and renames it over the target. On any failure nothing is left behind and an
// existing target is unchanged. Only a regular file is ever replaced: a target
// that is a folder, a device or a pipe is refused. Without `overwrite`, a
// target that appears while the data is written is not replaced either.
void writeFileAtomically(const std::filesystem::path &target, std::span<const uint8_t> data,
                         const WriteOptions &options = {});

// Writes everything to the descriptor, retrying short and interrupted writes;
// returns 0 or the errno of the failure.
int writeFully(int fd, std::span<const uint8_t> data) noexcept;
inline int writeFully(int fd, std::string_view text) noexcept {
    return writeFully(fd, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

// When fd is a pipe, asks for a buffer of 1 MiB (the usual most that an
// unprivileged process may ask) instead of 64 KiB: a writer that hands over
// megabytes at a time then wakes its reader 16 times less often. Nothing
// happens when the system refuses.
void widenPipe(int fd) noexcept;

// The system's text for an errno value, starting in lower case so that it
// reads as the second half of a sentence.
std::string systemErrorText(int err);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later takes the place of a standard stream
// and receives its messages. Call first thing in main. Returns false when one
// could not be opened.
bool openMissingStandardDescriptors() noexcept;

// Encodes a buffer of at most kMaxCodecInput bytes into exactly one stream.
// Empty data has no stream: it encodes to nothing, without calling the codec.
// `name` is used in messages.
// level: 0 the exact encoder (KovraEncode's bytes), 1 to 9 KovraEncodeLevel.
std::vector<uint8_t> encodeBuffer(std::span<const uint8_t> input, const std::string &name = "the data",
                                  int level = 0);

// Decodes one complete stream, allocating exactly its decoded size. A stream
// that is invalid, cut, or decodes to more than maxSize bytes is refused
// before any large allocation. An empty stream decodes to nothing. `name` is
// used in messages.
std::vector<uint8_t> decodeBuffer(std::span<const uint8_t> stream, const std::string &name,
                                  uint64_t maxSize = kMaxCodecInput);

// Memory for one coded result, released with the object: no zero fill, and
// a large one in huge pages where the system gives them (a fresh small page
// costs a fault each, thousands of them for a file of some hundred MB).
// Sized once, where the frame pipeline's buffer (in kovra32_threads, behind
// its public calls) grows and is reused block after block, and the
// incremental frame calls' buffer (in kovra32) reports failure rather than
// throwing.
class CodedBuffer {
public:
    explicit CodedBuffer(size_t size);
    ~CodedBuffer();
    CodedBuffer(const CodedBuffer &) = delete;
    CodedBuffer &operator=(const CodedBuffer &) = delete;

    uint8_t *data() noexcept { return data_; }
    std::span<const uint8_t> bytes() const noexcept { return {data_, size_}; }
    // Keeps the first n bytes (n no more than the size).
    void shrink(size_t n) noexcept { size_ = n < size_ ? n : size_; }

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// The tables of the encoder at a level (0: the exact encoder with its fast
// search), allocated once outside the work that uses them. Throws FileError
// for a level outside 0 to 9.
class EncoderWorkspace {
public:
    explicit EncoderWorkspace(int level = 0);
    void *get() noexcept { return words_.get(); }
    uint32_t size() const noexcept { return size_; }
    int level() const noexcept { return level_; }

private:
    int level_ = 0;
    uint32_t size_ = 0;
    std::unique_ptr<uint64_t[]> words_;
};

// The room encodeInto needs for n bytes of input.
uint64_t encodedCapacity(uint64_t inputSize);

// Encodes input (at most kMaxCodecInput bytes, not empty) into output, which
// holds encodedCapacity(input.size()) bytes; returns the stream's length.
// Allocates nothing, so it can run over a mapped file.
size_t encodeInto(std::span<const uint8_t> input, std::span<uint8_t> output, EncoderWorkspace &workspace,
                  const std::string &name);

class ByteSink;

// The working buffer decodeInPieces takes: the codec's smallest. Pieces of
// about 230 KiB then stay in the processor's cache on their way out, which
// was measured to beat larger pieces although the history moves more often.
inline constexpr size_t kPiecesBuffer = KovraPiecesBufferMin;

// Decodes a stream (not empty) into the sink, piece by piece through a
// working buffer of kPiecesBuffer bytes, so that no buffer of the decoded
// size is needed, and gives the bytes it produced. A failure of the sink
// ends the decode with that failure. Runs over a mapped file: nothing it
// holds needs unwinding while the codec reads.
uint64_t decodeInPieces(std::span<const uint8_t> stream, ByteSink &sink, const std::string &name);

// The exact number of bytes a stream decodes to, found without decoding it
// (0 for an empty stream). Throws FileError for an invalid or cut stream.
uint64_t decodedSizeOf(std::span<const uint8_t> stream, const std::string &name);

// decodedSizeOf, and a refusal when that size is more than maxSize or more
// than one decoder call can produce: what a decode would check before
// allocating, without decoding.
uint64_t checkedDecodedSize(std::span<const uint8_t> stream, const std::string &name,
                            uint64_t maxSize = kMaxCodecInput);

}  // namespace kovra
