// The frame table of a movie read through libavformat: its video packets in
// the order they are stored (decode order), and the frames they show in the
// order they are shown. Frame n is the nth picture in presentation order,
// each stored picture counted once, as FFmpeg's own decode of the stream
// gives them (its `-fps_mode passthrough`): packets are sorted by their
// presentation time, and a packet that the demuxer marks as discarded (the
// part an edit list cuts off) is decoded for the pictures after it but
// shows no frame. Times are in the stream's time base; nothing assumes the
// first frame at 0 or a constant rate.
//
// The table takes at most kBytesPerPacket bytes a packet, and Add refuses a
// packet past the budget given, so that a file claiming a billion frames
// cannot take the memory. A plain table: it reads no file. Private to the
// library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace avifile {

class FrameIndex {
public:
    // Marks the absence of a time, as FFmpeg's AV_NOPTS_VALUE.
    static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
    // Memory a packet takes in the table once finished.
    static constexpr std::size_t kBytesPerPacket = 2 * sizeof(std::int64_t) + sizeof(std::uint32_t) + 1;

    struct Packet {
        std::int64_t pts = kNoTime;  // presentation time; the decode time stands in when absent
        std::int64_t dts = kNoTime;
        std::int64_t pos = -1;       // byte position in the file, -1 when unknown
        bool key = false;
        bool discard = false;        // decoded, never shown
    };

    explicit FrameIndex(std::uint64_t budgetBytes = std::uint64_t(256) << 20) : budget_(budgetBytes) {}

    // Appends the next packet in decode order; false (and nothing stored)
    // when the table would pass its budget (the decode times, kept until
    // Finish, are not counted).
    bool Add(const Packet& p);
    // Sorts the frames into presentation order. A packet stored without a
    // presentation time (MPEG program streams stamp only some) takes one
    // from the decode times: the presentation times are the decode times
    // moved by the stream's delay, and those that no packet states go to
    // the packets without one, in decode order; when they do not fit, the
    // packet's decode time stands in. False when no packet shows a frame,
    // or a shown packet has no time at all (neither stamp).
    bool Finish();

    std::size_t Packets() const { return pts_.size(); }
    std::size_t Frames() const { return order_.size(); }
    std::uint64_t Bytes() const { return std::uint64_t(Packets()) * kBytesPerPacket; }

    std::int64_t PacketPts(std::size_t p) const { return pts_[p]; }
    std::int64_t PacketPos(std::size_t p) const { return pos_[p]; }
    bool PacketKey(std::size_t p) const { return flags_[p] & kKey; }

    // Frame n's packet (its place in decode order) and presentation time.
    std::size_t FramePacket(std::size_t n) const { return order_[n]; }
    std::int64_t FramePts(std::size_t n) const { return pts_[order_[n]]; }

    // The packet to start decoding at for frame n: the last key packet at
    // or before the frame's own in decode order that is shown no later
    // than the frame (a picture stored after a key frame but shown before
    // it may refer to the pictures before the key frame). 0 when none.
    std::size_t StartFor(std::size_t n) const;

    // The frame shown at presentation time pts exactly; -1 when none is.
    std::int64_t FrameAt(std::int64_t pts) const;
    // The last frame shown at or before time t (0 for a time before the first).
    std::size_t FrameAtOrBefore(std::int64_t t) const;
    // The packet stored at byte position pos; -1 when none is, or the
    // known positions do not rise in decode order.
    std::int64_t PacketAtPos(std::int64_t pos) const;

    // Whether frames last different times (more than one tick apart, so
    // that a rate stored in rounded ticks does not count as varying).
    bool VariableRate() const;

private:
    static constexpr std::uint8_t kKey = 1, kDiscard = 2;

    void FillMissingTimes();

    std::uint64_t budget_;
    std::vector<std::int64_t> pts_;
    std::vector<std::int64_t> pos_;
    std::vector<std::uint8_t> flags_;
    std::vector<std::uint32_t> order_;  // frame -> packet
    std::vector<std::uint32_t> keys_;   // key packets, in decode order
    std::vector<std::int64_t> dts_;     // while building: the decode times
    bool missingPts_ = false;
    bool posSorted_ = true;
    std::int64_t lastKnownPos_ = -1;
};

}  // namespace avifile
