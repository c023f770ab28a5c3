// The player's picture arithmetic on tiny images: the rectangle subtraction
// and the key-colour copy, case by case.
#include <gtest/gtest.h>

#include "Compositing.h"

#include <string>
#include <vector>

namespace {

// The result is a single QRect, so a shrinks only when b spans one of its sides completely. A hole
// or a bitten corner would leave a shape that no one rectangle describes, and then the whole of a
// comes back.
TEST(Compositing, SubtractRectLeavesOneRectangleOrAllOfA)
{
    const QRect a(0, 0, 10, 10);
    struct Case {
        const char* name;
        QRect b;
        QRect want;
    };
    // The numbers are left, top, width, height. A b of (-1, -1, 12, 4) covers rows -1 to 2, so a
    // keeps rows 3 to 9: (0, 3, 10, 7). The narrower b covers columns 1 to 8 only, so columns 0
    // and 9 still need the top rows.
    const Case cases[] = {
        {"b covers a", QRect(-1, -1, 12, 12), QRect()},
        {"b is a", a, QRect()},
        {"b covers the top rows", QRect(-1, -1, 12, 4), QRect(0, 3, 10, 7)},
        {"b covers the bottom rows", QRect(0, 6, 10, 10), QRect(0, 0, 10, 6)},
        {"b covers the left columns", QRect(0, 0, 3, 10), QRect(3, 0, 7, 10)},
        {"b covers the right columns", QRect(7, -2, 5, 20), QRect(0, 0, 7, 10)},
        {"b cuts a hole", QRect(3, 3, 2, 2), a},
        {"b takes a corner", QRect(5, 5, 10, 10), a},
        {"b is narrower than a", QRect(1, -1, 8, 4), a},
        {"b lies just below a", QRect(0, 10, 10, 5), a},
        {"b lies apart", QRect(20, 20, 5, 5), a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubtractRect(a, c.b), c.want);
    }
}

// Pictures as rows of letters: each letter a colour, '.' the background.
QRgb Colour(char c) { return c == '.' ? qRgb(0, 0, 0) : qRgb(c, 2 * c, 255 - c); }

// The first row sets the width, so there must be at least one row and none may be shorter than it.
QImage Picture(const std::vector<std::string>& rows)
{
    QImage image(int(rows[0].size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, Colour(rows[std::size_t(y)][std::size_t(x)]));
    return image;
}

// The inverse of Picture, limited to the given alphabet: a pixel of any other colour reads as '?',
// so a wrong colour shows up in the failure message.
std::vector<std::string> Letters(const QImage& image, const std::string& alphabet)
{
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) {
            char found = '?';
            for (char c : alphabet)
                if (Colour(c) == image.pixel(x, y))
                    found = c;
            row += found;
        }
        rows.push_back(row);
    }
    return rows;
}

// A 3x2 frame whose key colour is k, copied into a 4x3 background: the
// key's pixels and whatever falls outside either picture leave the
// background as it was.
TEST(Compositing, KeyColourCopyLeavesTheKeysPixelsAndTheOutsideAlone)
{
    const QImage frame = Picture({"abk",
                                  "kcd"});
    struct Case {
        const char* name;
        QRect source;
        int dx, dy;
        QRgb key;
        std::vector<std::string> want;
    };
    const QRgb k = Colour('k');
    // dx and dy say where the source's top left corner lands. At -1, -1 the frame's pixel (1, 1),
    // a 'c', lands on (0, 0). Clipping must not shift the picture: a source starting at column -1
    // puts 'a' in column 1, not 0.
    const Case cases[] = {
        {"at the corner", frame.rect(), 0, 0, k, {"ab..", ".cd.", "...."}},
        {"moved in", frame.rect(), 1, 1, k, {"....", ".ab.", "..cd"}},
        {"hanging over the left and top", frame.rect(), -1, -1, k, {"cd..", "....", "...."}},
        {"hanging over the right and bottom", frame.rect(), 2, 2, k, {"....", "....", "..ab"}},
        {"wholly outside", frame.rect(), 4, 0, k, {"....", "....", "...."}},
        {"part of the frame", QRect(1, 0, 2, 2), 0, 0, k, {"b...", "cd..", "...."}},
        {"a source reaching past the frame", QRect(-1, 0, 3, 2), 0, 0, k, {".ab.", "..c.", "...."}},
        {"the key's alpha does not count", frame.rect(), 0, 0, k & 0x00FFFFFF, {"ab..", ".cd.", "...."}},
        {"a key that is not in the frame", frame.rect(), 0, 0, Colour('z'), {"abk.", "kcd.", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh background for each case, or letters copied by an earlier one would remain.
        QImage dst = Picture({"....", "....", "...."});
        KeyColourCopy(frame, dst, c.source, c.dx, c.dy, c.key);
        // 'k' is in the alphabet so that a key pixel copied by mistake reads as 'k'.
        EXPECT_EQ(Letters(dst, ".abcdk"), c.want);
    }
}

TEST(Compositing, FillRectLTRBFillsUpToButNotIncludingRightAndBottom)
{
    struct Case {
        const char* name;
        int left, top, right, bottom;
        std::vector<std::string> want;
    };
    // Left 1 and right 3 fill columns 1 and 2. With bottom above top nothing is filled; the edges
    // are not swapped.
    const Case cases[] = {
        {"inside", 1, 0, 3, 2, {".aa.", ".aa.", "...."}},
        {"past the edges", -2, 1, 9, 9, {"....", "aaaa", "aaaa"}},
        {"no width", 2, 0, 2, 3, {"....", "....", "...."}},
        {"upside down", 0, 2, 4, 1, {"....", "....", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = Picture({"....", "....", "...."});
        FillRectLTRB(image, c.left, c.top, c.right, c.bottom, QColor::fromRgb(Colour('a')));
        EXPECT_EQ(Letters(image, ".a"), c.want);
    }
}

}  // namespace
