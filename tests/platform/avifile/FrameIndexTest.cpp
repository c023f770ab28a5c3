// The frame table of movies read through libavformat, on packet lists as
// demuxers give them: B-frames stored before the pictures they follow, an
// edit list's discarded lead-in, times that do not start at 0, a varying
// rate, and the memory budget.
#include "FrameIndex.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using avifile::FrameIndex;

struct P {
    std::int64_t pts;
    bool key;
    bool discard = false;
    std::int64_t dts = FrameIndex::kNoTime;
};

constexpr std::int64_t kNone = FrameIndex::kNoTime;

FrameIndex Build(const std::vector<P>& packets)
{
    FrameIndex index;
    std::int64_t pos = 100;
    for (const P& p : packets) {
        FrameIndex::Packet e;
        e.pts = p.pts;
        e.pos = pos;
        pos += 10;
        e.key = p.key;
        e.discard = p.discard;
        e.dts = p.dts;
        EXPECT_TRUE(index.Add(e));
    }
    EXPECT_TRUE(index.Finish());
    return index;
}

struct Case {
    const char* name;
    std::vector<P> packets;             // decode order
    std::vector<std::size_t> framePacket;  // frame n -> its packet
    std::vector<std::size_t> startFor;     // frame n -> the packet decoding starts at
    bool variable;
};

TEST(FrameIndex, FramesInPresentationOrder)
{
    const std::vector<Case> cases = {
        {"intra only, starting late", {{9000, true}, {9040, true}, {9080, true}}, {0, 1, 2}, {0, 1, 2}, false},
        // I P B B, I P B: each GOP's B-frames come after the P they precede.
        {"B-frames",
         {{0, true}, {3, false}, {1, false}, {2, false}, {4, true}, {6, false}, {5, false}},
         {0, 2, 3, 1, 4, 6, 5},
         {0, 0, 0, 0, 4, 4, 4},
         false},
        // An open GOP: the B-frames after the second key frame are shown
        // before it and may refer to the first GOP.
        {"open GOP",
         {{0, true}, {2, false}, {1, false}, {5, true}, {3, false}, {4, false}, {6, false}},
         {0, 2, 1, 4, 5, 3, 6},
         {0, 0, 0, 0, 0, 3, 3},
         false},
        // An edit list cuts the first two pictures: decoded, never shown;
        // the times before 0 are the demuxer's.
        {"edit list",
         {{-2, true, true}, {1, false}, {-1, false, true}, {0, false}, {2, false}},
         {3, 1, 4},
         {0, 0, 0},
         false},
        {"variable rate", {{0, true}, {33, false}, {53, false}, {100, false}}, {0, 1, 2, 3}, {0, 0, 0, 0}, true},
        // A program stream stamps only some pictures: the P-frame without a
        // time takes the one the decode times leave free (7).
        {"missing times",
         {{1, true, false, 0}, {4, false, false, 1}, {2, false, false, 2}, {3, false, false, 3},
          {kNone, false, false, 4}, {5, false, false, 5}, {6, false, false, 6}},
         {0, 2, 3, 1, 5, 6, 4},
         {0, 0, 0, 0, 0, 0, 0},
         false},
        // A damaged file's times, too far apart to subtract.
        {"extreme times",
         {{std::numeric_limits<std::int64_t>::min() + 1, true}, {std::numeric_limits<std::int64_t>::max() - 1, false}, {std::numeric_limits<std::int64_t>::max(), false}},
         {0, 1, 2},
         {0, 0, 0},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameIndex index = Build(c.packets);
        ASSERT_EQ(index.Frames(), c.framePacket.size());
        for (std::size_t n = 0; n < index.Frames(); ++n) {
            EXPECT_EQ(index.FramePacket(n), c.framePacket[n]) << "frame " << n;
            EXPECT_EQ(index.StartFor(n), c.startFor[n]) << "frame " << n;
            EXPECT_EQ(index.FrameAt(index.FramePts(n)), std::int64_t(n));
            if (n > 0) {
                EXPECT_LT(index.FramePts(n - 1), index.FramePts(n));
            }
        }
        EXPECT_EQ(index.VariableRate(), c.variable);
    }
}

TEST(FrameIndex, TimesAndPositionsFindFramesAndPackets)
{
    const FrameIndex index = Build({{10, true}, {40, false}, {20, false}, {30, false}});
    EXPECT_EQ(index.FrameAt(25), -1);
    EXPECT_EQ(index.FrameAtOrBefore(25), 1u);
    EXPECT_EQ(index.FrameAtOrBefore(5), 0u);
    EXPECT_EQ(index.FrameAtOrBefore(1000), 3u);
    EXPECT_EQ(index.PacketAtPos(120), 2);
    EXPECT_EQ(index.PacketAtPos(125), -1);

    // Packets a parser split off have no position: the others are found.
    FrameIndex holes;
    const std::int64_t positions[] = {0, -1, -1, 40, -1, 90, 100, -1};
    for (std::int64_t pos : positions) {
        FrameIndex::Packet e;
        e.pts = std::int64_t(holes.Packets());
        e.pos = pos;
        e.key = true;
        holes.Add(e);
    }
    ASSERT_TRUE(holes.Finish());
    for (std::size_t i = 0; i < std::size(positions); ++i) {
        if (positions[i] >= 0) {
            EXPECT_EQ(holes.PacketAtPos(positions[i]), std::int64_t(i)) << positions[i];
        }
    }
    EXPECT_EQ(holes.PacketAtPos(50), -1);
    EXPECT_EQ(holes.PacketAtPos(200), -1);
}

TEST(FrameIndex, RefusesWhatItCannotHold)
{
    // Past its budget, a packet is refused, not stored.
    FrameIndex small(FrameIndex::kBytesPerPacket * 2);
    FrameIndex::Packet p;
    p.pts = 0;
    p.key = true;
    EXPECT_TRUE(small.Add(p));
    p.pts = 1;
    EXPECT_TRUE(small.Add(p));
    p.pts = 2;
    EXPECT_FALSE(small.Add(p));
    EXPECT_EQ(small.Packets(), 2u);

    // No frame to show, or a shown packet without any time.
    FrameIndex none;
    p.discard = true;
    none.Add(p);
    EXPECT_FALSE(none.Finish());
    FrameIndex untimed;
    untimed.Add(FrameIndex::Packet{});
    EXPECT_FALSE(untimed.Finish());

    // Unknown positions find no packet (the reader then counts from the start).
    FrameIndex noPos;
    FrameIndex::Packet q;
    q.pts = 0;
    noPos.Add(q);
    noPos.Finish();
    EXPECT_EQ(noPos.PacketAtPos(0), -1);
}

}  // namespace
