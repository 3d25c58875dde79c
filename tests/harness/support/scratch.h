// Files and folders for the tests: contents in and out, a snapshot of a folder
// to prove that a failure changed nothing, and small tmpfs mounts for the
// cases that permission bits cannot build when the tests run as root.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

QByteArray ReadBytes(const QString &path);
void WriteBytes(const QString &path, const QByteArray &bytes);

// Every entry of a folder, hidden ones included, with the contents of files.
using FolderSnapshot = QMap<QString, QByteArray>;
FolderSnapshot Snapshot(const QString &folder);

bool RunningAsRoot();

// A tmpfs of `bytes` bytes mounted on `folder` for the lifetime of the object.
// Mounting needs privileges; check Mounted() and skip when it is false.
class ScratchMount {
public:
    ScratchMount(const QString &folder, qint64 bytes);
    ~ScratchMount();
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    bool Mounted() const { return mounted_; }
    QString Error() const { return error_; }
    // Makes the file system read-only, for root as for everyone else.
    bool MakeReadOnly();

private:
    QByteArray folder_;
    bool mounted_ = false;
    QString error_;
};
