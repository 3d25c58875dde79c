// Reading and writing descriptors that may belong to someone else: standard
// streams that another program left non-blocking, pipes, terminals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovra::detail {

// One read(2) of at most n bytes: retried when interrupted, and, on a
// descriptor that is non-blocking, after waiting for input rather than
// failing (as gzip and xz wait: the flag belongs to whoever shares the
// descriptor, so it is not ours to clear). Returns 0 only at the end.
// Throws FileError naming `name`.
size_t readSome(int fd, uint8_t *buffer, size_t n, const std::string &name);

// Reads until n bytes or the end; returns the count.
size_t readUpTo(int fd, uint8_t *buffer, size_t n, const std::string &name);

// Waits until fd can be read (POLLIN) or written (POLLOUT), or has hung up.
void waitFor(int fd, short events) noexcept;

}  // namespace kovra::detail
