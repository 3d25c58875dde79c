// The shuffles for Python: kovra._kovra.shuffle and unshuffle, with the GIL
// released while they run.
#pragma once

#include "support.h"

namespace kovra::python {

// Adds shuffle(data, kind, elementsize, out=None) and unshuffle(...) to the
// module; kovra.numcodecs uses them.
void registerShuffle(pyb::module_ &m);

}  // namespace kovra::python
