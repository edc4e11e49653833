// Times a full 200x60 frame of the GUI: drawing a screen of widget-like content (filled
// boxes, framed groups, coloured text runs with wide characters, a caret field) into the
// cell grid and assembling and writing its bytes, which go to a counting sink. Then counts
// the bytes of an unchanged frame and of a frame with one changed cell.
//     gui_frame_bench [frames]
// Prints "name value" lines: milliseconds per frame (best and median), bytes per frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/colors.h"
#include "gui/draw.h"
#include "gui/screen.h"
#include "gui/text_runs.h"

using namespace kel;
using namespace kel::gui;

namespace {

size_t g_bytes = 0;
void count(const char*, size_t n) { g_bytes += n; }

std::vector<u32> text(const char32_t* s) { return std::vector<u32>(s, s + std::char_traits<char32_t>::length(s)); }

// About 120 widgets: a grid of buttons and fields in panels with frames and labels.
void draw_frame(int round) {
    clear_buffer();
    DrawContext c;
    c.clip[2] = 200;
    c.clip[3] = 60;
    const std::vector<u32> label = text(U"Label \x1b[1mbold\x1b[22m and \x1b[38;5;208mcolour\x1b[39m 中文");
    const std::vector<u32> button = text(U" OK ");
    const std::vector<u32> field = text(U"some text in a field");
    for (i32 py = 0; py < 60; py += 15)
        for (i32 px = 0; px < 200; px += 50) {
            c.pen = true;
            c.fill = true;
            c.pen_color = color_palette(u32(16 + (px + py + round) % 200));
            c.fill_color = rgb_to_xterm256(u32(px * 1000 + py * 10 + round));
            draw_box(c, px, py, px + 49, py + 14);
            for (i32 k = 0; k < 6; ++k) {
                i32 clip[4] = {px + 1, py + 1 + 2 * k, px + 49, py + 2 + 2 * k};
                draw_text_run(label, px + 2, py + 1 + 2 * k, clip, TextTemplate{TEXT_SGR, 0, c.fill_color, 0});
                fill_rect(px + 30, py + 1 + 2 * k, 6, 1, color_palette(160));
                i32 bclip[4] = {px + 30, py + 1 + 2 * k, px + 36, py + 2 + 2 * k};
                draw_text_run(button, px + 31, py + 1 + 2 * k, bclip, TextTemplate{ATTR_REVERSE, 0, color_palette(160), 0});
                fill_rect(px + 2, py + 2 + 2 * k, 40, 1, color_palette(231));
                i32 fclip[4] = {px + 2, py + 2 + 2 * k, px + 42, py + 3 + 2 * k};
                draw_text_run(field, px + 2, py + 2 + 2 * k, fclip, TextTemplate{0, 0, color_palette(231), color_palette(16)});
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 500;
    g_terminal_write = count;
    Screen& s = screen();
    s.console_active = true;
    s.console_width = 200;
    s.console_height = 60;
    s.full_screen = true;
    resize_buffer(200, 60);
    std::vector<double> ms;
    size_t full_bytes = 0;
    for (int i = 0; i < frames; ++i) {
        forget_shown_frame();  // every frame written whole: the worst case
        auto t0 = std::chrono::steady_clock::now();
        draw_frame(i);
        g_bytes = 0;
        flush_screen();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        full_bytes = g_bytes;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("full_frame_ms_best %.3f\nfull_frame_ms_median %.3f\nfull_frame_bytes %zu\n", ms.front(),
                ms[ms.size() / 2], full_bytes);
    // The same frame again, drawn and flushed: only what differs is written.
    draw_frame(0);
    flush_screen();
    std::vector<double> diff;
    for (int i = 0; i < frames; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        draw_frame(0);
        g_bytes = 0;
        flush_screen();
        diff.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(diff.begin(), diff.end());
    std::printf("same_frame_ms_median %.3f\nsame_frame_bytes %zu\n", diff[diff.size() / 2], g_bytes);
    draw_frame(0);
    s.cells[size_t(30) * 200 + 100].code = 'Q';
    g_bytes = 0;
    flush_screen();
    std::printf("one_cell_bytes %zu\n", g_bytes);
    return 0;
}
