#include "kovra/opened_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "descriptor_io.h"
#include "errors.h"
#include "file_identity.h"

namespace kovra {
namespace {

using detail::byteCount;

[[noreturn]] void throwTooLarge(const std::string &name, const std::string &subject, uint64_t maxSize) {
    throw SizeLimitError("read", name, subject + ", more than the limit of " + byteCount(maxSize));
}

// An ordinary file may be changed by another program while it is read; the
// bytes read are then not the file the size described, so coding them would
// silently produce the wrong result.
[[noreturn]] void throwChangedSize(const std::string &name, bool grew) {
    throw FileError("read", name, grew ? "the file grew while it was read" : "the file shrank while it was read");
}

// The file systems whose files make their contents up when read: /proc
// says 0 bytes, /sys 4096 for a few, and the others anything. Their size is
// no size, so they are read as streams, to their real end.
bool sizeIsMadeUp(int fd) {
    constexpr unsigned long kMadeUp[] = {
        0x9fa0,      // proc
        0x62656572,  // sysfs
        0x64626720,  // debugfs
        0x74726163,  // tracefs
        0x73636673,  // securityfs
        0x62656570,  // configfs
        0x27e0eb,    // cgroup
        0x63677270,  // cgroup2
        0xde5e81e4,  // efivarfs
        0x6165676c,  // pstore
        0xcafe4a11,  // bpf
    };
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(std::begin(kMadeUp), std::end(kMadeUp), type) != std::end(kMadeUp);
}

}  // namespace

OpenedInput::OpenedInput(int fd, bool owned, std::string name, std::filesystem::path path)
    : fd_(fd), owned_(owned), name_(std::move(name)), path_(std::move(path)) {}

OpenedInput::OpenedInput(const std::filesystem::path &path) : OpenedInput(-1, true, path.string(), path) {
    // Non-blocking only for the open: a named pipe without a writer, or a
    // terminal line waiting for its carrier, would hold it forever.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        detail::throwSystemError("read", name_, errno);
    describe();
    // A named pipe read now would find no writer and end at once: the first
    // read waits for one (see awaitWriter). Everything else reads blocking.
    awaitWriter_ = kind_ == InputKind::Pipe;
    if (!awaitWriter_)
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

void OpenedInput::awaitWriter() {
    if (!awaitWriter_)
        return;
    // Until a writer's first bytes or its close, as a blocking open and read
    // would wait; from then on the pipe reads blocking.
    awaitWriter_ = false;
    detail::waitFor(fd_, POLLIN);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

OpenedInput OpenedInput::standardInput(const std::string &name) {
    if (standardDescriptorWasClosed(STDIN_FILENO))
        throw FileError("read", name, "standard input is closed");
    return borrowed(STDIN_FILENO, name);
}

OpenedInput OpenedInput::borrowed(int fd, const std::string &name) {
    OpenedInput input(fd, false, name, {});
    input.describe();
    return input;
}

OpenedInput::OpenedInput(OpenedInput &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      kind_(other.kind_),
      identity_(other.identity_),
      metadata_(other.metadata_),
      sizeLeft_(other.sizeLeft_),
      start_(other.start_),
      head_(std::move(other.head_)),
      headServed_(other.headServed_),
      awaitWriter_(other.awaitWriter_) {}

OpenedInput::~OpenedInput() { close(); }

void OpenedInput::describe() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        detail::throwSystemError("read", name_, errno);
    if (S_ISDIR(st.st_mode))
        throw FileError("read", name_, "it is a folder, not a file");
    if (S_ISREG(st.st_mode))
        kind_ = InputKind::Regular;
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        kind_ = InputKind::Pipe;
    else if (S_ISCHR(st.st_mode))
        kind_ = ::isatty(fd_) == 1 ? InputKind::Terminal : InputKind::Device;
    else
        throw FileError("read", name_, "it is not a regular file");
    identity_ = detail::identityOf(st);
    metadata_ = {static_cast<uint32_t>(st.st_mode), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (kind_ != InputKind::Regular || st.st_size <= 0 || sizeIsMadeUp(fd_))
        return;
    // Standard input may come from a file that something before us has
    // partly read: what is left starts where its descriptor stands.
    const off_t at = owned_ ? 0 : ::lseek(fd_, 0, SEEK_CUR);
    if (at >= 0 && at <= st.st_size) {
        start_ = static_cast<uint64_t>(at);
        sizeLeft_ = static_cast<uint64_t>(st.st_size - at);
    }
}

std::span<const uint8_t> OpenedInput::probe(size_t n) {
    if (head_.size() < n) {
        awaitWriter();
        const size_t had = head_.size();
        head_.resize(n);
        head_.resize(had + detail::readUpTo(fd_, head_.data() + had, n - had, name_));
    }
    return std::span<const uint8_t>(head_).first(std::min(n, head_.size()));
}

size_t OpenedInput::read(std::span<uint8_t> buffer) {
    if (headServed_ < head_.size()) {
        const size_t n = std::min(buffer.size(), head_.size() - headServed_);
        std::memcpy(buffer.data(), head_.data() + headServed_, n);
        headServed_ += n;
        return n;
    }
    awaitWriter();
    return detail::readSome(fd_, buffer.data(), buffer.size(), name_);
}

namespace {

// A vector as the buffer of readAllInto: reserved to the exact capacity
// asked (a resize past the capacity alone would double it).
class VectorBuffer final : public GrowableBuffer {
public:
    VectorBuffer(std::vector<uint8_t> &bytes, const std::function<void(uint64_t)> &onGrow)
        : bytes_(bytes), onGrow_(onGrow) {}
    uint8_t *grow(size_t capacity) override {
        if (capacity > bytes_.size()) {
            if (onGrow_)
                onGrow_(capacity - bytes_.size());
            bytes_.reserve(capacity);
            bytes_.resize(capacity);
        }
        return bytes_.data();
    }
    size_t capacity() const override { return bytes_.size(); }

private:
    std::vector<uint8_t> &bytes_;
    const std::function<void(uint64_t)> &onGrow_;
};

}  // namespace

std::vector<uint8_t> OpenedInput::readAll(uint64_t maxSize, const std::function<void(uint64_t)> &onGrow) {
    std::vector<uint8_t> data;
    VectorBuffer buffer(data, onGrow);
    data.resize(readAllInto(maxSize, buffer));
    return data;
}

size_t OpenedInput::readAllInto(uint64_t maxSize, GrowableBuffer &buffer) {
    awaitWriter();
    const size_t served = headServed_;
    headServed_ = head_.size();
    const size_t headLeft = head_.size() - served;
    const auto takeHead = [&](uint8_t *base) {
        if (headLeft > 0)
            std::memcpy(base, head_.data() + served, headLeft);
    };
    if (sizeLeft_) {
        const uint64_t size = *sizeLeft_ - served;
        if (size > maxSize)
            throwTooLarge(name_, (named() ? "the file is " : "the input is ") + byteCount(size), maxSize);
        uint8_t *base = buffer.grow(static_cast<size_t>(std::max<uint64_t>(size, headLeft)));
        takeHead(base);
        if (headLeft > size || detail::readUpTo(fd_, base + headLeft, size - headLeft, name_) != size - headLeft)
            throwChangedSize(name_, false);
        uint8_t extra;
        if (detail::readUpTo(fd_, &extra, 1, name_) != 0)
            throwChangedSize(name_, true);
        return static_cast<size_t>(size);
    }
    uint8_t *base = buffer.grow(headLeft);
    takeHead(base);
    // Of unknown length: never asks for more than one byte past the limit,
    // so an endless or huge input is refused as soon as it passes the limit
    // rather than after a further chunk. The buffer doubles, but never past
    // the limit and that byte.
    size_t have = headLeft;
    size_t chunk = size_t{1} << 16;
    for (;;) {
        if (have > maxSize)
            throwTooLarge(name_, "the input is longer", maxSize);
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(chunk, maxSize + 1 - have));
        if (have + ask > buffer.capacity())
            base = buffer.grow(static_cast<size_t>(
                std::min<uint64_t>(std::max<uint64_t>(2 * uint64_t{buffer.capacity()}, have + ask), maxSize + 1)));
        const size_t got = detail::readUpTo(fd_, base + have, ask, name_);
        have += got;
        if (got < ask) {
            if (have > maxSize)
                throwTooLarge(name_, "the input is longer", maxSize);
            return have;
        }
        chunk = std::min<size_t>(chunk * 2, size_t{1} << 26);
    }
}

void OpenedInput::close() noexcept {
    if (owned_ && fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void OpenedInput::checkUnchanged() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        detail::throwSystemError("read", name_, errno);
    if (S_ISREG(st.st_mode) && !(detail::identityOf(st) == identity_))
        throw FileError("read", name_, "the file changed while it was read");
}

Removal OpenedInput::removeIfUnchanged() const {
    return named() ? kovra::removeIfUnchanged(path_, identity_) : Removal::Replaced;
}

}  // namespace kovra
