// Entry point: one application, one main window, the message loop until that
// window closes. The program takes no arguments and keeps no settings.
#include <QApplication>

#include "kovra/files.h"
#include "main_win.h"

int main(int argc, char *argv[])
{
    // Before anything is opened: a closed standard stream would otherwise be
    // taken by an output file, which would then receive Qt's warnings.
    if (!kovra::openMissingStandardDescriptors())
        return 1;
    QApplication app(argc, argv);
    TMainWin MainWin;
    MainWin.show();
    return app.exec();
}
