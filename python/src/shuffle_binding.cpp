/*
 * Exposes the byte and bit shuffles to Python. Both bindings go through apply, which checks the
 * settings, views the caller's buffers and runs the chosen transform into the given buffer or a
 * new bytes object. The result has the length of the input in either case.
 */
#include "shuffle_binding.h"

#include "shuffle.h"

#include "kovra32.h"

#include <pybind11/stl.h>

#include <optional>
#include <string>

namespace kovra::python {
namespace {

// Names match exactly, so 'Byte' is refused. No return follows the last line because fail always
// throws.
ShuffleKind kindOf(const std::string &name) {
    if (name == "byte")
        return ShuffleKind::Byte;
    if (name == "bit")
        return ShuffleKind::Bit;
    fail(StatusInvalidArgument, {}, "shuffle '" + name + "' is not one of 'byte' or 'bit'");
}

// Zero must not get through, since the shuffle divides the byte count by this size. The test for
// less than 1 comes first, so the unsigned cast only sees positive values: 256 passes, 257 does
// not.
size_t checkedSize(int64_t size) {
    if (size < 1 || uint64_t(size) > kMaxShuffleElement)
        fail(StatusInvalidArgument, {},
             "elementsize=" + std::to_string(size) + " is not from 1 to " + std::to_string(kMaxShuffleElement));
    return size_t(size);
}

using Transform = void (*)(ShuffleKind, uint8_t *, const uint8_t *, size_t, size_t);

// Into out when given (of the same length as data), else into new bytes.
pyb::object apply(Transform transform, pyb::handle data, const std::string &kind, int64_t size,
                  std::optional<pyb::handle> out) {
    const ShuffleKind k = kindOf(kind);
    const size_t element = checkedSize(size);
    const ByteView input(data, false);
    if (out) {
        const ByteView output(*out, true);
        if (output.size() != input.size())
            fail(StatusInvalidArgument, {},
                 "out holds " + byteCount(output.size()) + ", the data " + byteCount(input.size()));
        // Two half-open ranges overlap when each starts before the other ends. Buffers that merely
        // touch, such as bytes 0 to 99 and 100 to 199, pass.
        if (input.data() < output.data() + output.size() && output.data() < input.data() + input.size())
            fail(StatusInvalidArgument, {}, "out overlaps data");
        pyb::gil_scoped_release unlocked;
        transform(k, output.data(), input.data(), input.size(), element);
        return pyb::reinterpret_borrow<pyb::object>(*out);
    }
    BytesOut result(input.size());
    {
        pyb::gil_scoped_release unlocked;
        // For 10 bytes of 4-byte elements the byte shuffle gives source bytes 0 4 1 5 2 6 3 7,
        // then 8 and 9 as they were. The bit shuffle copies all 10, having fewer than eight
        // elements.
        transform(k, result.data(), input.data(), input.size(), element);
    }
    // Runs after the block above has taken the GIL back, as it handles a Python object.
    return result.finish(input.size());
}

}  // namespace

void registerShuffle(pyb::module_ &m) {
    m.def(
        "shuffle",
        [](pyb::handle data, const std::string &kind, int64_t size, std::optional<pyb::handle> out) {
            return apply(&shuffle, data, kind, size, out);
        },
        pyb::arg("data"), pyb::arg("kind"), pyb::arg("elementsize"), pyb::arg("out") = pyb::none(),
        "Byte ('byte') or bit ('bit') shuffle of elements of elementsize bytes; into out, or new bytes.");
    m.def(
        "unshuffle",
        [](pyb::handle data, const std::string &kind, int64_t size, std::optional<pyb::handle> out) {
            return apply(&unshuffle, data, kind, size, out);
        },
        pyb::arg("data"), pyb::arg("kind"), pyb::arg("elementsize"), pyb::arg("out") = pyb::none(),
        "The inverse of shuffle(): into out, or new bytes.");
}

}  // namespace kovra::python
