#!/usr/bin/python3
"""A movie from reelwright-cli played by headless Chromium.

The movie (an MP4 of H.264 and AAC, or a WebM of VP9 and Opus, by the
extension given) must load in a <video> element, report its length within
one frame, seek to a frame in the middle, and the picture Chromium shows
there must match ffmpeg's decode of the same frame within a few levels (the
two convert YUV to RGB a little differently). An AVI must be refused with
MEDIA_ERR_SRC_NOT_SUPPORTED, which shows the page can tell a failure.

Usage: movie_in_chromium.py REELWRIGHT_CLI FFMPEG mp4|webm
Exits 77 (skipped) when Chromium, ChromeDriver or Selenium is missing.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77
FPS = 25
WIDTH, HEIGHT = 320, 240
FRAMES_PER_PICTURE = 10
PICTURES = 3
FRAMES = FRAMES_PER_PICTURE * PICTURES
MIDDLE = FRAMES // 2
# Half a frame past the middle frame's start, so the seek lands inside it
# whichever way the player rounds.
SEEK_TIME = (MIDDLE + 0.5) / FPS
MAX_MEAN_DIFF = 3.0
MAX_PIXEL_DIFF = 24
EVENT_TIMEOUT_MS = 60000

PAGE = """<!DOCTYPE html>
<html><body>
<video id="v" muted preload="auto"></video>
<canvas id="c"></canvas>
<pre id="result"></pre>
<script>
const params = new URLSearchParams(location.search);
const video = document.getElementById('v');
const out = document.getElementById('result');
function report(obj) { out.textContent = JSON.stringify(obj); }
const timer = setTimeout(() => report({stage: 'timeout'}), %(timeout)d);
video.addEventListener('error', () => {
  clearTimeout(timer);
  report({stage: 'error', code: video.error ? video.error.code : -1});
});
video.addEventListener('loadeddata', () => {
  video.addEventListener('seeked', () => {
    clearTimeout(timer);
    const canvas = document.getElementById('c');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const ctx = canvas.getContext('2d', {willReadFrequently: true});
    ctx.drawImage(video, 0, 0);
    const rgba = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let bin = '';
    for (let i = 0; i < rgba.length; i += 0x8000)
      bin += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
    report({stage: 'seeked', duration: video.duration, time: video.currentTime,
            width: video.videoWidth, height: video.videoHeight, rgba: btoa(bin)});
  }, {once: true});
  video.currentTime = parseFloat(params.get('t'));
}, {once: true});
video.src = params.get('movie');
</script>
</body></html>
"""


def run(cmd, **kw):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if proc.returncode != 0:
        sys.exit(f"FAIL: {cmd[0]} exited {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    return proc.stdout


def make_pictures(ffmpeg, work):
    # Smooth gradients, each a different colour mix, so that chroma
    # subsampling and the two players' YUV-to-RGB conversions stay within a
    # few levels of each other.
    exprs = [
        ("64+128*X/W", "64+96*Y/H", "200-100*X/W"),
        ("220-120*Y/H", "80+100*X/W", "60+120*Y/H"),
        ("100+80*(X+Y)/(W+H)", "180-90*X/W", "90+110*Y/H"),
    ]
    names = []
    for i, (r, g, b) in enumerate(exprs):
        name = work / f"pic{i}.bmp"
        run([ffmpeg, "-v", "error", "-y", "-f", "lavfi",
             "-i", f"color=c=black:s={WIDTH}x{HEIGHT}:r=1:duration=1",
             "-vf", f"format=rgb24,geq=r='{r}':g='{g}':b='{b}'",
             "-frames:v", "1", str(name)])
        names.append(name)
    return names


def make_movie(cli, ffmpeg, work, pictures, out):
    wav = work / "tone.wav"
    if not wav.exists():
        run([ffmpeg, "-v", "error", "-y", "-f", "lavfi",
             "-i", f"sine=frequency=440:sample_rate=44100:duration={FRAMES / FPS}",
             "-c:a", "pcm_s16le", str(wav)])
    # The AVI is written through a temporary movie in TMPDIR, of which a user
    # has one at a time: a folder of the test's own keeps it apart from any
    # other run.
    env = dict(os.environ, TMPDIR=str(work))
    run([cli, "make", "-o", str(out), "--fps", str(FPS), "--wav", str(wav), "--quiet"]
        + [f"{p}:{FRAMES_PER_PICTURE}" for p in pictures], env=env)


def ffmpeg_frame(ffmpeg, movie, index):
    raw = run([ffmpeg, "-v", "error", "-i", str(movie), "-vf", f"select=eq(n\\,{index})",
               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"])
    if len(raw) != WIDTH * HEIGHT * 3:
        sys.exit(f"FAIL: ffmpeg gave {len(raw)} bytes for frame {index}")
    return raw


def start_browser(chromium, chromedriver, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless=new", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-quic", "--allow-file-access-from-files",
                 "--autoplay-policy=no-user-gesture-required",
                 f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    # Chromium will not start as root with its sandbox on.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(executable_path=chromedriver), options=options)


def play(driver, page, movie, seek_time):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    # Each movie its own URL: a page whose query changes is loaded afresh.
    query = f"?movie={movie.as_uri()}&t={seek_time}"
    driver.get(page.as_uri() + query)
    result = driver.find_element(By.ID, "result")
    WebDriverWait(driver, EVENT_TIMEOUT_MS / 1000 + 30).until(lambda d: result.text != "")
    return json.loads(result.text)


# What ffprobe must find in each kind of movie: the container's name and
# the codecs of its video and sound.
KINDS = {
    "mp4": ("mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"),
    "webm": ("matroska,webm", "vp9", "opus"),
}


def probe(movie):
    out = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name:format=format_name",
               "-of", "json", str(movie)])
    facts = json.loads(out)
    codecs = {s["codec_type"]: s["codec_name"] for s in facts["streams"]}
    return facts["format"]["format_name"], codecs.get("video"), codecs.get("audio")


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in KINDS:
        sys.exit(__doc__)
    cli, ffmpeg, kind = sys.argv[1], sys.argv[2], sys.argv[3]
    chromium = shutil.which("chromium")
    chromedriver = shutil.which("chromedriver")
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        return SKIP
    if not chromium or not chromedriver:
        print("SKIP: chromium or chromedriver is not on PATH")
        return SKIP

    with tempfile.TemporaryDirectory(prefix="rw-browser-") as tmp:
        work = Path(tmp)
        pictures = make_pictures(ffmpeg, work)
        movie = work / f"show.{kind}"
        avi = work / "show.avi"
        make_movie(cli, ffmpeg, work, pictures, movie)
        make_movie(cli, ffmpeg, work, pictures, avi)
        failures = []
        found = probe(movie)
        if found != KINDS[kind]:
            failures.append(f"ffprobe found {found} in the {kind} movie, expected {KINDS[kind]}")
        page = work / "page.html"
        page.write_text(PAGE % {"timeout": EVENT_TIMEOUT_MS})
        expected = ffmpeg_frame(ffmpeg, movie, MIDDLE)

        driver = start_browser(chromium, chromedriver, work / "profile")
        try:
            got = play(driver, page, movie, SEEK_TIME)
            refused = play(driver, page, avi, SEEK_TIME)
        finally:
            driver.quit()

        if got.get("stage") != "seeked":
            failures.append(f"the {kind} movie did not play to the seek: {got}")
        else:
            want = FRAMES / FPS
            if abs(got["duration"] - want) > 1.0 / FPS:
                failures.append(f"duration {got['duration']} s, expected {want} s within a frame")
            if (got["width"], got["height"]) != (WIDTH, HEIGHT):
                failures.append(f"size {got['width']}x{got['height']}, expected {WIDTH}x{HEIGHT}")
            else:
                rgba = base64.b64decode(got["rgba"])
                diffs = [abs(rgba[4 * i + c] - expected[3 * i + c])
                         for i in range(WIDTH * HEIGHT) for c in range(3)]
                mean = sum(diffs) / len(diffs)
                print(f"duration {got['duration']:.3f} s; frame {MIDDLE} at {got['time']:.3f} s: "
                      f"mean diff {mean:.2f}, max {max(diffs)}")
                if mean > MAX_MEAN_DIFF or max(diffs) > MAX_PIXEL_DIFF:
                    failures.append(f"frame {MIDDLE} differs from ffmpeg's decode: "
                                    f"mean {mean:.2f} (at most {MAX_MEAN_DIFF}), "
                                    f"max {max(diffs)} (at most {MAX_PIXEL_DIFF})")
        if refused != {"stage": "error", "code": 4}:
            failures.append(f"the AVI was not refused with MEDIA_ERR_SRC_NOT_SUPPORTED: {refused}")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
