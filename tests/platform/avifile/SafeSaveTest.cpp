// The save's partial file and the file it replaces: the replaced movie's
// mode (and owner, where the process may give it) carried over, a new name
// getting the umask's mode; partial files of saves that died removed by the
// next save in that folder, those of a running save kept; a killed save
// leaving nothing, or only what the next save removes. Each for the
// unnamed partial file (O_TMPFILE) and the named one of file systems
// without it.
#include "AviTestHooks.h"
#include "AviWriteTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace avitest;

namespace {

class SafeSave : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        AviFileSetNamedPartFilesForTesting(GetParam());
        const std::string temp = Path(dir, "t.avi");
        for (int i = 0; i < 8; ++i)
            frames.push_back(MakeDib(8, 6, 24, unsigned(i)));
        ASSERT_EQ(AVIFileOpen(&file.p, temp.c_str(), kCreateExclusive, nullptr), S_OK);
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.dwScale = 250;
        info.dwRate = 1000;
        StreamRef s;
        ASSERT_NO_FATAL_FAILURE(WriteKeyFrames(file.p, info, frames, s));
        ASSERT_EQ(CreateEditableStream(&video.p, s.p), S_OK);
        ASSERT_TRUE(QDir().mkpath(out.path() + "/movies"));
        folder = out.path().toStdString() + "/movies/";
    }
    void TearDown() override { AviFileSetNamedPartFilesForTesting(false); }

    HRESULT Save(const std::string& dest, AVISAVECALLBACK cb = nullptr)
    {
        PAVISTREAM list[1] = {video.p};
        return AVISaveV(dest.c_str(), nullptr, cb, 1, list, nullptr);
    }
    // The folder's entries, hidden ones too.
    QStringList Entries() const
    {
        return QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    static void MakeOld(const std::string& path)
    {
        const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    QTemporaryDir dir, out;
    std::string folder;
    std::vector<Dib> frames;
    FileRef file;
    StreamRef video;
};

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST_P(SafeSave, AReplacedMovieKeepsItsModeAndANewOneGetsTheUmasks)
{
    const mode_t modes[] = {0600, 0640, 0644, 0604, 0660, 0400, 0755};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode);
        const std::string dest = folder + "m" + std::to_string(mode) + ".avi";
        Write(dest, "the old movie");
        ASSERT_EQ(::chmod(dest.c_str(), mode), 0);
        ASSERT_EQ(Save(dest), S_OK);
        EXPECT_EQ(ModeOf(dest), mode);
        EXPECT_EQ(OurVideoBgr24(dest), Concat(frames));
    }
    for (const mode_t mask : {022, 077, 027}) {
        SCOPED_TRACE(mask);
        const std::string dest = folder + "new" + std::to_string(mask) + ".avi";
        const mode_t before = ::umask(mask);
        const HRESULT hr = Save(dest);
        ::umask(before);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(ModeOf(dest), 0666 & ~mask);
    }
}

TEST_P(SafeSave, AReplacedMovieKeepsItsOwnerAndGroupWhereTheProcessMayGiveThem)
{
    // Root may give any owner; another user only a group of its own.
    const std::string dest = folder + "owned.avi";
    Write(dest, "the old movie");
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
        uid = 65534;
        gid = 65534;
    } else {
        gid_t groups[64];
        const int n = ::getgroups(64, groups);
        for (int i = 0; i < n; ++i)
            if (groups[i] != gid) {
                gid = groups[i];
                break;
            }
        if (gid == ::getegid())
            GTEST_SKIP() << "the user has no second group to give the movie";
    }
    ASSERT_EQ(::chown(dest.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
    ASSERT_EQ(Save(dest), S_OK);
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_P(SafeSave, TheNextSaveRemovesOnlyStalePartFiles)
{
    // A partial file is stale when no save holds its lock and nothing was
    // written to it for a minute; anything else that looks like one stays.
    const std::string stale = folder + ".reelwright-0badc0de.part";
    const std::string locked = folder + ".reelwright-1badc0de.part";
    const std::string fresh = folder + ".reelwright-2badc0de.part";
    const std::string linked = folder + ".reelwright-3badc0de.part";
    const std::string otherName = folder + ".reelwright-zzzzzzzz.part";
    const std::string link = folder + ".reelwright-4badc0de.part";
    for (const std::string& p : {stale, locked, fresh, linked, otherName})
        Write(p, "half a movie");
    for (const std::string& p : {stale, locked, linked, otherName})
        MakeOld(p);
    ASSERT_EQ(::link(linked.c_str(), (folder + "keep-me").c_str()), 0);
    ASSERT_EQ(::symlink(stale.c_str(), link.c_str()), 0);
    // Another save still writing: its descriptor holds the lock.
    const int holder = ::open(locked.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    ASSERT_EQ(Save(folder + "movie.avi"), S_OK);
    const QStringList left = Entries();
    EXPECT_FALSE(left.contains(".reelwright-0badc0de.part")) << left.join(' ').toStdString();
    for (const char* kept : {".reelwright-1badc0de.part", ".reelwright-2badc0de.part", ".reelwright-3badc0de.part",
                             ".reelwright-zzzzzzzz.part", ".reelwright-4badc0de.part", "keep-me", "movie.avi"})
        EXPECT_TRUE(left.contains(kept)) << kept;
    EXPECT_EQ(left.size(), 7) << left.join(' ').toStdString();
    ::close(holder);
}

// The child's save stops here, part-way, and tells the parent through the pipe.
int g_midSavePipe = -1;
BOOL StopMidSave(int)
{
    const char c = 'x';
    if (::write(g_midSavePipe, &c, 1) != 1)
        ::_exit(3);
    for (;;)
        ::pause();
}

TEST_P(SafeSave, ASaveKilledPartWayLeavesOnlyWhatTheNextSaveRemoves)
{
    const std::string dest = folder + "movie.avi";
    Write(dest, "the old movie");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        g_midSavePipe = fds[1];
        Save(dest, StopMidSave);
        ::_exit(2);
    }
    ::close(fds[1]);
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);

    // While the child writes, its named partial file is locked: even when
    // it looks old, another save keeps it.
    QStringList parts = Entries().filter(".part");
    EXPECT_EQ(parts.size(), GetParam() ? 1 : 0) << Entries().join(' ').toStdString();
    for (const QString& p : parts)
        MakeOld(folder + p.toStdString());
    ASSERT_EQ(Save(folder + "other.avi"), S_OK);
    EXPECT_EQ(Entries().filter(".part"), parts);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Read(dest), QByteArray("the old movie"));
    // Unnamed, nothing is left; named, the next save removes what is.
    EXPECT_EQ(Entries().filter(".part"), parts);
    ASSERT_EQ(Save(dest), S_OK);
    EXPECT_EQ(Entries(), (QStringList{"movie.avi", "other.avi"}));
    EXPECT_EQ(OurVideoBgr24(dest), Concat(frames));
}

INSTANTIATE_TEST_SUITE_P(PartFile, SafeSave, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Named" : "Unnamed");
                         });

}  // namespace
