#include "app_font.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace {

const QString kFamily = QStringLiteral("Tahoma");

// Where fonts-wine installs its Tahoma metric-compatible face.
const char *const kFallbackFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
};

bool EnsureTahoma()
{
    if (QFontDatabase::families().contains(kFamily))
        return true;
    for (const char *file : kFallbackFiles) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0)
            return true;
    }
    return false;  // Qt substitutes its nearest face
}

}  // namespace

QFont HarnessFont()
{
    static const bool available = EnsureTahoma();
    (void)available;
    QFont font(kFamily);
    // A pixel size, not a point size, so the system's font scaling does not
    // change the layout.
    font.setPixelSize(11);
    return font;
}
