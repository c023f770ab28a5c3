#include <QByteArray>
#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

#include "AviWriterComp.h"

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
