#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "AviWriterComp.h"

namespace {

// A folder that only the user can write to: owned by the user, not a
// symbolic link, and writable by nobody else.
bool IsPrivateFolder(const QByteArray& path)
{
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

QString UserTempDir()
{
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir)
        return QString::fromLocal8Bit(tmpdir);
    // A shared /tmp: use a folder of our own in it, made private on
    // creation; one that someone else planted is not used. (Not the runtime
    // folder: it lives in memory with a small size limit, and movies are
    // large.)
    const QByteArray own = "/tmp/reelwright-" + QByteArray::number(qulonglong(geteuid()));
    mkdir(own.constData(), 0700);
    if (IsPrivateFolder(own))
        return QString::fromLocal8Bit(own);
    // Someone else holds that name: fall back to the user's cache folder.
    const QString cache = QDir::homePath() + QStringLiteral("/.cache/reelwright");
    QDir().mkpath(cache);
    chmod(QFile::encodeName(cache).constData(), 0700);
    return cache;
}
