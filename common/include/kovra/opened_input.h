// An input opened once for everything the tools do with it: its kind, its
// identity, a probe of its first bytes, then a whole read, a mapping or a
// stream of the rest, all from the one descriptor. The rules for what can be
// read and how (named pipes, terminals, devices, descriptors left
// non-blocking by another program) live here and nowhere else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kovra/files.h"
#include "kovra/frame_stream.h"

namespace kovra {

// What an input is, for the rules that depend on it. A folder, a block
// device and anything else is refused when it is opened.
enum class InputKind {
    Regular,   // a regular file: its size is known ahead (but in /proc, /sys and the like) and it can be mapped
    Pipe,      // a pipe, a named pipe or a socket: read as a stream to its end
    Terminal,  // a terminal: read as typed until its end-of-file character
    Device,    // any other character device (/dev/null, /dev/zero): read to its end
};

// Memory that OpenedInput::readAllInto fills: grow(capacity) makes room for
// at least `capacity` bytes, keeping those held, and returns where they now
// start (it may move them). Throws when there is no room.
class GrowableBuffer {
public:
    virtual uint8_t *grow(size_t capacity) = 0;
    virtual size_t capacity() const = 0;

protected:
    ~GrowableBuffer() = default;
};

class OpenedInput final : public ByteSource {
public:
    // Opens a named input for reading. The open itself never waits (a named
    // pipe with no writer, a terminal line without carrier); a named pipe's
    // first read waits for its writer's first bytes or its close, as a
    // blocking open and read would. Never becomes the controlling terminal. Throws
    // FileError: a folder ("it is a folder, not a file") and anything that
    // is neither a regular file, a pipe nor a character device ("it is not
    // a regular file") are refused.
    explicit OpenedInput(const std::filesystem::path &path);

    // Standard input, left open afterwards. Refused when it was closed when
    // the program started (see openMissingStandardDescriptors), so that an
    // input of /dev/null put there is never taken for the user's data.
    static OpenedInput standardInput(const std::string &name = "stdin");

    // Any descriptor the caller owns and keeps open, described by the same
    // rules, read from where it stands.
    static OpenedInput borrowed(int fd, const std::string &name);

    ~OpenedInput() override;
    OpenedInput(OpenedInput &&other) noexcept;
    OpenedInput &operator=(OpenedInput &&) = delete;
    OpenedInput(const OpenedInput &) = delete;

    int fd() const noexcept { return fd_; }
    const std::string &name() const noexcept { return name_; }
    InputKind kind() const noexcept { return kind_; }
    bool named() const noexcept { return !path_.empty(); }
    const std::filesystem::path &path() const noexcept { return path_; }  // empty for standard input
    const FileIdentity &identity() const noexcept { return identity_; }
    // Its mode and modification time when it was opened, for an output to
    // carry even if the name is gone by then.
    const FileMetadata &metadata() const noexcept { return metadata_; }

    // The bytes left from where the descriptor stood when it was opened, for
    // a regular file that knows its size (those of /proc, /sys and other
    // file systems that make their contents up when read report a size
    // that is not theirs, and are read as streams are).
    std::optional<uint64_t> sizeLeft() const noexcept { return sizeLeft_; }
    // Where reading began in the file (0 unless standard input was redirected
    // from a file already partly read).
    uint64_t startOffset() const noexcept { return start_; }
    // A regular file with a known size, which a mapping can show in place.
    bool mappable() const noexcept { return sizeLeft_.has_value(); }

    // Reads the first n bytes (fewer only at the end) and keeps them: every
    // read after this gives them first, so a probe costs no second open.
    std::span<const uint8_t> probe(size_t n);
    std::span<const uint8_t> head() const noexcept { return head_; }

    // The next bytes (the probed ones first), as a ByteSource. Waits for
    // input on a non-blocking descriptor instead of failing with EAGAIN.
    size_t read(std::span<uint8_t> buffer) override;

    // Everything left (the probed bytes included). A regular file of known
    // size over maxSize is refused before it is read, and one that grows or
    // shrinks while read is refused; any other input is read to its end and
    // refused as soon as it passes maxSize. Throws SizeLimitError over the
    // limit. The buffer never holds more than maxSize + 1 bytes, and
    // onGrow(bytes), when given, is called before each growth with the bytes
    // it adds (such as to reserve them from a memory budget, which may wait
    // or throw).
    std::vector<uint8_t> readAll(uint64_t maxSize, const std::function<void(uint64_t)> &onGrow = {});
    // The same into a buffer of the caller's, grown as readAll grows its
    // own; returns the bytes read, which start at the buffer's base.
    size_t readAllInto(uint64_t maxSize, GrowableBuffer &buffer);

    // Closes a descriptor opened here once everything needed was read (it
    // stays open otherwise until the input is destroyed); the identity and
    // removeIfUnchanged stay available.
    void close() noexcept;

    // Refuses a regular file whose size or modification time changed since
    // it was opened: what was read from it may be a mix of old and new data.
    void checkUnchanged() const;

    // Removes the input's name only when it still leads to the file that was
    // read, unchanged. Throws FileError when the removal itself fails.
    Removal removeIfUnchanged() const;

private:
    OpenedInput(int fd, bool owned, std::string name, std::filesystem::path path);
    void describe();
    void awaitWriter();

    int fd_ = -1;
    bool owned_ = false;
    std::string name_;
    std::filesystem::path path_;  // empty for standard input
    InputKind kind_ = InputKind::Pipe;
    FileIdentity identity_;
    FileMetadata metadata_;
    std::optional<uint64_t> sizeLeft_;
    uint64_t start_ = 0;
    std::vector<uint8_t> head_;
    size_t headServed_ = 0;  // bytes of head_ given out by read()
    bool awaitWriter_ = false;
};

// True when descriptor fd (0, 1 or 2) was closed when the program started
// and openMissingStandardDescriptors put /dev/null in its place.
bool standardDescriptorWasClosed(int fd) noexcept;

}  // namespace kovra
