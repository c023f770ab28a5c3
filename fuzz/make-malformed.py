#!/usr/bin/env python3
"""Writes the hand-made malformed inputs that the replay tests read, each
aimed at one limit of a reader: sizes that overflow, counts that run past
the data, fields that contradict each other. Inputs the fuzz targets find
are kept beside them under their own names.

    fuzz/make-malformed.py        # from the project's top folder

Graphics readers (tests/platform/graphics/malformed/, extension names the
reader) and the DIB frame decoder (tests/platform/avifile/malformed-dib/,
*.bin in the layout of fuzz/avifile/fuzz_frame_decoder.cpp: a flag byte,
the format's size as 16 bits little-endian, the format, the sample).
"""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GRAPHICS = os.path.join(ROOT, "tests/platform/graphics/malformed")
DIB = os.path.join(ROOT, "tests/platform/avifile/malformed-dib")
JPEG_SEED = os.path.join(ROOT, "fuzz/graphics/seeds/jpeg/base.jpg")

BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS = 0, 1, 2, 3


def info_header(width, height, bits, compression=BI_RGB, size_image=0, clr_used=0, bi_size=40):
    # BITMAPINFOHEADER: biSize, biWidth, biHeight, biPlanes, biBitCount,
    # biCompression, biSizeImage, biXPelsPerMeter, biYPelsPerMeter,
    # biClrUsed, biClrImportant
    return struct.pack("<IiiHHIIiiII", bi_size, width, height, 1, bits, compression,
                       size_image, 0, 0, clr_used, 0)


def bmp(header, palette=b"", pixels=b"", off_bits=None):
    # BITMAPFILEHEADER: "BM", bfSize, two reserved words, bfOffBits
    if off_bits is None:
        off_bits = 14 + len(header) + len(palette)
    body = header + palette + pixels
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, off_bits) + body


def grey_palette(n):
    return b"".join(bytes((i, i, i, 0)) for i in range(n))


def bmp_inputs():
    return {
        # Sides whose product overflows 32 bits, with almost no pixels.
        "bmp-sides-overflow-32-bits.bmp": bmp(info_header(0x10000, 0x10001, 24), pixels=b"\0" * 16),
        # The largest negative height (top-down) cannot be made positive.
        "bmp-height-int-min.bmp": bmp(info_header(4, -0x80000000, 24), pixels=b"\0" * 48),
        # A colour count far past the file, the table cut short.
        "bmp-colour-count-past-the-file.bmp": bmp(info_header(2, 2, 8, clr_used=0xFFFFFFFF),
                                                  grey_palette(3), b"\1\2\0\0" * 2),
        # Pixel data said to start far beyond the end of the file.
        "bmp-pixels-beyond-the-end.bmp": bmp(info_header(8, 8, 24), pixels=b"\x7f" * 12,
                                             off_bits=0x7FFFFFF0),
        # RLE8: a run longer than the row, then a delta far below the picture.
        "bmp-rle8-run-and-delta-past-the-picture.bmp": bmp(
            info_header(4, 2, 8, BI_RLE8), grey_palette(4),
            bytes([255, 1, 0, 2, 200, 200, 3, 2, 0, 1])),
        # RLE8: an absolute run whose bytes the file does not hold.
        "bmp-rle8-absolute-run-cut-short.bmp": bmp(info_header(16, 2, 8, BI_RLE8), grey_palette(4),
                                                   bytes([0, 250, 1, 2, 3])),
        # RLE4: an odd absolute run that crosses the row's end, no end mark.
        "bmp-rle4-odd-run-across-the-row.bmp": bmp(info_header(3, 1, 4, BI_RLE4), grey_palette(16),
                                                   bytes([0, 7, 0x12, 0x34, 0x56, 0x70, 9, 0x11])),
        # Bit fields that are all zero, and that overlap.
        "bmp-bitfields-zero-masks.bmp": bmp(info_header(2, 2, 16, BI_BITFIELDS),
                                            struct.pack("<III", 0, 0, 0), b"\xff" * 8),
        "bmp-bitfields-overlapping-full-masks.bmp": bmp(info_header(2, 2, 32, BI_BITFIELDS),
                                                        struct.pack("<III", 0xFFFFFFFF, 0xFFFFFFFF, 1),
                                                        b"\xff" * 16),
        # A core (12-byte) header with 65535 x 65535 pixels and none given.
        "bmp-core-header-largest-sides.bmp": bmp(struct.pack("<IHHHH", 12, 0xFFFF, 0xFFFF, 1, 24)),
        # A header size that claims more than the file has.
        "bmp-header-longer-than-the-file.bmp": b"BM" + struct.pack("<IHHII", 30, 0, 0, 30, 124) +
                                               b"\1\0\0\0",
    }


def gif_screen(width, height, flags=0, background=0):
    return b"GIF89a" + struct.pack("<HHBBB", width, height, flags, background, 0)


def gif_image(left, top, width, height, flags=0):
    return b"," + struct.pack("<HHHHB", left, top, width, height, flags)


def gif_inputs():
    table = b"\0\0\0\xff\xff\xff"  # a two-entry global colour table
    lzw = bytes([2, 2, 0x4C, 0x01, 0]) + b";"  # min code size 2, one data block: a 1x1 image
    return {
        # An image that lies far outside its logical screen.
        "gif-image-outside-the-screen.gif": gif_screen(2, 2, 0x80) + table +
                                            gif_image(0xFFF0, 0xFFF0, 4, 4) + lzw,
        # A screen of 0 x 0 with a 65535 x 65535 image and one byte of data.
        "gif-empty-screen-huge-image.gif": gif_screen(0, 0, 0x80) + table +
                                           gif_image(0, 0, 0xFFFF, 0xFFFF) + lzw,
        # An LZW minimum code size past the format's 12 bits.
        "gif-lzw-code-size-too-large.gif": gif_screen(1, 1, 0x80) + table + gif_image(0, 0, 1, 1) +
                                           bytes([15, 3, 0xFF, 0xFF, 0xFF, 0]) + b";",
        # A global colour table announced with 256 entries, the file ending in it.
        "gif-colour-table-cut-short.gif": gif_screen(1, 1, 0x87) + b"\x10" * 30,
        # An extension whose sub-block length runs past the end.
        "gif-extension-block-past-the-end.gif": gif_screen(1, 1) + b"!\xf9\xff\x01\x02",
        # An image with no colour table at all (none global, none local).
        "gif-no-colour-table.gif": gif_screen(1, 1) + gif_image(0, 0, 1, 1) + lzw,
    }


def jpeg_segments(data):
    """Splits a JPEG into (marker, payload) up to and including SOS, then the rest."""
    segments, i = [], 2
    while i < len(data):
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        segments.append((marker, data[i + 4:i + 2 + length]))
        i += 2 + length
        if marker == 0xDA:
            break
    return segments, data[i:]


def jpeg_join(segments, rest):
    out = b"\xff\xd8"
    for marker, payload in segments:
        out += bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload
    return out + rest


def jpeg_inputs():
    with open(JPEG_SEED, "rb") as f:
        seed = f.read()
    segments, rest = jpeg_segments(seed)

    def changed(marker, edit, rest_of_file=rest):
        return jpeg_join([(m, edit(p) if m == marker else p) for m, p in segments], rest_of_file)

    def sof_sides(width, height):
        return lambda p: p[:1] + struct.pack(">HH", height, width) + p[5:]

    return {
        # 65500 x 65500: past the picture size limit, decoded from a tiny scan.
        "jpeg-largest-sides.jpg": changed(0xC0, sof_sides(65500, 65500)),
        # No pixels across.
        "jpeg-zero-width.jpg": changed(0xC0, sof_sides(0, 8)),
        # A Huffman table whose code counts add up to more than 256 codes.
        "jpeg-huffman-counts-over-256.jpg": changed(0xC4, lambda p: p[:1] + b"\xff" * 16 + p[17:]),
        # A component that names a quantisation table that is not there.
        "jpeg-missing-quantisation-table.jpg": changed(0xC0, lambda p: p[:8] + b"\x03" + p[9:]),
        # The scan cut off after two bytes, with no end marker.
        "jpeg-scan-cut-short.jpg": jpeg_join(segments, rest[:2]),
        # Only the start marker.
        "jpeg-start-marker-only.jpg": b"\xff\xd8",
    }


def dib_input(fmt, sample, over=False):
    return bytes([1 if over else 0]) + struct.pack("<H", len(fmt)) + fmt + sample


def dib_inputs():
    pal = grey_palette(256)
    return {
        # A format shorter than its own header.
        "dib-format-shorter-than-its-header.bin": dib_input(info_header(4, 4, 8)[:20], b"\0" * 16),
        # biSize smaller than 40, the rest of the header following anyway.
        "dib-header-size-too-small.bin": dib_input(info_header(4, 4, 8, bi_size=12) + pal[:64], b"\0" * 16),
        # 2^31-1 pixels across: the stride overflows 32 bits.
        "dib-width-overflows-the-stride.bin": dib_input(info_header(0x7FFFFFFF, 2, 32), b"\0" * 64),
        # The largest negative height.
        "dib-height-int-min.bin": dib_input(info_header(4, -0x80000000, 24), b"\0" * 48),
        # 8 bits with a colour count far past the format.
        "dib-colour-count-past-the-format.bin": dib_input(info_header(2, 2, 8, clr_used=0xFFFFFFFF) +
                                                          pal[:12], b"\1\2\0\0" * 2),
        # A bit count no DIB has.
        "dib-three-bits-per-pixel.bin": dib_input(info_header(8, 2, 3), b"\xff" * 8),
        # Uncompressed 24 bits with a sample one row short.
        "dib-sample-one-row-short.bin": dib_input(info_header(5, 3, 24), b"\x80" * 32),
        # RLE8: a run past the row, a delta past the picture, an absolute
        # run past the sample; once plain, once drawn over the first result.
        "dib-rle8-runs-past-everything.bin": dib_input(info_header(4, 2, 8, BI_RLE8) + pal[:16],
                                                       bytes([255, 1, 0, 2, 200, 200, 0, 200, 1, 2])),
        "dib-rle8-runs-past-everything-over.bin": dib_input(info_header(4, 2, 8, BI_RLE8) + pal[:16],
                                                            bytes([255, 1, 0, 2, 200, 200, 0, 200, 1, 2]),
                                                            over=True),
        # RLE4: an odd absolute run across the row's end, no end mark.
        "dib-rle4-odd-run-across-the-row.bin": dib_input(info_header(3, 1, 4, BI_RLE4) + pal[:64],
                                                         bytes([0, 7, 0x12, 0x34, 0x56, 0x70, 9, 0x11])),
        # RLE with a top-down height, which RLE cannot have.
        "dib-rle8-top-down.bin": dib_input(info_header(4, -2, 8, BI_RLE8) + pal[:16], bytes([4, 1, 0, 1])),
        # Bit fields with zero masks, and masks the format is too short to hold.
        "dib-bitfields-zero-masks.bin": dib_input(info_header(2, 2, 16, BI_BITFIELDS) +
                                                  struct.pack("<III", 0, 0, 0), b"\xff" * 8),
        "dib-bitfields-masks-cut-off.bin": dib_input(info_header(2, 2, 32, BI_BITFIELDS) + b"\xff\x00",
                                                     b"\xff" * 16),
        # 65536 x 65536 at 8 bits, an image size field of 0 and a tiny sample.
        "dib-image-of-4-gib.bin": dib_input(info_header(0x10000, 0x10000, 8) + pal[:16], b"\0" * 64,
                                            over=True),
    }


def write_all(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write_all(GRAPHICS, {**bmp_inputs(), **gif_inputs(), **jpeg_inputs()})
    write_all(DIB, dib_inputs())
