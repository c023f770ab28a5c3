// The checks a destination passes before a movie is written: its folder
// can take the file, and it is not the temporary movie under another name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include "SavePaths.h"
#include "TestSupport.h"

namespace {

using testsupport::writeFile;

// A folder holding a file, a subfolder, a link to it, a dangling link and a
// folder nobody may write into.
class SavePaths : public testing::Test {
protected:
    // Each ASSERT here matters to the tests: a fatal failure in SetUp keeps the test body from
    // running against a half-built tree. The order matters too, since sub must exist before a.avi
    // is written into it, and a.avi before its hard link.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
        ASSERT_TRUE(QDir(dir.path()).mkdir("readonly"));
        // Mode 0500 lets the owner list and enter the folder but not create a file in it.
        ASSERT_EQ(chmod(QFile::encodeName(In("readonly")).constData(), 0500), 0);
        ASSERT_TRUE(QFile::link(In("sub"), In("link")));
        // Nothing ever creates "gone"; a symbolic link can be made without its target.
        ASSERT_TRUE(QFile::link(In("gone"), In("dangling")));
        writeFile(In("file.txt"), "not a folder");
        writeFile(In("sub/a.avi"), "a movie");
        // A hard link gives the same file a second name in another folder, so comparing resolved
        // paths cannot show that the two are one.
        ASSERT_EQ(link(QFile::encodeName(In("sub/a.avi")).constData(),
                       QFile::encodeName(In("hard.avi")).constData()),
                  0);
        writeFile(In("b.avi"), "another movie");
    }
    // Only joins the strings, so it can also name things that do not exist.
    QString In(const QString& name) const { return dir.path() + u'/' + name; }

    QTemporaryDir dir;
};

TEST_F(SavePaths, DestinationFolderProblemNamesTheFolderAndTheCause)
{
    // Root passes permission checks whatever the mode bits say, so two expected results depend on
    // who runs the test.
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        QString fileName;
        // Empty when the folder can take the file; otherwise the cause, then the folder without
        // the file name.
        QString problem;
    };
    const Case cases[] = {
        {"existing folder", In("movie.avi"), {}},
        {"no folder: the current one", "movie.avi", {}},
        {"through a link to a folder", In("link/movie.avi"), {}},
        {"the root folder", "/movie.avi", root ? QString() : "Permission denied: /"},
        {"missing folder", In("missing/movie.avi"), "No such file or directory: " + In("missing")},
        {"a file, not a folder", In("file.txt/movie.avi"), "Not a directory: " + In("file.txt")},
        {"dangling link", In("dangling/movie.avi"), "No such file or directory: " + In("dangling")},
        // Root may write anywhere.
        {"folder without write permission", In("readonly/movie.avi"),
         root ? QString() : "Permission denied: " + In("readonly")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DestinationFolderProblem(c.fileName), c.problem);
    }
}

TEST_F(SavePaths, SameFileSeesThroughLinksAndDots)
{
    struct Case {
        const char* what;
        QString a;
        QString b;
        bool same;
    };
    // Where neither file exists there is no file identity to compare, so the answer has to come
    // from the folder and the name: link/new.avi and sub/new.avi match, while new.avi and NEW.avi
    // do not.
    const Case cases[] = {
        {"one path", In("b.avi"), In("b.avi"), true},
        {"two files", In("b.avi"), In("sub/a.avi"), false},
        {"a hard link", In("hard.avi"), In("sub/a.avi"), true},
        {"a folder link, file exists", In("link/a.avi"), In("sub/a.avi"), true},
        {"a folder link, no file yet", In("link/new.avi"), In("sub/new.avi"), true},
        {"dots, no file yet", In("sub/../new.avi"), In("new.avi"), true},
        {"one exists, the other not", In("b.avi"), In("sub/b.avi"), false},
        {"letter case differs", In("new.avi"), In("NEW.avi"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SameFile(c.a, c.b), c.same);
        // The answer must not depend on which path comes first.
        EXPECT_EQ(SameFile(c.b, c.a), c.same);
    }
}

}  // namespace
