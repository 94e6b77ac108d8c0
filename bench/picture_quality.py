#!/usr/bin/python3
"""Picture converter quality and speed, against a naive baseline run side by side.

    bench/picture_quality.py [--decoder build-dev/bench/shr_decode] [--cpu N]

For a fixed set of photos and drawings from Debian packages (python-matplotlib-data,
mate-backgrounds; scripts/install-deps.sh installs them) it converts each picture with
tools/img2shr.py (--sat 1.0 --con 1.0), decodes the result with the project's own decoder
(shr_decode) and measures the mean colour error against the source fitted to the screen, in
OKLab (Delta E OK x 100, over the picture's area without the letterbox), and the wall time of
the conversion, pinned to one core. The baseline is what a naive converter does: one global
16-colour palette from Pillow's quantize, every row on it. Targets: error at most 0.6 x the
baseline's, and under 2 s a picture.
"""

import argparse
import importlib.util
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parent.parent
SCRIPT = ROOT / "tools" / "img2shr.py"
MPL = Path("/usr/share/matplotlib/mpl-data/sample_data")
MATE = Path("/usr/share/backgrounds/mate")
PICTURES = [
    ("photo", MPL / "grace_hopper.jpg"),
    ("photo", MATE / "nature" / "LadyBird.jpg"),
    ("photo", MATE / "nature" / "YellowFlower.jpg"),
    ("photo", MATE / "nature" / "Storm.jpg"),
    ("photo", MATE / "nature" / "Garden.jpg"),
    ("drawing", MPL / "Minduka_Present_Blue_Pack.png"),
    ("drawing", MPL / "logo2.png"),
    ("drawing", MATE / "abstract" / "Flow.png"),
    ("drawing", MATE / "abstract" / "Elephants.jpg"),
]
MAX_RATIO = 0.6
MAX_SECONDS = 2.0


def load_converter():
    found = importlib.util.spec_from_file_location("img2shr", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def find_decoder():
    for build in ("build-dev", "build-test", "build", "build-bench"):
        candidate = ROOT / build / "bench" / "shr_decode"
        if candidate.exists():
            return candidate
    sys.exit("shr_decode not found: build with -DVUSK_BUILD_BENCH=ON or pass --decoder")


def decode(decoder, shr, folder):
    ppm = Path(folder) / "decoded.ppm"
    subprocess.run([str(decoder), str(shr), str(ppm)], check=True)
    with Image.open(ppm) as im:
        return np.asarray(im.convert("RGB"), dtype=np.float64) / 255.0


def error(conv, decoded_srgb, reference_lab, box):
    x0, y0, cols, rows = box
    lab = conv.oklab_from_linear(conv.linear_from_srgb(decoded_srgb))
    d = np.sqrt(((lab - reference_lab) ** 2).sum(-1))[y0 : y0 + rows, x0 : x0 + cols]
    return 100.0 * d.mean()


def baseline_shr(conv, screen_srgb, path):
    """One global palette from Pillow's quantize, rounded to the screen's 12-bit colours."""
    im = Image.fromarray((screen_srgb * 255 + 0.5).astype(np.uint8), "RGB")
    q = im.quantize(16)
    pixels = np.asarray(q, dtype=np.uint8)
    pal = np.array(q.getpalette()[: 16 * 3], dtype=np.float64).reshape(-1, 3)
    pal = np.vstack([pal, np.zeros((16 - len(pal), 3))]) if len(pal) < 16 else pal
    levels = np.rint(pal / 17.0).astype(int)
    words = np.zeros((16, 16), dtype=int)
    words[0] = levels[:, 0] << 8 | levels[:, 1] << 4 | levels[:, 2]
    data = conv.screen_bytes(pixels, np.zeros(200, dtype=int), words)
    Path(path).write_bytes(data)


def convert(source, target, extra=()):
    """(wall seconds, CPU seconds) of one conversion."""
    cpu_before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    result = subprocess.run(
        ["/usr/bin/python3", str(SCRIPT), str(source), str(target), "--sat", "1.0", "--con", "1.0"]
        + list(extra),
        capture_output=True,
        text=True,
    )
    seconds = time.perf_counter() - started
    cpu_after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit(f"img2shr.py failed on {source}: {result.stderr.strip()}")
    cpu = (cpu_after.ru_utime - cpu_before.ru_utime) + (cpu_after.ru_stime - cpu_before.ru_stime)
    return seconds, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--decoder", type=Path, help="the shr_decode program")
    parser.add_argument("--cpu", type=int, default=None, help="the core to pin to")
    args = parser.parse_args()
    decoder = args.decoder or find_decoder()
    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})  # children inherit it: one core for everything
    conv = load_converter()

    missing = [str(p) for _, p in PICTURES if not p.exists()]
    if missing:
        sys.exit("missing pictures (run scripts/install-deps.sh): " + ", ".join(missing))

    print(f"img2shr.py against one global Pillow palette; Delta E OK x 100; core {cpu}")
    print(f"{'picture':30} {'kind':8} {'ours':>6} {'dither':>6} {'base':>6} {'ratio':>6} "
          f"{'wall s':>6} {'cpu s':>6} {'dither wall/cpu s':>17}")
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for kind, source in PICTURES:
            screen, box = conv.fit_to_screen(conv.load_source(str(source)))
            reference = conv.oklab_from_linear(conv.linear_from_srgb(screen))
            ours_path = Path(folder) / "ours.shr"
            seconds, cpu = convert(source, ours_path)
            ours = error(conv, decode(decoder, ours_path, folder), reference, box)
            dither_seconds, dither_cpu = convert(source, ours_path, ["--dither"])
            dithered = error(conv, decode(decoder, ours_path, folder), reference, box)
            base_path = Path(folder) / "base.shr"
            baseline_shr(conv, screen, base_path)
            base = error(conv, decode(decoder, base_path, folder), reference, box)
            rows.append((ours, base, seconds, dither_seconds, cpu, dither_cpu))
            print(f"{source.name:30} {kind:8} {ours:6.2f} {dithered:6.2f} {base:6.2f} "
                  f"{ours / base:6.3f} {seconds:6.2f} {cpu:6.2f} "
                  f"{dither_seconds:10.2f}/{dither_cpu:.2f}")
    ours = np.mean([r[0] for r in rows])
    base = np.mean([r[1] for r in rows])
    worst_ratio = max(r[0] / r[1] for r in rows)
    slowest = max(max(r[2], r[3]) for r in rows)
    slowest_cpu = max(max(r[4], r[5]) for r in rows)
    print(f"mean error: ours {ours:.2f}, baseline {base:.2f}, ratio {ours / base:.3f} "
          f"(worst picture {worst_ratio:.3f}; target <= {MAX_RATIO})")
    print(f"time a picture on one core: mean {np.mean([r[2] for r in rows]):.2f} s wall, "
          f"{np.mean([r[4] for r in rows]):.2f} s CPU; slowest {slowest:.2f} s wall, "
          f"{slowest_cpu:.2f} s CPU, dithering included (target < {MAX_SECONDS} s)")
    met = ours / base <= MAX_RATIO and slowest < MAX_SECONDS
    print("targets met" if met else "TARGETS MISSED")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
