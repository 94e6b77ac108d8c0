#!/usr/bin/python3
"""Converts a picture into an Apple IIgs Super Hi-Res screen of 32712 bytes.

    img2shr.py SOURCE TARGET [--sat S] [--con C] [--dither]

TARGET gets 32000 bytes of pixels (200 rows of 160 bytes, two 4-bit colour indices a byte,
left pixel in the high nibble), 200 scan-line control bytes (low nibble: the row's palette)
and 16 palettes of 16 colours (little-endian words 0x0RGB). A PNG of what the screen will look
like, at its 4:3 shape, is written beside it as TARGET + "_preview.png".

The screen's 320 x 200 pixels fill a 4:3 display, so each pixel is 6/5 as tall as it is wide:
the picture is fitted to that shape and letterboxed on black. Every row may pick one of the
16 palettes, so the palettes are fitted to groups of similar rows and each row then takes the
palette that renders it best. Colours are matched in a bent CIELAB where straight distances
follow CIEDE2000, close to what the eye sees; error diffusion (--dither) runs in linear light, where mixing pixels happens.

Exit status 0 only when TARGET is complete; it is written in one step at the end.
"""

import argparse
import contextlib
import io
import math
import os
import sys
import tempfile

# One picture at a time on one core: the products here are small, and BLAS threads would only
# spin beside them.
for _name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import numpy as np  # noqa: E402 (after the thread limits, which numpy reads on import)
from PIL import Image, ImageOps  # noqa: E402

WIDTH, HEIGHT = 320, 200
PIXEL_BYTES = WIDTH * HEIGHT // 2
SHR_BYTES = PIXEL_BYTES + HEIGHT + 16 * 16 * 2  # 32712
# One pixel's width : height on a 4:3 display of 320 x 200.
PIXEL_ASPECT = (4 / WIDTH) / (3 / HEIGHT)  # 5/6
PALETTES, COLOURS = 16, 16
PREVIEW_SIZE = (640, 480)
# Error diffusion: what a pixel passes on is damped and what it takes is bounded (linear
# light), so that a row palette without the right colour does not smear an edge's error into
# flat areas far from it.
ERROR_KEPT = 0.9
ERROR_LIMIT = 0.1


class ConvertError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Colour spaces

_LMS_FROM_LINEAR = np.array(
    [
        [0.4122214708, 0.5363325363, 0.0514459929],
        [0.2119034982, 0.6806995451, 0.1073969566],
        [0.0883024619, 0.2817188376, 0.6299787005],
    ]
)
_LAB_FROM_LMS = np.array(
    [
        [0.2104542553, 0.7936177850, -0.0040720468],
        [1.9779984951, -2.4285922050, 0.4505937099],
        [0.0259040371, 0.7827717662, -0.8086757660],
    ]
)
_LMS_FROM_LAB = np.linalg.inv(_LAB_FROM_LMS)
_LINEAR_FROM_LMS = np.linalg.inv(_LMS_FROM_LINEAR)


def linear_from_srgb(c):
    c = np.asarray(c, dtype=np.float64)
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def srgb_from_linear(c):
    c = np.clip(c, 0.0, 1.0)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * np.power(c, 1 / 2.4) - 0.055)


def oklab_from_linear(rgb):
    lms = rgb @ _LMS_FROM_LINEAR.T
    return np.cbrt(lms) @ _LAB_FROM_LMS.T


def linear_from_oklab(lab):
    lms = lab @ _LMS_FROM_LAB.T
    return (lms * lms * lms) @ _LINEAR_FROM_LMS.T


# sRGB's primaries to CIE XYZ, each row divided by the D65 white's component.
_XYZ_FROM_LINEAR = np.array(
    [
        [0.4124564, 0.3575761, 0.1804375],
        [0.2126729, 0.7151522, 0.0721750],
        [0.0193339, 0.1191920, 0.9503041],
    ]
)
_XYZ_FROM_LINEAR /= _XYZ_FROM_LINEAR.sum(1)[:, None]
_LAB_FROM_F = np.array([[0.0, 1.16, 0.0], [5.0, -5.0, 0.0], [0.0, 2.0, -2.0]])


# Lightness steps as the eye weighs them: CIEDE2000 divides a lightness difference by
# 1 + 0.015 (L - 50)^2 / sqrt(20 + (L - 50)^2), so lightness is stretched by the integral of
# its inverse, which makes plain distances in that direction follow it.
_L_GRID = np.linspace(0.0, 1.0, 1001)
_L_WEIGHT = 1 / (
    1 + 0.015 * (100 * _L_GRID - 50) ** 2 / np.sqrt(20 + (100 * _L_GRID - 50) ** 2)
)
_L_WARPED = np.r_[0.0, np.cumsum((_L_WEIGHT[1:] + _L_WEIGHT[:-1]) / 2) * (_L_GRID[1] - _L_GRID[0])]
# The same for chroma, which counts less the more of it there is (1 + 0.045 C): a chroma of C
# (CIELAB / 100) lies at log(1 + 4.5 C) / 4.5 from grey.
_CHROMA_EASE = 4.5


def lab_from_linear(rgb):
    """The space colours are matched in: CIELAB (D65, divided by 100) with lightness and
    chroma bent so that straight distances come close to CIEDE2000. Its lightness has a
    straight segment near black, so the screen's dark steps count as the eye sees them; a cube
    root all the way down (as OKLab's) makes them look far apart and wastes palette entries on
    shadows."""
    t = rgb @ _XYZ_FROM_LINEAR.T
    f = np.where(t > (6 / 29) ** 3, np.cbrt(t), t * (841 / 108) + 4 / 29)
    lab = f @ _LAB_FROM_F.T
    lab[..., 0] = np.interp(lab[..., 0] - 0.16, _L_GRID, _L_WARPED)
    chroma = np.maximum(np.hypot(lab[..., 1], lab[..., 2]), 1e-9)
    lab[..., 1:] *= (np.log1p(_CHROMA_EASE * chroma) / (_CHROMA_EASE * chroma))[..., None]
    return lab


# Every colour the screen can show: index r << 8 | g << 4 | b.
_LEVELS = np.arange(16) / 15.0
_R, _G, _B = np.meshgrid(_LEVELS, _LEVELS, _LEVELS, indexing="ij")
SCREEN_SRGB = np.stack([_R, _G, _B], axis=-1).reshape(4096, 3)
SCREEN_LINEAR = linear_from_srgb(SCREEN_SRGB)
SCREEN_LAB = lab_from_linear(SCREEN_LINEAR)
_SCREEN_LAB_SQ = (SCREEN_LAB**2).sum(1)


def nearest_screen_colours(lab):
    """Index (0..4095) of the screen colour nearest to each colour (lab_from_linear)."""
    d = _SCREEN_LAB_SQ[None, :] - 2.0 * (lab @ SCREEN_LAB.T)
    return d.argmin(1)


# ---------------------------------------------------------------------------------------------
# Reading and fitting the source


def load_source(path):
    """The source as an RGB image in sRGB, upright, composited over black."""
    try:
        im = Image.open(path)
        orientation = im.getexif().get(0x0112, 1)
        if im.format == "JPEG":
            # Let the JPEG decoder scale large photos down; twice the screen's pixels stay.
            w, h = (im.height, im.width) if orientation in (5, 6, 7, 8) else im.size
            cols, rows = fitted_size(w, h)
            if orientation in (5, 6, 7, 8):
                cols, rows = rows, cols
            im.draft("RGB", (2 * cols, 2 * rows))
        im.load()
        if orientation != 1:
            im = ImageOps.exif_transpose(im)
        im = to_srgb(im)
    except ConvertError:
        raise
    except Exception as e:  # Pillow raises many kinds for unreadable files
        raise ConvertError(f"cannot read {path}: {e}") from None
    if im.width < 1 or im.height < 1:
        raise ConvertError(f"{path} has no pixels")
    return im


def to_srgb(im):
    """An RGB image over black in sRGB, whatever the source's mode and colour profile."""
    if im.mode in ("I;16", "I;16B", "I;16L", "I", "F"):
        a = np.asarray(im, dtype=np.float64)
        if a.max(initial=0) > 255:
            a = a / 257.0
        im = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), "L")
    has_alpha = im.mode in ("RGBA", "LA", "PA", "RGBa", "La") or (
        im.mode in ("P", "L", "RGB") and "transparency" in im.info
    )
    icc = im.info.get("icc_profile")
    im = im.convert("RGBA" if has_alpha else "RGB")
    if icc:
        im = _profile_to_srgb(im, icc)
    if has_alpha:
        over = Image.new("RGB", im.size, (0, 0, 0))
        over.paste(im, mask=im.getchannel("A"))
        im = over
    return im


def _profile_to_srgb(im, icc):
    try:
        from PIL import ImageCms

        src = ImageCms.ImageCmsProfile(io.BytesIO(icc))
        dst = ImageCms.createProfile("sRGB")
        return ImageCms.profileToProfile(im, src, dst, outputMode=im.mode)
    except Exception:
        return im  # a broken or unsupported profile: take the numbers as sRGB


def fitted_size(w, h):
    """Columns and rows the picture covers on the screen, keeping its shape at 4:3."""
    # Shown width of the source in pixel widths, per pixel height.
    aspect = (w / h) / PIXEL_ASPECT
    if aspect >= WIDTH / HEIGHT:
        cols, rows = WIDTH, WIDTH / aspect
    else:
        cols, rows = HEIGHT * aspect, HEIGHT
    return max(1, min(WIDTH, round(cols))), max(1, min(HEIGHT, round(rows)))


def fit_to_screen(im):
    """(screen sRGB float array 200x320x3, content box (x0, y0, cols, rows))."""
    cols, rows = fitted_size(im.width, im.height)
    small = im.resize((cols, rows), Image.LANCZOS, reducing_gap=3.0)
    screen = np.zeros((HEIGHT, WIDTH, 3))
    x0, y0 = (WIDTH - cols) // 2, (HEIGHT - rows) // 2
    screen[y0 : y0 + rows, x0 : x0 + cols] = np.asarray(small, dtype=np.float64) / 255.0
    return screen, (x0, y0, cols, rows)


def adjust(lab, box, sat, con):
    """Saturation scales chroma; contrast spreads lightness about the picture's mean."""
    if sat == 1.0 and con == 1.0:
        return lab
    x0, y0, cols, rows = box
    out = lab.copy()
    content = out[y0 : y0 + rows, x0 : x0 + cols]
    mean_l = content[..., 0].mean()
    content[..., 0] = (content[..., 0] - mean_l) * con + mean_l
    content[..., 1:] *= sat
    # Back through linear light so that what leaves the gamut is clipped as the screen would.
    linear = np.clip(linear_from_oklab(content), 0.0, 1.0)
    out[y0 : y0 + rows, x0 : x0 + cols] = oklab_from_linear(linear)
    return out


# ---------------------------------------------------------------------------------------------
# Palettes


def _sqdist(x, c):
    """Squared distances (n, k) between points x (n, 3) and centres c (k, 3)."""
    d = x @ (-2.0 * c.T)
    d += (c * c).sum(1)[None, :]
    d += (x * x).sum(1)[:, None]
    return np.maximum(d, 0.0, out=d)


def kmeans(x, w, k, init, iterations):
    """k centres for points x of weights w, started from init (k, 3); a centre left without
    points moves to the point served worst."""
    c = init.copy()
    for _ in range(iterations):
        d = _sqdist(x, c)
        a = d.argmin(1)
        counts = np.bincount(a, weights=w, minlength=k)
        sums = np.stack([np.bincount(a, weights=w * x[:, j], minlength=k) for j in range(3)], 1)
        used = counts > 0
        c[used] = sums[used] / counts[used, None]
        empty = np.flatnonzero(~used)
        if len(empty):
            far = d[np.arange(len(x)), a].argsort()[::-1][: len(empty)]
            c[empty[: len(far)]] = x[far]
    return c


def seed_centres(x, w, k, rng):
    """k-means++ seeds: each next seed far from those taken."""
    c = np.empty((k, 3))
    c[0] = x[rng.choice(len(x), p=w / w.sum())]
    d = ((x - c[0]) ** 2).sum(1)
    for i in range(1, k):
        total = (w * d).sum()
        j = rng.choice(len(x), p=w * d / total) if total > 1e-12 else rng.integers(len(x))
        c[i] = x[j]
        d = np.minimum(d, ((x - c[i]) ** 2).sum(1))
    return c


def snap(centres):
    """The screen colours (indices) nearest the centres."""
    return nearest_screen_colours(centres)


def colour_cells(linear):
    """Each pixel's cell in a 64-level sRGB grid: pixels of one cell are near enough to count
    as one weighted point, which makes fitting palettes to thousands of pixels cheap."""
    srgb = srgb_from_linear(linear)
    q = np.rint(srgb * 63).astype(np.int32)
    return q[..., 0] << 12 | q[..., 1] << 6 | q[..., 2]


def weighted_points(lab, cells):
    """(mean colour of each cell present, its pixel count, each pixel's cell number)."""
    uniq, inverse, counts = np.unique(cells.ravel(), return_inverse=True, return_counts=True)
    x = lab.reshape(-1, 3)
    sums = np.stack([np.bincount(inverse, weights=x[:, j], minlength=len(uniq)) for j in range(3)])
    return sums.T / counts[:, None], counts.astype(np.float64), inverse


def line_costs(points, inverse, palettes_lab):
    """(200, 16): summed error of each row rendered with each palette, with every pixel taken
    as its cell's mean colour (points), so that each distinct colour is measured once."""
    x = points.astype(np.float32)
    pal = palettes_lab.reshape(-1, 3).astype(np.float32)
    # All 256 colours in one product; |x|^2 is the same for every colour, so it is added
    # after the minimum.
    d = x @ (-2.0 * pal.T)
    d += (pal * pal).sum(1)[None, :]
    best = d.reshape(len(x), len(palettes_lab), COLOURS).min(2)
    best += (x * x).sum(1)[:, None]
    best = np.sqrt(np.maximum(best, 0.0, out=best), out=best)
    return best[inverse].reshape(HEIGHT, WIDTH, -1).sum(1, dtype=np.float64)


def initial_groups(lab):
    """Rows in 16 runs of about equal change, so busy stretches get more palettes."""
    rows = lab.mean(1)
    spread = np.abs(lab - rows[:, None, :]).mean(1)
    desc = np.concatenate([rows, spread], axis=1)
    change = np.r_[0.0, np.sqrt(((desc[1:] - desc[:-1]) ** 2).sum(1))]
    weight = change + spread.sum(1) + 1e-3
    cum = np.cumsum(weight)
    groups = np.minimum((cum - weight / 2) / cum[-1] * PALETTES, PALETTES - 1).astype(int)
    return groups


# The 27 screen colours around one: each channel one level down, the same or one level up.
_STEPS = np.array([(r, g, b) for r in (-1, 0, 1) for g in (-1, 0, 1) for b in (-1, 0, 1)])


def neighbours(index):
    rgb = np.array([index >> 8, (index >> 4) & 15, index & 15]) + _STEPS
    rgb = rgb[np.all((rgb >= 0) & (rgb <= 15), axis=1)]
    return rgb[:, 0] << 8 | rgb[:, 1] << 4 | rgb[:, 2]


def polish(x, w, palette, passes=2):
    """Moves each colour of a palette to the neighbouring screen colour that lowers the
    weighted summed distance of the points x the most, the others held: rounding each colour
    on its own ignores how the 16 share the points."""
    palette = palette.copy()
    d = np.sqrt(_sqdist(x, SCREEN_LAB[palette]))
    for _ in range(passes):
        moved = False
        for i in range(COLOURS):
            others = np.delete(d, i, axis=1).min(1)
            cand = neighbours(palette[i])
            dc = np.sqrt(_sqdist(x, SCREEN_LAB[cand]))
            cost = w @ np.minimum(dc, others[:, None])
            j = int(cost.argmin())
            if cand[j] != palette[i] and cost[j] < w @ np.minimum(d[:, i], others) - 1e-9:
                palette[i] = cand[j]
                d[:, i] = dc[:, j]
                moved = True
        if not moved:
            break
    return palette


def fit_palettes(lab, linear, rounds=5, seed=1):
    """16 palettes of 16 screen colours and each row's palette number."""
    rng = np.random.default_rng(seed)
    cells = colour_cells(linear)
    points, _, inverse = weighted_points(lab, cells)
    groups = initial_groups(lab)
    centres = [None] * PALETTES
    for r in range(rounds):
        for p in range(PALETTES):
            members = np.flatnonzero(groups == p)
            if len(members) == 0:
                continue
            x, w, _ = weighted_points(lab[members], cells[members])
            if centres[p] is None:
                centres[p] = seed_centres(x, w, COLOURS, rng)
            centres[p] = kmeans(x, w, COLOURS, centres[p], 5 if r else 10)
        indices = np.stack(
            [snap(c) if c is not None else np.zeros(COLOURS, dtype=int) for c in centres]
        )
        costs = line_costs(points, inverse, SCREEN_LAB[indices])
        costs[:, [p for p in range(PALETTES) if centres[p] is None]] = np.inf
        groups = costs.argmin(1)
        if r == rounds - 1:
            break
        # A palette no row wants is reseeded on the row that is served worst.
        best = costs[np.arange(HEIGHT), groups]
        for p in range(PALETTES):
            if not np.any(groups == p) and best.max() > 0:
                worst = int(best.argmax())
                groups[worst] = p
                best[worst] = 0.0
                centres[p] = None
    for p in range(PALETTES):
        members = np.flatnonzero(groups == p)
        if len(members):
            x, w, _ = weighted_points(lab[members], cells[members])
            indices[p] = polish(x, w, indices[p])
    groups = line_costs(points, inverse, SCREEN_LAB[indices]).argmin(1)
    return indices, groups


# ---------------------------------------------------------------------------------------------
# Pixels


def map_plain(lab, pal_lab_rows):
    """Each pixel's nearest colour in its row's palette: (200, 320) indices 0..15."""
    # |pixel|^2 is the same for every colour of the row: only the rest decides.
    d = np.matmul(lab, pal_lab_rows.transpose(0, 2, 1) * -2.0)
    d += (pal_lab_rows**2).sum(-1)[:, None, :]
    return d.argmin(2).astype(np.uint8)


def map_dithered(linear, box, pal_lin_rows, pal_lab_rows):
    """Floyd-Steinberg in linear light within each row's palette, inside the picture's box
    only, so that no error leaks into the black letterbox.

    A pixel needs only its left neighbour and the three above it, so all pixels on one line
    x + 2y = t are independent: the picture is swept along those lines, a few hundred
    vectorised steps instead of 64000 single ones.
    """
    x0, y0, cols, rows = box
    inside = np.zeros((HEIGHT, WIDTH), dtype=bool)
    inside[y0 : y0 + rows, x0 : x0 + cols] = True
    err = np.zeros((HEIGHT + 1, WIDTH + 2, 3))
    out = np.zeros((HEIGHT, WIDTH), dtype=np.uint8)
    ys_all = np.arange(HEIGHT)
    for t in range(WIDTH + 2 * (HEIGHT - 1)):
        xs = t - 2 * ys_all
        ok = (xs >= 0) & (xs < WIDTH)
        ys, xs = ys_all[ok], xs[ok]
        ins = inside[ys, xs][:, None]
        carried = np.clip(err[ys, xs + 1], -ERROR_LIMIT, ERROR_LIMIT) * ins
        value = np.clip(linear[ys, xs] + carried, 0.0, 1.0)
        lab = lab_from_linear(value)
        d = ((lab[:, None, :] - pal_lab_rows[ys]) ** 2).sum(-1)
        k = d.argmin(1)
        out[ys, xs] = k
        e = (value - pal_lin_rows[ys, k]) * (ins * ERROR_KEPT)
        err[ys, xs + 2] += e * (7 / 16)
        err[ys + 1, xs] += e * (3 / 16)
        err[ys + 1, xs + 1] += e * (5 / 16)
        err[ys + 1, xs + 2] += e * (1 / 16)
    return out


# ---------------------------------------------------------------------------------------------
# Output


def screen_bytes(pixels, groups, indices):
    packed = (pixels[:, 0::2] << 4) | pixels[:, 1::2]
    words = indices.astype("<u2")  # r << 8 | g << 4 | b, as the screen reads it
    data = packed.astype(np.uint8).tobytes() + groups.astype(np.uint8).tobytes() + words.tobytes()
    assert len(data) == SHR_BYTES
    return data


def preview_image(pixels, groups, indices):
    rgb = (SCREEN_SRGB[indices[groups[:, None], pixels]] * 255 + 0.5).astype(np.uint8)
    return Image.fromarray(rgb, "RGB").resize(PREVIEW_SIZE, Image.BOX)


def write_atomically(path, write):
    """Writes through a temporary file beside path, which replaces path only when complete."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".img2shr-", dir=folder)
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)  # as an ordinary new file, not mkstemp's 0600
        with os.fdopen(fd, "wb") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


def convert(source, sat=1.0, con=1.0, dither=False):
    """(the screen's 32712 bytes, the preview image)."""
    im = load_source(source)
    srgb, box = fit_to_screen(im)
    linear = linear_from_srgb(srgb)
    if sat != 1.0 or con != 1.0:
        linear = np.clip(linear_from_oklab(adjust(oklab_from_linear(linear), box, sat, con)), 0, 1)
    lab = lab_from_linear(linear)
    indices, groups = fit_palettes(lab, linear)
    pal_lab_rows = SCREEN_LAB[indices][groups]
    if dither:
        pixels = map_dithered(linear, box, SCREEN_LINEAR[indices][groups], pal_lab_rows)
    else:
        pixels = map_plain(lab, pal_lab_rows)
    return screen_bytes(pixels, groups, indices), preview_image(pixels, groups, indices)


def factor(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text}") from None
    if not math.isfinite(value) or value < 0 or value > 10:
        raise argparse.ArgumentTypeError(f"out of range 0 to 10: {text}")
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="img2shr.py", description="Convert a picture into a Super Hi-Res screen."
    )
    parser.add_argument("source", help="the picture: any format Pillow reads")
    parser.add_argument("target", help="the 32712-byte screen file to write")
    parser.add_argument("--sat", type=factor, default=1.45, help="saturation factor (1: as is)")
    parser.add_argument("--con", type=factor, default=1.1, help="contrast factor (1: as is)")
    parser.add_argument("--dither", action="store_true", help="error diffusion")
    args = parser.parse_args(argv)
    try:
        data, preview = convert(args.source, args.sat, args.con, args.dither)
    except ConvertError as e:
        print(f"img2shr: {e}", file=sys.stderr)
        return 1
    except MemoryError:
        print(f"img2shr: {args.source} is too large", file=sys.stderr)
        return 1
    preview_path = args.target + "_preview.png"
    try:
        write_atomically(preview_path, lambda f: preview.save(f, "PNG"))
        try:
            write_atomically(args.target, lambda f: f.write(data))
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(preview_path)  # no preview of a picture that is not there
            raise
    except OSError as e:
        print(f"img2shr: cannot write {args.target}: {e.strerror or e}", file=sys.stderr)
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main())
