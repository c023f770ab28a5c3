// The sample table's runs: what merges, what breaks a run, and that every
// chunk reads back as it was added, by number, by iteration and by byte.
#include <gtest/gtest.h>

#include "StreamData.h"

#include <vector>

namespace {

using avifile::SampleChunk;
using avifile::SampleTable;

// The last member, the stream position, stays 0 here; the test expects the table to work it out
// from the sizes of the chunks before.
SampleChunk Key(std::uint64_t offset, std::uint32_t size) { return {offset, size, AVIIF_KEYFRAME, 0}; }
SampleChunk Delta(std::uint64_t offset, std::uint32_t size) { return {offset, size, 0, 0}; }

TEST(SampleTable, RunsHoldRepeatsAndChunksThatFollowEachOther)
{
    // A chunk follows another when it starts at offset + size, rounded up to even, + 8: 100 + 10 +
    // 8 = 118, and 100 + 11 + 1 + 8 = 120. Size and flags must match too. In the case with another
    // size, the second and third chunks still merge (118 + 12 + 8 = 138), hence 2 runs, not 3.
    const struct {
        const char* name;
        std::vector<SampleChunk> chunks;
        std::size_t runs;
    } cases[] = {
        {"one chunk", {Key(100, 10)}, 1},
        {"a frame repeated: one place", {Key(100, 10), Key(100, 10), Key(100, 10)}, 1},
        {"chunks one after the other (8-byte headers)", {Key(100, 10), Key(118, 10), Key(136, 10)}, 1},
        {"an odd size is padded", {Delta(100, 11), Delta(120, 11), Delta(140, 11)}, 1},
        {"a gap breaks the run", {Key(100, 10), Key(118, 10), Key(140, 10)}, 2},
        {"another size breaks it", {Key(100, 10), Key(118, 12), Key(138, 12)}, 2},
        {"a key frame breaks it", {Delta(100, 10), Key(118, 10), Delta(136, 10)}, 3},
        {"a run that repeats does not take a chunk that follows", {Key(100, 10), Key(100, 10), Key(118, 10)}, 2},
        {"a run that follows does not take a repeat", {Key(100, 10), Key(118, 10), Key(118, 10)}, 2},
        {"empty chunks, headers only", {Delta(100, 0), Delta(108, 0), Delta(116, 0)}, 1},
        {"going back", {Key(200, 10), Key(182, 10)}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleTable table(c.chunks);
        EXPECT_EQ(table.Runs(), c.runs);
        ASSERT_EQ(table.size(), c.chunks.size());
        // Stream positions count sample bytes alone, without headers or padding: three chunks of
        // 11 bytes lie at 0, 11 and 22.
        std::uint64_t position = 0;
        std::vector<SampleChunk> iterated(table.begin(), table.end());
        // Must stop the test on a mismatch, since the loop below indexes the copy by the expected
        // count.
        ASSERT_EQ(iterated.size(), c.chunks.size());
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            for (const SampleChunk& got : {table[i], iterated[i]}) {
                EXPECT_EQ(got.offset, c.chunks[i].offset) << "chunk " << i;
                EXPECT_EQ(got.size, c.chunks[i].size) << "chunk " << i;
                EXPECT_EQ(got.flags, c.chunks[i].flags) << "chunk " << i;
                EXPECT_EQ(got.position, position) << "chunk " << i;
            }
            position += c.chunks[i].size;
        }
        EXPECT_EQ(table.Bytes(), position);
    }
}

// A still shown for a million frames is one entry; the last chunk at or
// before a stream byte is found inside a run.
TEST(SampleTable, AMillionRepeatsAreOneRunAndBytesAreFoundInside)
{
    SampleTable table;
    for (int i = 0; i < 1'000'000; ++i)
        table.push_back(4096, 100, AVIIF_KEYFRAME);
    // Neither a repeat of 4096 nor the place after it (4096 + 100 + 8 = 4204), so a second run
    // starts.
    table.push_back(8000, 50, AVIIF_KEYFRAME);
    EXPECT_EQ(table.Runs(), 2u);
    EXPECT_EQ(table.size(), 1'000'001u);
    EXPECT_EQ(table.back().offset, 8000u);
    EXPECT_EQ(table[999'999].offset, 4096u);
    EXPECT_EQ(table[999'999].position, 99'999'900u);
    // Byte 12'345 lies in chunk 12'345 / 100 = 123. The 50-byte last chunk starts at 100'000'000,
    // and a byte past the end still gives that chunk.
    const struct {
        std::uint64_t byte;
        std::size_t chunk;
    } bytes[] = {{0, 0}, {99, 0}, {100, 1}, {12'345, 123}, {99'999'999, 999'999}, {100'000'000, 1'000'000},
                 {100'000'049, 1'000'000}, {200'000'000, 1'000'000}};
    for (const auto& b : bytes)
        EXPECT_EQ(table.AtByte(b.byte), b.chunk) << "byte " << b.byte;
    // An empty table answers 0 as well, which is no valid index there.
    EXPECT_EQ(SampleTable().AtByte(5), 0u);
}

}  // namespace
