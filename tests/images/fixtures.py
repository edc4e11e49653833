"""Image files for the codec tests, made at test time: with PIL where it writes the variant,
by hand where it does not (interlaced PNG, 4-bit, top-down and run-length BMP)."""
import io
import struct
import zlib

from PIL import Image


def pattern(w, h, alpha=False):
    """RGB(A) pixels that differ in every channel, so swapped channels show."""
    im = Image.new("RGBA" if alpha else "RGB", (w, h))
    for y in range(h):
        for x in range(w):
            r, g, b = (x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * 91 + y * 7 + 13) % 256
            im.putpixel((x, y), (r, g, b, (x * 29 + y * 17) % 256) if alpha else (r, g, b))
    return im


def save(im, fmt, **kw):
    out = io.BytesIO()
    im.save(out, fmt, **kw)
    return out.getvalue()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def interlaced_png(im):
    """RGBA, Adam7 interlaced, every row with filter 0."""
    w, h = im.size
    px = im.load()
    raw = b""
    for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]:
        xs = range(x0, w, dx)
        if not xs:
            continue
        for y in range(y0, h, dy):
            raw += b"\0" + b"".join(bytes(px[x, y]) for x in xs)
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 1)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png_file(w, h, colour, depth, sample, palette=None, trns=None, gamma=None, interlace=False, chunks=()):
    """A PNG of any colour type and bit depth: sample(x, y) gives the pixel's stored values
    (one per channel, or the palette index); gamma is the gAMA value (100000 = 1.0);
    chunks are (kind, data) pairs written before the image data."""
    channels = CHANNELS[colour]

    def row(y, xs):
        if depth == 16:
            return b"".join(struct.pack(">H", v) for x in xs for v in sample(x, y))
        if depth == 8:
            return bytes(v for x in xs for v in sample(x, y))
        bits, acc, n = bytearray(), 0, 0
        for x in xs:
            for v in sample(x, y):
                acc, n = acc << depth | v, n + depth
                if n == 8:
                    bits.append(acc)
                    acc, n = 0, 0
        if n:
            bits.append(acc << (8 - n))
        return bytes(bits)

    raw = b""
    for x0, y0, dx, dy in ADAM7 if interlace else [(0, 0, 1, 1)]:
        xs = range(x0, w, dx)
        if not xs:
            continue
        for y in range(y0, h, dy):
            raw += b"\0" + row(y, xs)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, int(interlace)))
    if gamma is not None:
        out += png_chunk(b"gAMA", struct.pack(">I", gamma))
    for kind, data in chunks:
        out += png_chunk(kind, data)
    if palette is not None:
        out += png_chunk(b"PLTE", bytes(v for rgb in palette for v in rgb))
    if trns is not None:
        out += png_chunk(b"tRNS", trns)
    assert channels
    return out + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")


def png_variants():
    """Every colour type at its bit depths, palettes and colour keys with transparency,
    plain, with a strong gAMA (and the chromaticities and sRGB chunks beside it) and
    interlaced: a decoder that applies gamma or a colour space gives other pixels."""
    w, h = 11, 7

    def level(x, y, c, depth):
        return (x * 7 + y * 13 + c * 5) * 2654435761 % (1 << depth) if depth < 16 else (x * 5923 + y * 40503 + c * 20011) % 65536

    def grey(depth):
        return lambda x, y: (level(x, y, 0, depth),)

    def channels(n, depth):
        return lambda x, y: tuple(level(x, y, c, depth) for c in range(n))

    palette = [((i * 67) % 256, (i * 151) % 256, (i * 29 + 90) % 256) for i in range(256)]
    cases = {}
    for depth in (1, 2, 4, 8, 16):
        cases[f"grey-{depth}"] = dict(colour=0, depth=depth, sample=grey(depth))
    for depth in (8, 16):
        cases[f"grey-alpha-{depth}"] = dict(colour=4, depth=depth, sample=channels(2, depth))
        cases[f"rgb-{depth}"] = dict(colour=2, depth=depth, sample=channels(3, depth))
        cases[f"rgba-{depth}"] = dict(colour=6, depth=depth, sample=channels(4, depth))
    for depth in (1, 2, 4, 8):
        cases[f"palette-{depth}"] = dict(colour=3, depth=depth, sample=grey(depth), palette=palette[: 1 << depth])
    cases["palette-trns"] = dict(colour=3, depth=4, sample=grey(4), palette=palette[:16],
                                 trns=bytes((i * 37) % 256 for i in range(10)))
    cases["grey-trns"] = dict(colour=0, depth=8, sample=grey(8), trns=struct.pack(">H", level(3, 2, 0, 8)))
    cases["rgb-trns"] = dict(colour=2, depth=8, sample=channels(3, 8), trns=struct.pack(">HHH", *channels(3, 8)(4, 1)))
    chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
    out = {}
    for name, kw in cases.items():
        out["png-" + name] = png_file(w, h, **kw)
        out["png-" + name + "-gamma"] = png_file(w, h, gamma=25000, chunks=[(b"cHRM", chrm)], **kw)
        out["png-" + name + "-interlaced-gamma"] = png_file(w, h, gamma=250000, interlace=True,
                                                              chunks=[(b"sRGB", b"\0")], **kw)
    return out


def jpeg_segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def handmade_jpeg(w, h, scans, progressive, data=b"\x7f"):
    """A one-component JPEG whose Huffman tables hold one code each, 0 of one bit (DC
    difference 0, end of block): every block is flat. `scans` are (Ss, Se, Ah, Al); each
    scan's coded data is `data` (one block's codes, padded with ones)."""
    out = b"\xff\xd8" + jpeg_segment(0xDB, b"\0" + b"\1" * 64)
    out += jpeg_segment(0xC2 if progressive else 0xC0, struct.pack(">BHHB", 8, h, w, 1) + b"\x01\x11\x00")
    one_code = bytes([1] + [0] * 15) + b"\0"
    out += jpeg_segment(0xC4, b"\x00" + one_code + b"\x10" + one_code)
    for ss, se, ah, al in scans:
        out += jpeg_segment(0xDA, bytes([1, 1, 0x00, ss, se, ah << 4 | al])) + data
    return out + b"\xff\xd9"


def many_scans(refine):
    """A valid progressive 8x8 JPEG: the DC scan, then a scan for each AC coefficient;
    with `refine` each in two steps of successive approximation (128 scans, else 64)."""
    if not refine:
        return [(0, 0, 0, 0)] + [(k, k, 0, 0) for k in range(1, 64)]
    return [(0, 0, 0, 1), (0, 0, 1, 0)] + [(k, k, 0, 1) for k in range(1, 64)] + [(k, k, 1, 0) for k in range(1, 64)]


def bmp(im, bits, top_down=False, fields=False):
    """A BMP of 1, 4, 8, 24 or 32 bits per pixel; palette images take im's palette."""
    w, h = im.size
    stride = (w * bits + 31) // 32 * 4
    if bits <= 8:
        pal = im.getpalette()[: 3 * (1 << bits)]
        pal += [0] * (3 * (1 << bits) - len(pal))
        palette = b"".join(bytes([pal[i + 2], pal[i + 1], pal[i], 0]) for i in range(0, len(pal), 3))
    else:
        palette = b""
    rows = []
    px = im.load()
    for y in range(h):
        row = bytearray(stride)
        for x in range(w):
            if bits <= 8:
                v = px[x, y]
                bit = x * bits
                row[bit // 8] |= v << (8 - bits - bit % 8)
            elif bits == 24:
                r, g, b = px[x, y][:3]
                row[x * 3 : x * 3 + 3] = bytes([b, g, r])
            else:
                p = px[x, y]
                a = p[3] if fields else 0
                row[x * 4 : x * 4 + 4] = bytes([p[2], p[1], p[0], a])
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()
    data = b"".join(rows)
    if fields:
        header = struct.pack("<IiiHHIIiiII", 108, w, -h if top_down else h, 1, bits, 3, len(data), 2835, 2835, 0, 0)
        header += struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000) + b"BGRs" + b"\0" * 48
    else:
        header = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, bits, 0, len(data), 2835, 2835, 0, 0)
    offset = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + palette + data


def rle_rows(im, bits):
    """Run-length data, rows bottom-up: runs of 3 or more as runs (split at 255), other
    stretches of 3 or more as literals (even lengths for 4 bits), the rest as short runs."""
    w, h = im.size
    px = im.load()
    out = bytearray()
    for y in reversed(range(h)):
        row = [px[x, y] for x in range(w)]
        x = 0
        while x < w:
            n = 1
            while x + n < w and n < 255 and row[x + n] == row[x]:
                n += 1
            if n >= 3:
                out += bytes([n, row[x] * 17 if bits == 4 else row[x]])
                x += n
                continue
            lit = 0  # a literal ends where a run of 3 starts
            while x + lit < w and lit < 254 and not (x + lit + 2 < w and row[x + lit] == row[x + lit + 1] == row[x + lit + 2]):
                lit += 1
            if bits == 4:
                lit -= lit % 2
            if lit >= 3:
                part = row[x : x + lit]
                if bits == 8:
                    data = bytes(part)
                else:
                    data = bytes(part[i] << 4 | part[i + 1] for i in range(0, lit, 2))
                out += bytes([0, lit]) + data + b"\0" * (len(data) % 2)
                x += lit
            else:
                out += bytes([1, row[x] * 17 if bits == 4 else row[x]])
                x += 1
        out += b"\0\0"
    return bytes(out[:-2]) + b"\0\1"


def rle_bmp(im, bits):
    """A run-length BMP (8 or 4 bits) of a palette image."""
    w, h = im.size
    pal = im.getpalette()[: 3 * (1 << bits)]
    pal += [0] * (3 * (1 << bits) - len(pal))
    palette = b"".join(bytes([pal[i + 2], pal[i + 1], pal[i], 0]) for i in range(0, len(pal), 3))
    data = rle_rows(im, bits)
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 1 if bits == 8 else 2, len(data), 2835, 2835, 0, 0)
    offset = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + palette + data


def runs_image(w, h, colours):
    """A palette image with long runs (some past 255), short ones and noise."""
    im = palette_image(w, h, colours)
    for y in range(h):
        for x in range(w):
            if (x // 40 + y) % 3 == 0 or x > 400:
                im.putpixel((x, y), (y * 5 + x // 40) % colours)
    return im


def palette_image(w, h, colours):
    im = Image.new("P", (w, h))
    im.putpalette([c for i in range(colours) for c in ((i * 67) % 256, (i * 151) % 256, (i * 29 + 90) % 256)])
    for y in range(h):
        for x in range(w):
            im.putpixel((x, y), (x + 3 * y) % colours)
    return im


def animated_gif():
    frames = [palette_image(9, 7, 16)]
    second = palette_image(9, 7, 16)
    second.paste(5, (0, 0, 9, 7))
    frames.append(second)
    return save(frames[0], "GIF", save_all=True, append_images=frames[1:], transparency=3, duration=100, loop=0)


def fixtures():
    """name -> file bytes (every one decodes in PIL)."""
    rgb, rgba = pattern(13, 9), pattern(13, 9, alpha=True)
    pal = palette_image(11, 6, 40)
    pal_t = palette_image(11, 6, 40)
    pal_t.info["transparency"] = 7
    return {
        "png-rgb": save(rgb, "PNG"),
        "png-rgba": save(rgba, "PNG"),
        "png-grey": save(rgb.convert("L"), "PNG"),
        "png-grey-alpha": save(rgba.convert("LA"), "PNG"),
        "png-palette": save(pal, "PNG"),
        "png-palette-transparent": save(pal_t, "PNG", transparency=7),
        "png-1bit": save(rgb.convert("1"), "PNG"),
        "png-interlaced": interlaced_png(rgba),
        "jpeg-baseline": save(rgb, "JPEG", quality=90),
        "jpeg-progressive": save(rgb, "JPEG", quality=90, progressive=True),
        "jpeg-grey": save(rgb.convert("L"), "JPEG"),
        "gif-palette": save(pal, "GIF"),
        "gif-animated": animated_gif(),
        "bmp-1": bmp(palette_image(13, 9, 2), 1),
        "bmp-4": bmp(palette_image(13, 9, 16), 4),
        "bmp-4-top-down": bmp(palette_image(13, 9, 16), 4, top_down=True),
        "bmp-8": bmp(pal, 8),
        "bmp-8-top-down": bmp(pal, 8, top_down=True),
        "bmp-rle8": rle_bmp(runs_image(700, 5, 200), 8),
        "bmp-rle4": rle_bmp(runs_image(301, 6, 16), 4),
        "bmp-24": bmp(rgb, 24),
        "bmp-24-top-down": bmp(rgb, 24, top_down=True),
        "bmp-32-fields": bmp(rgba, 32, fields=True),
        "bmp-32-fields-top-down": bmp(rgba, 32, fields=True, top_down=True),
        "bmp-32-padding": bmp(rgba, 32),
        "bmp-pil": save(rgb, "BMP"),
        "tiff-rgb": save(rgb, "TIFF"),
        "tiff-rgba": save(rgba, "TIFF"),
        "tiff-lzw": save(rgb, "TIFF", compression="tiff_lzw"),
        "tiff-grey": save(rgb.convert("L"), "TIFF"),
        "jpeg-64-scans": handmade_jpeg(8, 8, many_scans(False), True),
        **png_variants(),
    }
