// The GUI's cell grid: the exact bytes of a flush, the print hooks' bytes, and the palette.
#include <gtest/gtest.h>

#include <string>

#include "gui/colors.h"
#include "gui/screen.h"

namespace {

using namespace kel;
using namespace kel::gui;

// Swaps the terminal writer for a function that appends to one string, so the fixture's tests can
// compare what a flush or a print hook emits byte for byte. Each of them sizes a grid, sets cells,
// caret or mode fields directly in the shared screen state, then reads the captured bytes. A flush
// remembers the frame it showed and the row where it left the cursor, so order matters: a later
// flush writes only differences unless something forces a whole frame. The palette test at the end
// needs none of this.
std::string g_written;
void capture(const char* bytes, size_t n) { g_written.append(bytes, n); }

// A console of 80 x 24 in the GUI's mode, nothing drawn, bytes captured.
class GuiScreen : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_terminal_write;
        g_terminal_write = capture;
        g_written.clear();
        Screen& s = screen();
        s = Screen{};
        // resize_buffer cuts the grid to this console size and gives width 0 when no console is
        // active, so these fields must be set before any call to grid().
        s.console_active = true;
        s.console_width = 80;
        s.console_height = 24;
    }
    void TearDown() override {
        g_terminal_write = saved_;
        // The buffer is freed while the screen state still describes it; only then is the state
        // replaced.
        free_buffer();
        screen() = Screen{};
    }
    static void grid(i32 w, i32 h) {
        resize_buffer(w, h);
        clear_buffer();
    }
    // Clears before the flush, so the result holds that flush alone. The bytes stay in g_written
    // afterwards, which is why tests that call a print hook next clear it themselves.
    static std::string flushed() {
        g_written.clear();
        flush_screen();
        return g_written;
    }
    void (*saved_)(const char*, size_t) = nullptr;
};

TEST_F(GuiScreen, BlankInlineGridWritesSpacesAndOneBackgroundReset) {
    grid(3, 2);
    EXPECT_EQ(flushed(), "\r\x1b[0J   \x1b[49m\r\n   ");
    // The cursor stays on the last row written, row 1 of 2, so the next whole frame has one row to
    // climb.
    EXPECT_EQ(screen().rows_above, 1);
    EXPECT_EQ(screen().needs_redraw, 0);
    EXPECT_TRUE(screen().drawn);
}

TEST_F(GuiScreen, FullScreenStartsHomeAndInlineMovesUpOverTheLastFrame) {
    grid(2, 1);
    screen().full_screen = true;
    EXPECT_EQ(flushed(), "\x1b[H  ");
    screen().full_screen = false;
    // Set by hand to stand for an earlier inline frame whose cursor ended three rows below its
    // top; it becomes the 3 in the cursor-up sequence.
    screen().rows_above = 3;
    EXPECT_EQ(flushed(), "\r\x1b[3A\x1b[0J  ");
}

TEST_F(GuiScreen, CellsWriteTheirColoursAttributesAndCharacters) {
    struct Case {
        const char* name;
        // The initialisers run character, background, foreground, attributes.
        ScreenCell a, b;
        const char* bytes;
    };
    // Foreground goes out before background. Slot 1 as a background is 40 + 1 = 41, while slot 12
    // as a foreground is a bright colour, 90 + (12 - 10) = 92. An empty second cell still prints a
    // space, after whatever resets the first cell made necessary.
    const Case cases[] = {
        {"palette fg then default", {'x', 0, color_palette(9), 0}, {'y', 0, 0, 0}, "\x1b[38;5;9mx\x1b[39my"},
        {"slot 8 resets", {'x', color_slot(8), 0, 0}, {}, "\x1b[0mx\x1b[49m "},
        {"slots 1 and 12", {'x', color_slot(1), color_slot(12), 0}, {}, "\x1b[92m\x1b[41mx\x1b[39m\x1b[49m "},
        {"true colour", {'x', color_true(0x102030), 0, 0}, {}, "\x1b[48;2;16;32;48mx\x1b[49m "},
        {"unknown kind", {'x', 0, 3u << 24, 0}, {}, "\x1b[0mx\x1b[39m "},
        {"masked", {'a', 0, 0, ATTR_MASKED}, {'b', 0, 0, 0}, "*b"},
        {"wide char covers", {0x4E2D, 0, 0, 0}, {'z', 0, 0, ATTR_COVERED}, "\xe4\xb8\xad"},
        {"underline and strike", {'x', 0, 0, ATTR_UNDERLINE | ATTR_STRIKE}, {},
         "\x1b[9m\x1b[4mx\x1b[29m\x1b[24m "},
        {"reverse italic", {'x', 0, 0, ATTR_REVERSE | ATTR_ITALIC}, {}, "\x1b[7m\x1b[3mx\x1b[27m\x1b[23m "},
        // SGR 22 ends bold and dim together: the one that stays is sent again.
        {"bold to dim", {'x', 0, 0, ATTR_BOLD}, {'y', 0, 0, ATTR_DIM}, "\x1b[1mx\x1b[2m\x1b[22m\x1b[2my\x1b[22m"},
        {"bold and dim to bold", {'x', 0, 0, ATTR_BOLD | ATTR_DIM}, {'y', 0, 0, ATTR_BOLD},
         "\x1b[2m\x1b[1mx\x1b[22m\x1b[1my\x1b[22m"},
        {"control char is a space", {7, 0, 0, 0}, {'\n', 0, 0, 0}, "  "},
    };
    for (const Case& c : cases) {
        grid(2, 1);
        screen().full_screen = true;
        // Without this a case could be compared with the frame of the case before it and write
        // only the cells that differ.
        forget_shown_frame();
        screen().cells[0] = c.a;
        screen().cells[1] = c.b;
        EXPECT_EQ(flushed(), std::string("\x1b[H") + c.bytes) << c.name;
    }
}

TEST_F(GuiScreen, CaretPlacementMovesUpAndRight) {
    grid(10, 4);
    screen().caret_shown = true;
    screen().caret_x = 3;
    screen().caret_y = 1;
    std::string out = flushed();
    // Writing ends on row 3, so row 1 is 3 - 1 = 2 up; the carriage return makes the 3 to the
    // right count from column 0. The tail is 1 + 4 + 4 = 9 bytes.
    EXPECT_EQ(out.substr(out.size() - 9), "\r\x1b[2A\x1b[3C");
    EXPECT_EQ(screen().rows_above, 1);
    // A whole frame starts by going up to the top row again.
    forget_shown_frame();
    EXPECT_EQ(flushed().substr(0, 9), "\r\x1b[1A\x1b[0J");
}

TEST_F(GuiScreen, GridIsCutToTheConsoleAndZeroSizeWritesNothing) {
    resize_buffer(500, 500);
    EXPECT_EQ(screen().width, 80);
    EXPECT_EQ(screen().height, 24);
    resize_buffer(0, 3);
    EXPECT_EQ(flushed(), "");
    screen().console_active = false;
    resize_buffer(5, 5);
    EXPECT_EQ(screen().width, 0);
}

TEST_F(GuiScreen, PrintHooksEraseTheInlineWindowAndAskWhereTheCursorIs) {
    grid(4, 3);
    // Flushed only for its effect: it marks the window drawn and leaves the cursor on row 2, which
    // gives the two rows that leave_mode climbs.
    flushed();
    g_written.clear();
    leave_mode();
    EXPECT_EQ(g_written, "\r\x1b[2A\x1b[0J");
    EXPECT_FALSE(screen().drawn);
    g_written.clear();
    enter_mode();
    EXPECT_EQ(g_written, "\x1b[6n");
    EXPECT_EQ(screen().needs_redraw, 1);
    // Nothing drawn since: a second print erases nothing.
    g_written.clear();
    leave_mode();
    EXPECT_EQ(g_written, "");
    // A one-row window is erased too.
    grid(4, 1);
    flushed();
    g_written.clear();
    // With one row there is nothing to climb, so no cursor-up is sent, but zero rows above must
    // not be taken for nothing drawn.
    leave_mode();
    EXPECT_EQ(g_written, "\r\x1b[0J");
}

TEST_F(GuiScreen, EndInlineGoesOnBelowTheLastRow) {
    grid(4, 3);
    screen().caret_shown = true;
    screen().caret_x = 0;
    screen().caret_y = 0;
    flushed();
    g_written.clear();
    end_inline();
    // The caret holds the cursor on row 0 of 3, so it first goes down two rows; otherwise the line
    // break would land inside the window.
    EXPECT_EQ(g_written, "\x1b[2B\r\n");
    screen().caret_shown = false;
    // This flush takes the cursor from the caret back to the last row, so the line break alone is
    // enough below.
    flushed();
    g_written.clear();
    end_inline();
    EXPECT_EQ(g_written, "\r\n");
}

TEST_F(GuiScreen, AFrameLikeTheLastWritesOnlyWhatChanged) {
    grid(20, 5);
    flushed();
    EXPECT_EQ(flushed(), "");  // an idle frame writes nothing
    screen().cells[7] = {'Q', 0, color_palette(196), 0};
    // Cell 7 is row 0, column 7. The cursor rests on row 4, so it climbs 4, moves 7 right, and
    // returns to row 4 after the write.
    EXPECT_EQ(flushed(), "\r\x1b[4A\x1b[7C\x1b[38;5;196mQ\x1b[39m\r\x1b[4B");
    // Two changes on one row close together go as one run, the cell between rewritten.
    screen().cells[2 * 20 + 3] = {'a', 0, 0, 0};
    screen().cells[2 * 20 + 5] = {'b', 0, 0, ATTR_BOLD};
    EXPECT_EQ(flushed(), "\r\x1b[2A\x1b[3Ca \x1b[1mb\x1b[22m\r\x1b[2B");
    // A changed right half rewrites the whole wide character.
    screen().cells[4 * 20 + 0] = {0x4E2D, 0, 0, 0};
    screen().cells[4 * 20 + 1] = {0, 0, 0, ATTR_COVERED};
    flushed();
    screen().cells[4 * 20 + 1].bg = color_slot(2);
    // The new background sits on the covered half, which prints nothing itself, so no colour code
    // appears. Row 4 is where the cursor already rests, so no vertical move is needed either.
    EXPECT_EQ(flushed(), "\r\xe4\xb8\xad");
    // The caret moving alone moves the cursor alone.
    screen().caret_shown = true;
    screen().caret_x = 2;
    screen().caret_y = 1;
    EXPECT_EQ(flushed(), "\r\x1b[3A\x1b[2C");
    EXPECT_EQ(flushed(), "");
    // Switched off, every frame is whole.
    screen().frame_diff = false;
    EXPECT_EQ(flushed().substr(0, 9), "\r\x1b[1A\x1b[0J");
}

TEST(GuiColors, NearestPaletteEntries) {
    struct Case {
        u32 rgba;
        u32 word;
    };
    // Red is the low byte and alpha the top one. Cube entries are 16 + 36r + 6g + b, so full red
    // is 16 + 180 = 196. Greys start at 232 with value 8 and step by 10: 0x80 is 128 = 8 + 12 *
    // 10, entry 244.
    const Case cases[] = {
        {0x0000FF, color_palette(196)},  // 255.0.0
        {0x000000, color_palette(16)},
        {0x808080, color_palette(244)},
        {0xFF030201, 0},                 // alpha 255: the terminal's default
        {0x00FF0000, color_palette(21)}, // 0.0.255
        {0xFFFFFF, color_palette(231)},
        {0x0A0A0A, color_palette(232)},
    };
    for (const Case& c : cases) EXPECT_EQ(rgb_to_xterm256(c.rgba), c.word) << std::hex << c.rgba;
    EXPECT_EQ(rgb_to_cube_level(47), 0);
    // The cube's levels are 0, 95, 135, 175, 215 and 255. 114 is 19 from 95 and 21 from 135; 115
    // is 20 from both, and the tie goes to the higher level.
    EXPECT_EQ(rgb_to_cube_level(114), 1);
    EXPECT_EQ(rgb_to_cube_level(115), 2);
    EXPECT_EQ(rgb_to_cube_level(255), 5);
    EXPECT_EQ(palette_rgb(244), 0x808080u);
}

}  // namespace
