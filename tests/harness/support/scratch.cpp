/*
 * Moves whole files in and out of memory, captures a folder as a map from entry name to contents,
 * and mounts small tmpfs file systems. The file helpers end the process through qFatal on failure,
 * so their callers have no error to check. ScratchMount instead keeps the error text and leaves it
 * to the caller to skip or fail.
 */
#include "scratch.h"

#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

QByteArray ReadBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read test file %s", qPrintable(path));
    return file.readAll();
}

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write test file %s", qPrintable(path));
}

FolderSnapshot Snapshot(const QString &folder)
{
    FolderSnapshot snapshot;
    const QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Links, folders and unreadable files get a fixed marker, because ReadBytes would end the
        // process on what it cannot open.
        const bool plainFile = entry.isFile() && !entry.isSymLink() && entry.isReadable();
        snapshot.insert(entry.fileName(), plainFile ? ReadBytes(entry.filePath()) : QByteArray("<other>"));
    }
    return snapshot;
}

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

ScratchMount::ScratchMount(const QString &folder, qint64 bytes) : folder_(QFile::encodeName(folder))
{
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", folder_.constData(), "tmpfs", 0, options.constData()) == 0)
        mounted_ = true;
    else
        error_ = QString::fromLocal8Bit(std::strerror(errno));
}

ScratchMount::~ScratchMount()
{
    // MNT_DETACH lets the unmount succeed while something on the mount is still open.
    if (mounted_ && ::umount2(folder_.constData(), MNT_DETACH) != 0)
        qWarning("cannot unmount %s", folder_.constData());
}

bool ScratchMount::MakeReadOnly()
{
    if (::mount("tmpfs", folder_.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0)
        return true;
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
