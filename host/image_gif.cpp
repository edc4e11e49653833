// GIF through giflib: the first frame is decoded (transparency from its graphics control
// block); writing reduces the colours to a 256-entry palette by our own median cut.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "host/imaging.h"
#include "host/shared_library.h"

namespace kel::host {

namespace {

// giflib, bound on first use (host/shared_library.h).
struct GifApi {
    decltype(&DGifOpen) d_open;
    decltype(&DGifGetRecordType) d_get_record_type;
    decltype(&DGifGetExtension) d_get_extension;
    decltype(&DGifGetExtensionNext) d_get_extension_next;
    decltype(&DGifExtensionToGCB) d_extension_to_gcb;
    decltype(&DGifGetImageDesc) d_get_image_desc;
    decltype(&DGifGetLine) d_get_line;
    decltype(&DGifCloseFile) d_close_file;
    decltype(&GifMakeMapObject) make_map_object;
    decltype(&GifFreeMapObject) free_map_object;
    decltype(&EGifOpen) e_open;
    decltype(&EGifSetGifVersion) e_set_gif_version;
    decltype(&EGifPutScreenDesc) e_put_screen_desc;
    decltype(&EGifGCBToExtension) e_gcb_to_extension;
    decltype(&EGifPutExtension) e_put_extension;
    decltype(&EGifPutImageDesc) e_put_image_desc;
    decltype(&EGifPutLine) e_put_line;
    decltype(&EGifCloseFile) e_close_file;
};
// Shared table of giflib entry points, filled by bind_gif. Its pointers are null until then, so
// decode_gif and encode_gif both bind before they touch it.
GifApi libgif;

// Raises internal/not-here when the library is missing.
void bind_gif() {
    static SharedLibraryOnce once;
    // Each pair gives the exported symbol and the slot that receives its address. A new giflib
    // call needs both a field in GifApi and an entry here; a field without an entry stays null.
    once.bind("libgif.so.7", {{"DGifOpen", &libgif.d_open},
                              {"DGifGetRecordType", &libgif.d_get_record_type},
                              {"DGifGetExtension", &libgif.d_get_extension},
                              {"DGifGetExtensionNext", &libgif.d_get_extension_next},
                              {"DGifExtensionToGCB", &libgif.d_extension_to_gcb},
                              {"DGifGetImageDesc", &libgif.d_get_image_desc},
                              {"DGifGetLine", &libgif.d_get_line},
                              {"DGifCloseFile", &libgif.d_close_file},
                              {"GifMakeMapObject", &libgif.make_map_object},
                              {"GifFreeMapObject", &libgif.free_map_object},
                              {"EGifOpen", &libgif.e_open},
                              {"EGifSetGifVersion", &libgif.e_set_gif_version},
                              {"EGifPutScreenDesc", &libgif.e_put_screen_desc},
                              {"EGifGCBToExtension", &libgif.e_gcb_to_extension},
                              {"EGifPutExtension", &libgif.e_put_extension},
                              {"EGifPutImageDesc", &libgif.e_put_image_desc},
                              {"EGifPutLine", &libgif.e_put_line},
                              {"EGifCloseFile", &libgif.e_close_file}});
}

// Read cursor over the caller's bytes, which it does not own. pos never passes n, so n - pos
// cannot wrap.
struct MemReader {
    const u8* data;
    size_t n, pos;
};

int read_memory(GifFileType* g, GifByteType* buf, int len) {
    auto* r = static_cast<MemReader*>(g->UserData);
    // A negative length counts as 0, and a request past the end is cut to what is left: with n =
    // 10 and pos = 8, asking for 4 gives 2. giflib takes the short count as a read error, so
    // truncated data ends as bad_data.
    size_t k = std::min(size_t(len < 0 ? 0 : len), r->n - r->pos);
    std::memcpy(buf, r->data + r->pos, k);
    r->pos += k;
    return int(k);
}

int write_memory(GifFileType* g, const GifByteType* buf, int len) {
    auto* out = static_cast<std::vector<u8>*>(g->UserData);
    out->insert(out->end(), buf, buf + len);
    return len;
}

// Closes the decoder on every way out of decode_gif, including the many early returns of
// read_first_frame. A failed open leaves g null, and there is nothing to close.
struct GifCloser {
    GifFileType* g;
    ~GifCloser() {
        int err;
        if (g) libgif.d_close_file(g, &err);
    }
};

// Decodes the first image of the stream onto the screen-sized canvas.
Decoded read_first_frame(GifFileType* g, Pixels& out) {
    // The screen size comes straight from the file header, so it is checked before any memory is
    // sized from it.
    Decoded size = check_size(u32(g->SWidth), u32(g->SHeight), out);
    if (size != Decoded::ok) return size;
    // -1 means no transparent colour. If several control blocks precede the image, the last one
    // that decodes wins, and it may set this back to -1.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (libgif.d_get_record_type(g, &type) == GIF_ERROR) return Decoded::bad_data;
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext = nullptr;
            if (libgif.d_get_extension(g, &code, &ext) == GIF_ERROR) return Decoded::bad_data;
            // ext[0] is the length of the data block and the payload follows it. A graphics
            // control block has 4 payload bytes, so a shorter one is ignored rather than read past
            // its end.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (libgif.d_extension_to_gcb(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // The remaining data blocks must be consumed up to the terminator, where giflib sets
            // ext to null. Otherwise the next record type would be read from the middle of this
            // extension.
            while (ext)
                if (libgif.d_get_extension_next(g, &ext) == GIF_ERROR) return Decoded::bad_data;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return Decoded::bad_data;  // the stream ended without an image
        if (libgif.d_get_image_desc(g) == GIF_ERROR) return Decoded::bad_data;
        break;
    }
    const GifImageDesc& d = g->Image;
    // The frame's own colour table takes precedence over the one shared by the whole stream.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0) return Decoded::bad_data;
    u32 w = u32(g->SWidth), h = u32(g->SHeight);
    // Left transparent where the frame does not cover the screen; calloc leaves the pages
    // untouched until written.
    PixelMemory px(static_cast<u32*>(std::calloc(size_t(w) * h, 4)));
    if (!px) return Decoded::too_large;
    // All 256 entries are filled, so any pixel byte is a valid index without a check. Indices
    // beyond the file's table come out as opaque black.
    u32 palette[256];
    for (int i = 0; i < 256; ++i) {
        if (i < map->ColorCount) {
            const GifColorType& c = map->Colors[i];
            palette[i] = 0xFF000000u | u32(c.Red) << 16 | u32(c.Green) << 8 | c.Blue;
        } else {
            palette[i] = 0xFF000000u;
        }
    }
    // Only the alpha is cleared, the colour bits stay: 0xFFFF0000 becomes 0x00FF0000. The range
    // test also keeps the -1 case out of the array.
    if (transparent >= 0 && transparent < 256) palette[transparent] &= 0x00FFFFFF;
    std::vector<GifPixelType> line(size_t(d.Width));
    // Reads the next row of the stream and places it at the given frame row. The compressed rows
    // come strictly in sequence, so a row outside the canvas is still read, then dropped as a
    // success. The 64-bit sums keep offset plus position from overflowing.
    auto put_row = [&](int row) -> bool {
        if (libgif.d_get_line(g, line.data(), d.Width) == GIF_ERROR) return false;
        i64 y = i64(d.Top) + row;
        if (y < 0 || y >= i64(h)) return true;
        u32* dst = px.get() + size_t(y) * w;
        for (int x = 0; x < d.Width; ++x) {
            i64 cx = i64(d.Left) + x;
            if (cx >= 0 && cx < i64(w)) dst[cx] = palette[line[size_t(x)]];
        }
        return true;
    };
    if (d.Interlace) {
        // Interlaced rows are stored in four passes. For a height of 10 they arrive as 0, 8, then
        // 4, then 2, 6, then 1, 3, 5, 7, 9.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = start[pass]; row < d.Height; row += step[pass])
                if (!put_row(row)) return Decoded::bad_data;
    } else {
        for (int row = 0; row < d.Height; ++row)
            if (!put_row(row)) return Decoded::bad_data;
    }
    // Reached only when every row has decoded; a failure above frees the partial canvas instead of
    // handing it over.
    out.width = w;
    out.height = h;
    out.data = std::move(px);
    return Decoded::ok;
}

// ---- palette ---------------------------------------------------------------------------------

struct Box {
    u32 lo[3], hi[3];  // 5-bit channel ranges, inclusive
    // Occupied histogram bins inside the box. Each occupied bin belongs to exactly one box, which
    // is what lets median_cut give it a single palette index.
    std::vector<u32> bins;
};

// Median cut over a 15-bit colour histogram; `index_of` maps each bin to its palette entry.
void median_cut(const std::vector<u32>& hist, u32 max_colours, std::vector<u32>& palette, std::vector<u8>& index_of) {
    // At least one bin must be occupied, since the averages below divide by a box's pixel count.
    // encode_gif comes here only with more opaque colours than the palette has room for.
    std::vector<Box> boxes(1);
    for (u32 b = 0; b < 32768; ++b)
        if (hist[b]) boxes[0].bins.push_back(b);
    // A bin packs red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, so c = 0, 1, 2 selects
    // them in that order. 0xFF8000 falls in bin 31 << 10 | 16 << 5 = 32256.
    auto channel = [](u32 bin, int c) { return (bin >> (10 - 5 * c)) & 31; };
    auto fit = [&](Box& box) {
        // The range starts inverted so that the first bin sets both ends.
        for (int c = 0; c < 3; ++c) box.lo[c] = 31, box.hi[c] = 0;
        for (u32 bin : box.bins)
            for (int c = 0; c < 3; ++c) {
                box.lo[c] = std::min(box.lo[c], channel(bin, c));
                box.hi[c] = std::max(box.hi[c], channel(bin, c));
            }
    };
    fit(boxes[0]);
    while (boxes.size() < max_colours) {
        // Split the box with the widest channel range that holds more than one bin.
        size_t pick = boxes.size();
        u32 widest = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].bins.size() < 2) continue;
            for (int c = 0; c < 3; ++c)
                if (boxes[i].hi[c] - boxes[i].lo[c] + 1 > widest) widest = boxes[i].hi[c] - boxes[i].lo[c] + 1, pick = i;
        }
        // Every box is down to one bin, so the palette ends up smaller than max_colours.
        if (pick == boxes.size()) break;
        Box& box = boxes[pick];
        int c = 0;
        for (int k = 1; k < 3; ++k)
            if (box.hi[k] - box.lo[k] > box.hi[c] - box.lo[c]) c = k;
        std::sort(box.bins.begin(), box.bins.end(), [&](u32 a, u32 b) { return channel(a, c) < channel(b, c); });
        u64 total = 0, half = 0;
        for (u32 bin : box.bins) total += hist[bin];
        // cut is the last bin the first half keeps, near the point where half the pixels are
        // passed. Weights 10, 1, 1, 1 stop at cut 0 and split 1 to 3; weights 1, 1, 1, 10 stop at
        // cut 2 and split 3 to 1.
        size_t cut = 0;
        // Both halves keep at least one bin, however the weight lies.
        while (cut + 2 < box.bins.size() && (half += hist[box.bins[cut]]) * 2 < total) ++cut;
        Box other;
        other.bins.assign(box.bins.begin() + long(cut) + 1, box.bins.end());
        box.bins.resize(cut + 1);
        fit(box);
        fit(other);
        // push_back may move the boxes, so the reference box must not be used after this.
        boxes.push_back(std::move(other));
    }
    palette.clear();
    for (size_t i = 0; i < boxes.size(); ++i) {
        u64 sum[3] = {0, 0, 0}, count = 0;
        for (u32 bin : boxes[i].bins) {
            // Each bin counts as the middle of its 8 values, weighted by its pixels: channel value
            // 31 covers 248 to 255 and enters as 252.
            for (int c = 0; c < 3; ++c) sum[c] += u64(channel(bin, c) * 8 + 4) * hist[bin];
            count += hist[bin];
            index_of[bin] = u8(i);
        }
        palette.push_back(u32(sum[0] / count) << 16 | u32(sum[1] / count) << 8 | u32(sum[2] / count));
    }
}

}  // namespace

Decoded decode_gif(const u8* data, size_t n, Pixels& out) {
    bind_gif();
    // Declared before the closer, so it outlives the decoder that holds a pointer to it.
    MemReader reader{data, n, 0};
    int err = 0;
    GifCloser gif{libgif.d_open(&reader, read_memory, &err)};
    if (!gif.g) return Decoded::bad_data;
    return read_first_frame(gif.g, out);
}

bool encode_gif(const u32* px, u32 w, u32 h, std::vector<u8>& out) {
    bind_gif();
    u64 count = u64(w) * h;
    bool transparent = false;
    // Maps each opaque colour to its palette index, numbered in order of first appearance.
    std::unordered_map<u32, u32> exact;
    bool exact_ok = true;
    for (u64 i = 0; i < count; ++i) {
        // A GIF pixel is either opaque or fully transparent, so alpha is split at 128 here, in the
        // histogram and in the row loop. The three tests must agree, or a pixel would look up a
        // colour that was never recorded.
        if ((px[i] >> 24) < 128) {
            transparent = true;
            continue;
        }
        // Collecting stops at the 257th distinct colour, but the scan goes on because transparency
        // may still turn up.
        if (exact_ok && exact.emplace(px[i] & 0xFFFFFF, u32(exact.size())).second && exact.size() > 256) exact_ok = false;
    }
    // Transparency takes one of the 256 entries. An image with exactly 256 opaque colours and a
    // transparent pixel therefore goes through the median cut.
    u32 room = transparent ? 255 : 256;
    std::vector<u32> palette;
    std::vector<u8> bin_index;
    if (exact_ok && exact.size() <= room) {
        palette.resize(exact.size());
        for (auto& [rgb, i] : exact) palette[i] = rgb;
    } else {
        std::vector<u32> hist(32768);
        for (u64 i = 0; i < count; ++i) {
            u32 p = px[i];
            if ((p >> 24) >= 128) ++hist[((p >> 19) & 31) << 10 | ((p >> 11) & 31) << 5 | ((p >> 3) & 31)];
        }
        // A non-empty bin_index also tells the row loop below to look pixels up by bin instead of
        // by exact colour.
        bin_index.assign(32768, 0);
        median_cut(hist, room, palette, bin_index);
        exact.clear();
    }
    u32 transparent_index = u32(palette.size());
    u32 entries = transparent_index + (transparent ? 1 : 0);
    // The colour table size must be a power of two, at least 2: 5 entries need 3 bits, a table of
    // 8. Unused slots stay zero.
    int bits = 1;
    while ((1u << bits) < entries) ++bits;
    std::vector<GifColorType> colours(size_t(1) << bits);
    for (size_t i = 0; i < palette.size(); ++i)
        colours[i] = {GifByteType(palette[i] >> 16), GifByteType(palette[i] >> 8), GifByteType(palette[i])};
    ColorMapObject* map = libgif.make_map_object(1 << bits, colours.data());
    if (!map) return false;
    int err = 0;
    GifFileType* g = libgif.e_open(&out, write_memory, &err);
    if (!g) {
        libgif.free_map_object(map);
        return false;
    }
    bool ok = true;
    // The graphics control extension belongs to GIF89a, so that version is chosen before the
    // header is written.
    libgif.e_set_gif_version(g, true);
    ok = libgif.e_put_screen_desc(g, int(w), int(h), bits, 0, map) == GIF_OK;
    // The control block applies to the image that follows it, so it must go out before the image
    // descriptor.
    if (ok && transparent) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, int(transparent_index)};
        GifByteType ext[4];
        libgif.e_gcb_to_extension(&gcb, ext);
        ok = libgif.e_put_extension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    // A null map makes the frame use the global colour table written with the screen descriptor.
    ok = ok && libgif.e_put_image_desc(g, 0, 0, int(w), int(h), false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(w);
    for (u32 y = 0; ok && y < h; ++y) {
        const u32* src = px + size_t(y) * w;
        for (u32 x = 0; x < w; ++x) {
            // The bin formula must match the one that built the histogram. On the exact path the
            // lookup cannot miss, as the first scan recorded every opaque colour.
            u32 p = src[x];
            if ((p >> 24) < 128)
                row[x] = GifPixelType(transparent_index);
            else if (!bin_index.empty())
                row[x] = bin_index[((p >> 19) & 31) << 10 | ((p >> 11) & 31) << 5 | ((p >> 3) & 31)];
            else
                row[x] = GifPixelType(exact.find(p & 0xFFFFFF)->second);
        }
        ok = libgif.e_put_line(g, row.data(), int(w)) == GIF_OK;
    }
    // Closing writes the end of the stream, so its failure fails the encode. It runs after earlier
    // errors too, because it also releases g.
    if (libgif.e_close_file(g, &err) == GIF_ERROR) ok = false;
    libgif.free_map_object(map);
    if (!ok) out.clear();
    return ok;
}

}  // namespace kel::host
