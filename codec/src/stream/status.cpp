/*
 * Turns status codes and the library version into constant text behind C linkage, keeping no
 * state, so calls may come in any order and from several threads.
 */
#include "kovra32.h"

// Each result is a string literal that lives as long as the program: callers must not free or
// modify it.
extern "C" const char *KovraStatusText(int32_t status) {
    switch (status) {
    case StatusOk: return "success";
    case StatusOutputFull: return "the encoded output does not fit the buffer";
    case StatusTruncatedOffset: return "the stream ends inside an offset code";
    case StatusTruncatedLength: return "the stream ends inside a length item";
    case StatusTruncatedLongLength:
        return "the stream ends inside a long length item or a stored run";
    case StatusOffsetBeforeStart: return "a match refers to data before the start of the output";
    case StatusInvalidArgument: return "an empty buffer or an invalid argument was given";
    case StatusStoredRunOverflow: return "a stored run goes past the end of the output buffer";
    case StatusMatchOverflow: return "a match goes past the end of the output buffer";
    // Unlisted values land here, so the result is never null.
    default: return "unknown status";
    }
}

extern "C" const char *KovraVersion(void) { return KOVRA32_VERSION_STRING; }
