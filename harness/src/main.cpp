// Entry point: one application, one main window, the message loop until that
// window closes. The program takes no arguments and keeps no settings.
#include <QApplication>

#include "main_win.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TMainWin MainWin;
    MainWin.show();
    return app.exec();
}
