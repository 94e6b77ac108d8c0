#!/usr/bin/python3
"""Picture converter quality and speed, against a naive baseline run side by side.

    bench/picture_quality.py [--decoder build-dev/bench/shr_decode] [--cpu N]

For a fixed set of photos, drawings and desktop wallpapers with smooth gradients (skies, soft
waves) from Debian packages (python-matplotlib-data, mate-backgrounds, desktop-base,
sway-backgrounds; scripts/install-deps.sh installs them) it converts each picture with
tools/img2shr.py (--sat 1.0 --con 1.0), decodes the result with the project's own decoder
(shr_decode) and measures the mean colour error against the source fitted to the screen, as
CIEDE2000 over the picture's area without the letterbox, and the wall time of the conversion,
pinned to one core. The baseline is what a naive converter does: one global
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
DEBIAN = Path("/usr/share/desktop-base")
SWAY = Path("/usr/share/backgrounds/sway")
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
    ("gradient", MATE / "nature" / "Aqua.jpg"),
    ("gradient", MATE / "nature" / "Dune.jpg"),
    ("gradient", MATE / "nature" / "TwoWings.jpg"),
    ("gradient", DEBIAN / "softwaves-theme" / "grub" / "grub-16x9.png"),
    ("gradient", DEBIAN / "emerald-theme" / "grub" / "grub-16x9.png"),
    ("gradient", DEBIAN / "lines-theme" / "login" / "sddm-preview-nologo.jpg"),
    ("gradient", SWAY / "Sway_Wallpaper_Blue_1920x1080.png"),
]
MAX_RATIO = 0.6
MAX_SECONDS = 2.0


def label(source):
    """The picture's file name, with its theme's folder where themes share file names."""
    if DEBIAN in source.parents:
        return f"{source.relative_to(DEBIAN).parts[0]}/{source.name}"
    return source.name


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


# sRGB's primaries to CIE XYZ, and the D65 white.
XYZ_FROM_LINEAR = np.array(
    [
        [0.4124564, 0.3575761, 0.1804375],
        [0.2126729, 0.7151522, 0.0721750],
        [0.0193339, 0.1191920, 0.9503041],
    ]
)
WHITE = XYZ_FROM_LINEAR.sum(1)


def cielab(srgb):
    xyz = (srgb_linear(srgb) @ XYZ_FROM_LINEAR.T) / WHITE
    f = np.where(xyz > (6 / 29) ** 3, np.cbrt(xyz), xyz / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack(
        [116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1
    )


def srgb_linear(c):
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def ciede2000(lab1, lab2):
    """CIEDE2000 colour difference, element-wise over the last axis (kL = kC = kH = 1)."""
    l1, a1, b1 = lab1[..., 0], lab1[..., 1], lab1[..., 2]
    l2, a2, b2 = lab2[..., 0], lab2[..., 1], lab2[..., 2]
    c_mean = (np.hypot(a1, b1) + np.hypot(a2, b2)) / 2
    g = 0.5 * (1 - np.sqrt(c_mean**7 / (c_mean**7 + 25.0**7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    dl = l2 - l1
    dc = c2p - c1p
    dh = h2p - h1p
    dh = np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh))
    dh = np.where(c1p * c2p == 0, 0.0, dh)
    dhh = 2 * np.sqrt(c1p * c2p) * np.sin(np.radians(dh / 2))
    lp = (l1 + l2) / 2
    cp = (c1p + c2p) / 2
    hsum = h1p + h2p
    hp = np.where(
        np.abs(h1p - h2p) <= 180, hsum / 2, np.where(hsum < 360, (hsum + 360) / 2, (hsum - 360) / 2)
    )
    hp = np.where(c1p * c2p == 0, hsum, hp)
    t = (
        1
        - 0.17 * np.cos(np.radians(hp - 30))
        + 0.24 * np.cos(np.radians(2 * hp))
        + 0.32 * np.cos(np.radians(3 * hp + 6))
        - 0.20 * np.cos(np.radians(4 * hp - 63))
    )
    d_theta = 30 * np.exp(-(((hp - 275) / 25) ** 2))
    rc = 2 * np.sqrt(cp**7 / (cp**7 + 25.0**7))
    sl = 1 + 0.015 * (lp - 50) ** 2 / np.sqrt(20 + (lp - 50) ** 2)
    sc = 1 + 0.045 * cp
    sh = 1 + 0.015 * cp * t
    rt = -np.sin(np.radians(2 * d_theta)) * rc
    return np.sqrt(
        (dl / sl) ** 2 + (dc / sc) ** 2 + (dhh / sh) ** 2 + rt * (dc / sc) * (dhh / sh)
    )


def error(decoded_srgb, reference_lab, box):
    x0, y0, cols, rows = box
    window = (slice(y0, y0 + rows), slice(x0, x0 + cols))
    return ciede2000(cielab(decoded_srgb[window]), reference_lab[window]).mean()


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

    print(f"img2shr.py against one global Pillow palette; mean CIEDE2000; core {cpu}")
    print(f"{'picture':34} {'kind':8} {'ours':>6} {'dither':>6} {'base':>6} {'ratio':>6} "
          f"{'wall s':>6} {'cpu s':>6} {'dither wall/cpu s':>17}")
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for kind, source in PICTURES:
            screen, box = conv.fit_to_screen(conv.load_source(str(source)))
            reference = cielab(screen)
            ours_path = Path(folder) / "ours.shr"
            seconds, cpu = convert(source, ours_path)
            ours = error(decode(decoder, ours_path, folder), reference, box)
            dither_seconds, dither_cpu = convert(source, ours_path, ["--dither"])
            dithered = error(decode(decoder, ours_path, folder), reference, box)
            base_path = Path(folder) / "base.shr"
            baseline_shr(conv, screen, base_path)
            base = error(decode(decoder, base_path, folder), reference, box)
            rows.append((ours, base, seconds, dither_seconds, cpu, dither_cpu, kind))
            print(f"{label(source):34} {kind:8} {ours:6.2f} {dithered:6.2f} {base:6.2f} "
                  f"{ours / base:6.3f} {seconds:6.2f} {cpu:6.2f} "
                  f"{dither_seconds:10.2f}/{dither_cpu:.2f}")
    ours = np.mean([r[0] for r in rows])
    base = np.mean([r[1] for r in rows])
    worst_ratio = max(r[0] / r[1] for r in rows)
    slowest = max(max(r[2], r[3]) for r in rows)
    slowest_cpu = max(max(r[4], r[5]) for r in rows)
    for kind in dict.fromkeys(r[6] for r in rows):
        of_kind = [r for r in rows if r[6] == kind]
        k_ours = np.mean([r[0] for r in of_kind])
        k_base = np.mean([r[1] for r in of_kind])
        print(f"{kind + 's':9} ours {k_ours:.2f}, baseline {k_base:.2f}, ratio {k_ours / k_base:.3f}")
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
