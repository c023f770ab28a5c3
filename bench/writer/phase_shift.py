#!/usr/bin/python3
# The frame-to-frame shift of a movie's pictures by phase correlation: reads
# WIDTH HEIGHT and gray frames (8 bits a pixel, one after the other) on
# standard input, prints each step's horizontal and vertical shift in
# pixels, then a summary line: the median step and the largest difference
# of a step from it.
#   ffmpeg -i movie.avi -f rawvideo -pix_fmt gray - | phase_shift.py W H
import sys

import numpy as np


def shift(a, b, window):
    """How far b is moved from a, to a tenth of a pixel or better: the peak of
    the phase correlation, refined by a parabola through its neighbours."""
    fa = np.fft.fft2(a * window)
    fb = np.fft.fft2(b * window)
    cross = fa * np.conj(fb)
    cross /= np.abs(cross) + 1e-12
    corr = np.fft.ifft2(cross).real
    h, w = corr.shape
    y, x = np.unravel_index(np.argmax(corr), corr.shape)

    def refine(m, c, p):
        d = m - 2 * c + p
        return 0.0 if d == 0 else 0.5 * (m - p) / d

    dx = x + refine(corr[y, (x - 1) % w], corr[y, x], corr[y, (x + 1) % w])
    dy = y + refine(corr[(y - 1) % h, x], corr[y, x], corr[(y + 1) % h, x])
    if dx > w / 2:
        dx -= w
    if dy > h / 2:
        dy -= h
    # a moved right by the view's step shows the picture moved left.
    return dx, dy


def main():
    w, h = int(sys.argv[1]), int(sys.argv[2])
    data = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8)
    frames = data[: (data.size // (w * h)) * w * h].reshape(-1, h, w).astype(np.float64)
    window = np.outer(np.hanning(h), np.hanning(w))
    steps = []
    for i in range(1, len(frames)):
        dx, dy = shift(frames[i - 1], frames[i], window)
        steps.append(np.hypot(dx, dy))
        print("%d %.3f %.3f" % (i, dx, dy))
    steps = np.array(steps)
    median = float(np.median(steps))
    worst = float(np.max(np.abs(steps - median)))
    print("median step %.3f px, largest difference from it %.3f px, %d steps" % (median, worst, len(steps)))


main()
