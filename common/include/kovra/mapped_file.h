// A file seen in place, for work that only reads it: walking a stream for its
// size or its validity needs no copy of a file that may be gigabytes long.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kovra/files.h"
#include "kovra/grown_buffer.h"
#include "kovra/opened_input.h"

namespace kovra {

class MappedFile {
public:
    // Maps what is left of an opened regular file, read-only, from its own
    // descriptor: no second open, so the bytes shown are those of the file
    // that was probed. An input that cannot be mapped (a pipe, a device, a
    // file that reports a size of 0) is read into memory instead, as
    // OpenedInput::readAll reads it, probed bytes included. Refuses more than
    // maxSize bytes before reading or mapping any. onGrow is called as the
    // copy grows (see OpenedInput::readAll); a mapping calls it never.
    MappedFile(OpenedInput &input, uint64_t maxSize, const std::function<void(uint64_t)> &onGrow = {});
    MappedFile(OpenedInput &&input, uint64_t maxSize) : MappedFile(input, maxSize) {}
    // The same for a file opened here.
    MappedFile(const std::filesystem::path &path, uint64_t maxSize);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    const FileIdentity &identity() const noexcept { return identity_; }
    uint64_t size() const noexcept { return size_; }

    // Runs work(bytes) over the file's contents. A file cut short by another
    // program meanwhile ends the work with a FileError ("the file shrank
    // while it was read") instead of ending the program with SIGBUS; `work`
    // must then hold nothing that needs unwinding, as a codec call does not.
    template <class Work>
    void read(Work &&work) const {
        using Callable = std::remove_reference_t<Work>;
        auto call = [](void *context, std::span<const uint8_t> bytes) { (*static_cast<Callable *>(context))(bytes); };
        readGuarded(call, const_cast<void *>(static_cast<const void *>(&work)));
    }

private:
    void readGuarded(void (*call)(void *, std::span<const uint8_t>), void *context) const;

    std::string name_;
    FileIdentity identity_;
    const uint8_t *mapping_ = nullptr;
    uint64_t size_ = 0;
    void *mapBase_ = nullptr;  // page-aligned start of the mapping
    size_t mapLength_ = 0;
    std::unique_ptr<GrownBuffer> copy_;  // when not mapped
};

}  // namespace kovra
