#include "SavePaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder that only the user can use: owned by the user, not a symbolic
// link, and open to nobody else.
bool IsPrivateFolder(const QByteArray& path)
{
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// A path with its folder resolved (symbolic links, "..", a relative
// start); the name itself is kept. Empty when the folder does not exist.
QByteArray ResolvedPath(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    char resolved[PATH_MAX];
    if (!realpath(folder.constData(), resolved))
        return {};
    QByteArray out(resolved);
    if (!out.endsWith('/'))
        out += '/';
    return out + path.mid(slash + 1);
}

}  // namespace

QString UserTempDir()
{
    // A folder of our own under the temporary folder ($TMPDIR, else /tmp),
    // made private on creation. The temporary folder itself is often shared
    // (TMPDIR=/tmp), where anyone could plant the movie's fixed name first
    // or own the file we write. A folder someone else planted is not used.
    // (Not the runtime folder: it lives in memory with a small size limit,
    // and movies are large.)
    QByteArray base = qgetenv("TMPDIR");
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    if (base.isEmpty())
        base = "/tmp";
    const QByteArray own =
        (base == "/" ? QByteArray() : base) + "/reelwright-" + QByteArray::number(qulonglong(geteuid()));
    mkdir(own.constData(), 0700);
    if (IsPrivateFolder(own))
        return QString::fromLocal8Bit(own);
    // Someone else holds that name: fall back to the user's cache folder.
    const QString cache = QDir::homePath() + QStringLiteral("/.cache/reelwright");
    QDir().mkpath(cache);
    chmod(QFile::encodeName(cache).constData(), 0700);
    return cache;
}

QString SystemReason(int error, const QString& path)
{
    return QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(": ") + path;
}

QString DestinationFolderProblem(const QString& fileName)
{
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : fileName.left(slash);
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (stat(native.constData(), &st) != 0)
        return SystemReason(errno, folder);
    if (!S_ISDIR(st.st_mode))
        return SystemReason(ENOTDIR, folder);
    if (access(native.constData(), W_OK | X_OK) != 0)
        return SystemReason(errno, folder);
    return {};
}

bool SameFile(const QString& a, const QString& b)
{
    const QByteArray na = QFile::encodeName(a);
    const QByteArray nb = QFile::encodeName(b);
    struct stat sa {}, sb {};
    if (stat(na.constData(), &sa) == 0 && stat(nb.constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const QByteArray ra = ResolvedPath(na);
    return !ra.isEmpty() && ra == ResolvedPath(nb);
}
