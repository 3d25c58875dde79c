// The window's font: Tahoma with a character height of 11 pixels, whatever the
// desktop's font settings.
#pragma once

#include <QFont>

// Registers Debian's Tahoma-compatible font (package fonts-wine) for this
// program when the system has no Tahoma, then returns the window font.
QFont HarnessFont();
