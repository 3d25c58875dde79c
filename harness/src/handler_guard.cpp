/*
 * Rethrows a stored exception to choose its text by type, then blocks on a message box until it is
 * dismissed.
 */
#include "handler_guard.h"

#include <QMessageBox>
#include <new>
#include <stdexcept>

namespace {

QString DescribeException(std::exception_ptr error)
{
    // std::bad_alloc derives from std::exception, so its handler must come first.
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        return QStringLiteral("There is not enough memory for this operation.");
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("The operation failed for an unknown reason.");
    }
}

}  // namespace

void ShowException(QWidget *owner, std::exception_ptr error)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), DescribeException(error), QMessageBox::Ok, owner);
    // exec() spins a nested event loop, so timers and queued events still run before this returns.
    box.exec();
}
