// Saving a picture to a file that takes no bytes: a full device (/dev/full
// fails every write with ENOSPC) is reported as the file not created, for
// every kind of picture that is saved whole.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "Graphics.h"
#include "GraphicsTestUtil.h"

namespace {

TEST(PictureWrite, AFullDeviceIsReportedForEveryKind)
{
    if (!QFileInfo::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TBitmap b;
    b.SetImage(gfxtest::Pattern(64, 64));
    TJPEGImage jpeg;
    jpeg.Assign(b);
    TGIFImage gif;
    gif.Assign(b);
    for (const TGraphic* g : std::initializer_list<const TGraphic*>{&b, &jpeg, &gif}) {
        try {
            g->SaveToFile("/dev/full");
            ADD_FAILURE() << "saved to a full device";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), "Impossible de créer le fichier /dev/full");
        }
    }
}

}  // namespace
