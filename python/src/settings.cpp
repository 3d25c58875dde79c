/*
 * Turns the Python values given as settings into checked C++ ones. Each setting function converts
 * through __index__, so a float or a string raises TypeError, and reports a number out of range
 * through fail, quoting the caller's value as Python shows it. None, where it is accepted, becomes
 * an empty optional.
 */
#include "settings.h"

#include "kovra32_threads.h"

#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>

namespace kovra::python {
namespace {

constexpr unsigned kMaxThreads = 1024;  // as the tool's -T

// The integer value of any object with __index__ (int, NumPy integers), or
// nothing when it does not fit in [low, high].
std::optional<int64_t> integerIn(pyb::handle value, int64_t low, int64_t high) {
    const pyb::object index = pyb::reinterpret_steal<pyb::object>(PyNumber_Index(value.ptr()));
    if (!index)
        throw pyb::error_already_set();
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // -1 is also a legal result, so only a pending Python error tells a failure apart. A number
    // too large for long long, such as 2^70, sets overflow instead and raises nothing.
    if (overflow == 0 && n == -1 && PyErr_Occurred())
        throw pyb::error_already_set();
    if (overflow != 0 || n < low || n > high)
        return std::nullopt;
    return n;
}

std::string shown(pyb::handle value) { return pyb::str(pyb::repr(value)).cast<std::string>(); }

// Counts the processors in this process's affinity mask: a process bound to 4 of 16 gets 4. The
// fallback may report 0 when the count is unknown, hence the floor of 1.
unsigned processorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Level levelSetting(pyb::handle value) {
    if (value.is_none())
        return std::nullopt;
    const auto level = integerIn(value, 0, 9);
    if (!level)
        fail(StatusInvalidArgument, {},
             "level=" + shown(value) + " is not one of None (the default level), 0 (the exact encoder) or 1 to 9");
    const Level chosen = int(*level);
    checkLevel(chosen);  // a level this build of the library lacks
    return chosen;
}

std::optional<uint64_t> blockSizeSetting(pyb::handle value) {
    if (value.is_none())
        return std::nullopt;
    // Only the sign and the 63-bit range are judged here: -1 is refused, while 1000 passes and is
    // left to frameParams.
    const auto size = integerIn(value, 0, INT64_MAX);
    if (!size)
        fail(StatusInvalidArgument, {},
             "block_size=" + shown(value) + " is not a power of two from 65536 (64 KiB) to 67108864 (64 MiB)");
    return uint64_t(*size);
}

unsigned threadsSetting(pyb::handle value) {
    const auto threads = integerIn(value, 0, kMaxThreads);
    if (!threads)
        fail(StatusInvalidArgument, {},
             "threads=" + shown(value) + " is not from 0 (one per processor) to " + std::to_string(kMaxThreads));
    // The library's pipeline takes at most KovraThreadsMax.
    const unsigned processors = std::min<unsigned>(processorCount(), KovraThreadsMax);
    // With 8 processors usable, 0 gives 8, 4 gives 4 and 1024 gives 8; 1025 was refused above.
    return *threads == 0 ? processors : std::min(unsigned(*threads), processors);
}

std::optional<uint64_t> maxSizeSetting(pyb::handle value) {
    if (value.is_none())
        return std::nullopt;
    // integerIn cannot serve here, as its signed result stops at 2^63 - 1.
    const pyb::object index = pyb::reinterpret_steal<pyb::object>(PyNumber_Index(value.ptr()));
    if (!index)
        throw pyb::error_already_set();
    const unsigned long long n = PyLong_AsUnsignedLongLong(index.ptr());
    if (n == (unsigned long long)-1 && PyErr_Occurred()) {
        // The error must be cleared before shown runs the value's repr, which is Python code and
        // must not start with an exception pending.
        PyErr_Clear();  // negative, or 2^64 and more
        fail(StatusInvalidArgument, {}, "max_size=" + shown(value) + " is not a byte count from 0 to 2^64 - 1");
    }
    return uint64_t(n);
}

}  // namespace kovra::python
