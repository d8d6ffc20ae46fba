// Text rendering: cell counts and advances, middle dots, sub- and superscripts,
// quarter turns, outline boxes, the string cache and damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/options.h"
#include "display/font_cache.h"
#include "display/gfx.h"
#include "display/keyboard.h"
#include "platform/dos/dos_file.h"
#include "platform/pc98/pc98.h"
#include "tests/support/fixture_writer.h"
#include "viewer/drawing_format.h"
#include "viewer/render_lines.h"
#include "viewer/render_texts.h"
#include "viewer/view_state.h"

namespace {

typedef std::set<std::pair<int, int>> Dots;

constexpr uint32_t STRING_BASE = 0x5A010;   // 5A00:0010, the fixture's default

void clear_screen() { std::memset(g_pc98.gvram, 0, sizeof g_pc98.gvram); }

Dots screen_dots() {
    Dots d;
    int page = gfx_active_page();
    for (int y = 0; y < GFX_HEIGHT; ++y)
        for (int x = 0; x < GFX_WIDTH; ++x) {
            int at = y * GFX_ROW_BYTES + x / 8;
            uint8_t bit = uint8_t(0x80 >> (x & 7));
            for (int plane = 0; plane < 4; ++plane)
                if (g_pc98.gvram[page][plane][at] & bit) {
                    d.insert({x, y});
                    break;
                }
        }
    return d;
}

Dots draw(const std::string& s, int sx1, int sy1, int sx2, int sy2, int w = 16, int h = 16,
          int turned = 0) {
    clear_screen();
    draw_text_string(sx1, sy1, sx2, sy2, s.c_str(), w, h, turned);
    return screen_dots();
}

Dots shifted(const Dots& d, int dx, int dy) {
    Dots out;
    for (auto& p : d) out.insert({p.first + dx, p.second + dy});
    return out;
}

Dots unite(std::initializer_list<Dots> parts) {
    Dots out;
    for (auto& p : parts) out.insert(p.begin(), p.end());
    return out;
}

// Equal dot sets, or the dots that differ (at most a few of each side).
::testing::AssertionResult same_dots(const Dots& got, const Dots& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::string extra, missing;
    int ne = 0, nm = 0;
    for (auto& p : got)
        if (!want.count(p) && ne++ < 8) extra += " (" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
    for (auto& p : want)
        if (!got.count(p) && nm++ < 8) missing += " (" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
    return ::testing::AssertionFailure() << ne << " extra dots:" << extra << "; " << nm << " missing:" << missing;
}

// One character alone, its pen at (100, 200): where a string puts its first character.
Dots alone(const std::string& c) { return draw(c, 100, 200, 101, 200); }

class TextRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        no_ems = 1;   // glyphs straight from the font, no cache file
        font_cache_open();
    }
    void SetUp() override {
        pc98_reset();
        gfx_set_video_mode(GFX_MODE_640X400, GFX_KEEP_ROWS);
        gfx_set_active_page(0);
        gfx_set_viewport(0, 0, 639, 399);
        gfx_set_write_mode(GFX_WM_PSET);
        gfx_set_color(7);
        clear_screen();
    }
};

TEST_F(TextRender, GlyphsOfTheFontAreThere) {
    // Every later comparison is only meaningful with real patterns.
    EXPECT_FALSE(alone("A").empty());
    EXPECT_FALSE(alone("\x88\x9F").empty());
    EXPECT_FALSE(alone("\x81\x45").empty());
}

struct AdvanceCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, int>> expected;   // character and its pen x
};

TEST_F(TextRender, CellsAndAdvancesAlongSixtyPixels) {
    const AdvanceCase cases[] = {
        {"three letters", "ABC", {{"A", 100}, {"B", 120}, {"C", 140}}},
        {"two double-byte", "\x88\x9F\x88\xA0", {{"\x88\x9F", 100}, {"\x88\xA0", 130}}},
        {"trailing middle dots", "AB\x81\x45\x81\x45", {{"A", 100}, {"B", 130}}},
        {"single-byte then double-byte", "A\x88\x9F", {{"A", 100}, {"\x88\x9F", 120}}},
        {"middle dot inside", "\x81\x45" "A", {{"\x81\x45", 100}, {"A", 140}}},
    };
    for (const AdvanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Dots expected;
        for (auto& e : c.expected) {
            Dots one = alone(e.first);
            ASSERT_FALSE(one.empty());
            Dots s = shifted(one, e.second - 100, 0);
            expected.insert(s.begin(), s.end());
        }
        EXPECT_TRUE(same_dots(draw(c.text, 100, 200, 160, 200), expected));
    }
}

TEST_F(TextRender, LoneMiddleDotIsDrawn) {
    Dots dot = draw("\x81\x45", 100, 200, 160, 200);
    EXPECT_FALSE(dot.empty());
    EXPECT_TRUE(same_dots(dot, alone("\x81\x45")));
}

TEST_F(TextRender, EmptyStringDrawsNothing) { EXPECT_TRUE(draw("", 100, 200, 160, 200).empty()); }

// The dots of a subscript (raise 0) or superscript of a single-byte character
// at pen (px, py), for the upright layout of 16 x 16 pixels.
Dots script_dots(uint16_t code, int px, int py, bool super) {
    const uint8_t* g = kanji_glyph(code);
    Dots d;
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 16; ++k) {
            unsigned bits = unsigned(g[2 * r]) << 8 | g[2 * r + 1];
            if (!(bits & (0x8000u >> k))) continue;
            int row_y = -(15 - r);
            int y = py + (row_y >> 1) + (super ? -7 : 0);
            d.insert({px + k * 16 / 24, y});
        }
    return d;
}

TEST_F(TextRender, SubscriptAndSuperscriptTakeHalfACell) {
    // H ^ d 2 O: three cells of 20 pixels; the 2 at half height in its cell.
    Dots sub = unite({alone("H"), script_dots(0x8251, 120, 200, false), shifted(alone("O"), 40, 0)});
    EXPECT_TRUE(same_dots(draw("H^d2O", 100, 200, 160, 200), sub));
    Dots super = unite({alone("H"), script_dots(0x8251, 120, 200, true), shifted(alone("O"), 40, 0)});
    EXPECT_TRUE(same_dots(draw("H^u2O", 100, 200, 160, 200), super));
    // A caret not followed by d or u is an ordinary character.
    Dots plain = unite({alone("H"), shifted(alone("^"), 15, 0), shifted(alone("x"), 30, 0),
                        shifted(alone("2"), 45, 0)});
    EXPECT_TRUE(same_dots(draw("H^x2", 100, 200, 160, 200), plain));
}

TEST_F(TextRender, VerticalBaseLinesTurnTheGlyphsAQuarter) {
    for (const char* s : {"F", "\x88\x9F"}) {
        SCOPED_TRACE(s);
        Dots upright = draw(s, 300, 200, 301, 200);
        ASSERT_FALSE(upright.empty());
        Dots down, up;   // (X, Y) offsets from the pen: down (-Y, X), up (Y, -X)
        for (auto& p : upright) {
            int x = p.first - 300, y = p.second - 200;
            down.insert({300 - y, 200 + x});
            up.insert({300 + y, 200 - x});
        }
        EXPECT_TRUE(same_dots(draw(s, 300, 200, 300, 260), down));   // direction 3
        EXPECT_TRUE(same_dots(draw(s, 300, 200, 300, 140), up));     // direction 4
    }
}

TEST_F(TextRender, LeftwardBaseLineAndTurnedFlag) {
    Dots upright = draw("\x88\x9F", 300, 200, 301, 200);
    Dots left, turned;
    for (auto& p : upright) {
        int x = p.first - 300, y = p.second - 200;
        left.insert({300 - x, 200 - y});
        // Turned: columns run down the screen, row 15 of the pattern on the pen.
        turned.insert({300 + y + 15, 200 + x});
    }
    EXPECT_TRUE(same_dots(draw("\x88\x9F", 300, 200, 240, 200), left));   // direction 2
    EXPECT_TRUE(same_dots(draw("\x88\x9F", 300, 200, 360, 200, 16, 16, 1), turned));
    // The tables built for the turned text are not reused for upright text.
    EXPECT_TRUE(same_dots(draw("\x88\x9F", 300, 200, 360, 200), upright));
    // Oblique text is rebuilt each time and stays the same when repeated.
    Dots oblique = draw("\x88\x9F", 100, 100, 200, 180);
    EXPECT_FALSE(oblique.empty());
    draw("A", 100, 100, 160, 100);
    EXPECT_TRUE(same_dots(draw("\x88\x9F", 100, 100, 200, 180), oblique));
}

TEST_F(TextRender, DamagedArgumentsNeverFault) {
    // Huge sizes and far points: no overflow, nothing outside the screen written.
    draw("ABC\x88\x9F", 0, 0, 600, 399, 32767, 32767, 0);
    draw("ABC\x88\x9F", -32768, 32767, 32767, -32768, 100000, -100000, 1);
    draw("ABC", 2147483647, 0, -2147483647, 5, 16, 16, 0);
    draw("\x88", 100, 200, 160, 200);           // lead byte at the end
    draw("^d", 100, 200, 160, 200);             // caret pair without a third byte
    draw("^d\x88\x9F", 100, 200, 160, 200);     // caret pair before a lead byte
    SUCCEED();
}

// Drawings through draw_texts: a fixture file opened through the file services.
class TextSection : public TextRender {
protected:
    std::string dir;
    void SetUp() override {
        TextRender::SetUp();
        char tmpl[] = "/tmp/zeptxtXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("ZEP_DRIVES", ("C=" + dir).c_str(), 1);
        dos_init();
        view = ViewState{};
        view.view_scale = 1.0f;
        view.unit_scale = true;
        // Drawing point (0, 0) at the bottom-left pixel (0, 399) of a 640 x 399 area.
        view.area_width = 640;
        view.area_height = 399;
        view.view_x_min = 0;
        view.view_y_min = 0;
        view.origin_x = 0;
        view.origin_y = 399;
        view.cull_x_min = -32;
        view.cull_y_min = -32;
        view.cull_x_max = 672;
        view.cull_y_max = 432;
        for (auto& v : layer_visible) v = 1;
        for (int t = 1; t <= 10; ++t) {
            text_colour[t] = 7;
            text_width_px[t] = 16;
            text_height_px[t] = 16;
        }
    }
    void TearDown() override {
        if (drawing_file >= 0) dos_close(drawing_file);
        drawing_file = -1;
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Writes the drawing, sets the header as the preview would, draws the texts.
    int run(const FixtureDrawing& d, uint32_t area_size) {
        std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
        EXPECT_TRUE(fixture_write(dir + "/T.JWC", bytes));
        drawing_file = dos_open("C:\\T.JWC", DOS_O_RDONLY);
        EXPECT_GE(drawing_file, 0);
        drawing_header = DrawingHeader{};
        drawing_header.kind = 1;
        drawing_header.text_count = uint32_t(d.texts.size());
        drawing_header.string_base = STRING_BASE;
        drawing_header.string_area_size = area_size;
        drawing_header.data_offset = HEADER_SIZE;
        clear_screen();
        int r = draw_texts();
        EXPECT_EQ(drawing_header.data_offset, HEADER_SIZE + d.texts.size() * 24 + area_size);
        return r;
    }
};

FixText text_at(float x1, float y1, float x2, float y2, const std::string& s, uint8_t type = 1) {
    FixText t;
    t.x1 = x1;
    t.y1 = y1;
    t.x2 = x2;
    t.y2 = y2;
    t.text = s;
    t.text_type = type;
    return t;
}

// A text addressing position p of a given string area.
FixText text_to(float x1, float y1, float x2, float y2, uint32_t p) {
    FixText t = text_at(x1, y1, x2, y2, "");
    t.raw_address = true;
    uint32_t linear = STRING_BASE + p;
    t.text_segment = uint16_t(linear >> 4);
    t.text_offset = uint16_t(linear & 15);
    return t;
}

TEST_F(TextSection, RecordsDrawLikeTheirStrings) {
    FixtureDrawing d;
    d.texts.push_back(text_at(100, 199, 160, 199, "ABC"));
    d.texts.push_back(text_at(100, 99, 160, 99, "\x88\x9F\x88\xA0"));
    uint32_t area = 4 + 5;
    EXPECT_EQ(run(d, area), 0);
    Dots got = screen_dots();
    EXPECT_TRUE(same_dots(got, unite({draw("ABC", 100, 200, 160, 200), draw("\x88\x9F\x88\xA0", 100, 300, 160, 300)})));
}

TEST_F(TextSection, SmallTextIsAnOutlineBoxFromFiveOnwardGlyphs) {
    FixtureDrawing d;
    d.texts.push_back(text_at(100, 199, 160, 199, "ABC", 1));
    text_width_px[1] = 4;
    text_height_px[1] = 4;
    EXPECT_EQ(run(d, 4), 0);
    Dots box = screen_dots();
    Dots expected;
    for (int x = 100; x <= 160; ++x) expected.insert({x, 200}), expected.insert({x, 196});
    for (int y = 196; y <= 200; ++y) expected.insert({100, y}), expected.insert({160, y});
    EXPECT_TRUE(same_dots(box, expected));

    if (drawing_file >= 0) dos_close(drawing_file);
    text_height_px[1] = 5;
    EXPECT_EQ(run(d, 4), 0);
    Dots glyphs = screen_dots();
    EXPECT_TRUE(same_dots(glyphs, draw("ABC", 100, 200, 160, 200, 4, 5)));
    EXPECT_NE(glyphs, box);
}

TEST_F(TextSection, ZoomedInFarFromTheOriginTextsLandWhereTheMappingPutsThem) {
    // At S = 160 around x = 300 the origin lies some 48000 pixels to the left,
    // beyond 16 bits; the box must still start at trunc(x * S) + the origin.
    view.unit_scale = false;
    view.view_scale = 160.0f;
    view.view_x_min = 300.0f;
    view.view_y_min = 100.0f;
    view.cull_x_min = 299.0f;
    view.cull_x_max = 304.0f;
    view.cull_y_min = 99.0f;
    view.cull_y_max = 103.0f;
    FixtureDrawing d;
    d.texts.push_back(text_at(300.5f, 101.0f, 301.0f, 101.0f, "AB", 1));
    text_width_px[1] = 4;
    text_height_px[1] = 4;
    EXPECT_EQ(run(d, 3), 0);
    int sx1 = int(300.5f * 160.0f) - 48000, sx2 = int(301.0f * 160.0f) - 48000;   // 80, 160
    int sy = 16000 + 399 - int(101.0f * 160.0f);                                   // 239
    Dots expected;
    for (int x = sx1; x <= sx2; ++x) expected.insert({x, sy}), expected.insert({x, sy - 4});
    for (int y = sy - 4; y <= sy; ++y) expected.insert({sx1, y}), expected.insert({sx2, y});
    EXPECT_TRUE(same_dots(screen_dots(), expected));
}

TEST_F(TextSection, StringCacheAcrossBlockBoundaries) {
    // Strings at the end of block 0 (running over the boundary), in block 1
    // after it, back in block 0, and one that starts near the end of block 1
    // and is cut where the window of 8448 bytes ends (at 16640).
    std::vector<uint8_t> area(16384 + 512, 'Z');
    auto put = [&](uint32_t p, const std::string& s) { std::memcpy(&area[p], s.c_str(), s.size() + 1); };
    put(8189, "ABC");         // 8189..8192: crosses into block 1, read from block 0's window
    put(8192 + 300, "XY");    // block 1
    put(10, "Q");             // block 0 again
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += char('A' + i % 26);
    put(16380, long_text);
    FixtureDrawing d;
    d.string_area_given = true;
    d.string_area = area;
    d.texts.push_back(text_to(100, 399 - 50, 160, 399 - 50, 8189));
    d.texts.push_back(text_to(100, 399 - 100, 160, 399 - 100, 8192 + 300));
    d.texts.push_back(text_to(100, 399 - 150, 160, 399 - 150, 10));
    d.texts.push_back(text_to(0, 399 - 250, 5200, 399 - 250, 16380));
    EXPECT_EQ(run(d, uint32_t(area.size())), 0);
    Dots got = screen_dots();
    EXPECT_TRUE(same_dots(got, unite({draw("ABC", 100, 50, 160, 50), draw("XY", 100, 100, 160, 100),
                                      draw("Q", 100, 150, 160, 150),
                                      draw(long_text.substr(0, 16640 - 16380), 0, 250, 5200, 250)})));
}

TEST_F(TextSection, RecordsOutsideTheRulesAreSkipped) {
    std::vector<uint8_t> area = {'A', 0};
    FixtureDrawing d;
    d.string_area_given = true;
    d.string_area = area;
    FixText below = text_to(100, 300, 160, 300, 0);
    below.text_offset = 0;   // 5A00:0000, 16 bytes below the string base
    below.text_segment = uint16_t((STRING_BASE - 16) >> 4);
    d.texts.push_back(below);
    d.texts.push_back(text_to(100, 300, 160, 300, 2));                    // past the area
    FixText nan_text = text_to(NAN, 300, 160, 300, 0);
    d.texts.push_back(nan_text);
    d.texts.push_back(text_to(100, 300, 6e8f, 300, 0));                   // out of range
    FixText bad_type = text_to(100, 300, 160, 300, 0);
    bad_type.text_type = 11;
    d.texts.push_back(bad_type);
    FixText hidden = text_to(100, 300, 160, 300, 0);
    hidden.layer = 5;
    layer_visible[5] = 0;
    d.texts.push_back(hidden);
    d.texts.push_back(text_to(-100, 300, -50, 300, 0));                   // left of the view
    EXPECT_EQ(run(d, uint32_t(area.size())), 0);
    EXPECT_TRUE(screen_dots().empty());
}

TEST_F(TextSection, HugeSizesAndShortFilesAreHarmless) {
    FixtureDrawing d;
    d.texts.push_back(text_at(100, 199, 160, 199, "A\x88\x9F"));
    d.texts.push_back(text_at(-1e6f, 100, 1e6f, 120, "A\x88\x9F"));
    text_width_px[1] = 0x7FFFFFFF;
    text_height_px[1] = int32_t(0x80000000u);
    EXPECT_EQ(run(d, 6), 0);
    // A file that ends inside the records: what is there is drawn, then the end.
    if (drawing_file >= 0) dos_close(drawing_file);
    text_width_px[1] = text_height_px[1] = 16;
    FixtureDrawing cut;
    for (int i = 0; i < 600; ++i) cut.texts.push_back(text_at(100, 199, 160, 199, "A"));
    cut.truncate_to = HEADER_SIZE + 24 * 10;
    EXPECT_EQ(run(cut, 1200), 0);
    // The strings lie past the end: nothing of the earlier drawing's strings shows.
    EXPECT_TRUE(screen_dots().empty());
}

TEST_F(TextSection, WaitingInputStopsBeforeTheSecondRecord) {
    FixtureDrawing d;
    d.texts.push_back(text_at(100, 199, 160, 199, "A"));
    d.texts.push_back(text_at(100, 99, 160, 99, "B"));
    ASSERT_TRUE(pc98_key_push(0x3DFF & 0xFF00));
    EXPECT_EQ(run(d, 4), 1);
    Dots got = screen_dots();
    EXPECT_TRUE(same_dots(got, draw("A", 100, 200, 160, 200)));
}

int g_input_tests = 0;
int count_input_test() {
    ++g_input_tests;
    return 0;
}

TEST_F(TextSection, InputIsTestedBeforeChunkPositionsEightKPlusOne) {
    // Through the renderers' input test, before the records at chunk
    // positions 1, 9, ..., 505 of each chunk of 512.
    struct Case { int records, tests; };
    const Case cases[] = {{1, 0}, {2, 1}, {9, 1}, {10, 2}, {513, 64}, {514, 65}, {1025, 128}, {1026, 129}};
    renderer_input_test = count_input_test;
    for (const Case& c : cases) {
        FixtureDrawing d;
        for (int i = 0; i < c.records; ++i) {
            FixText t = text_at(100, 199, 160, 199, "A");
            t.layer = 5;
            d.texts.push_back(t);
        }
        layer_visible[5] = 0;
        if (drawing_file >= 0) dos_close(drawing_file);
        g_input_tests = 0;
        EXPECT_EQ(run(d, 2), 0);
        EXPECT_EQ(g_input_tests, c.tests) << c.records;
    }
    renderer_input_test = input_pending;
}

TEST(TextTables, SizesAndColoursPerType) {
    drawing_header = DrawingHeader{};
    drawing_header.kind = 1;
    drawing_header.paper_code = 3;
    for (int t = 1; t <= 10; ++t) drawing_header.text_colour[t] = uint8_t(t % 7);
    drawing_header.text_colour[9] = 9;       // outside the table: as for lines, pen 3
    drawing_header.text_colour[10] = 0x90;   // pen 6
    for (int k = 0; k < 7; ++k) pen_colour[k] = uint16_t(8 + k);
    view.view_scale = 2.0f;
    set_text_colours();
    for (int t = 1; t <= 8; ++t) EXPECT_EQ(text_colour[t], 8 + t % 7) << t;
    EXPECT_EQ(text_colour[9], 11);
    EXPECT_EQ(text_colour[10], 14);
    uint8_t sizes[44] = {};
    sizes[2 * 1] = 50;          // width of type 1: 5 mm
    sizes[22 + 2 * 1] = 100;    // height of type 1: 10 mm
    set_text_sizes(sizes);
    EXPECT_EQ(text_width_px[1], int32_t(50 * PAPER_FACTOR[3] * 2.0));
    EXPECT_EQ(text_height_px[1], int32_t(100 * PAPER_FACTOR[3] * 2.0));

    drawing_header.kind = 2;
    drawing_header.scale_denominator = 10.0f;
    set_text_colours();
    EXPECT_EQ(text_colour[1], pen_colour[1]);
    EXPECT_EQ(text_colour[10], pen_colour[5]);
    set_text_sizes(nullptr);
    EXPECT_EQ(text_width_px[1], 40);    // 2.0 mm x 10 x 2
    EXPECT_EQ(text_height_px[10], 200); // 10.0 mm x 10 x 2
}

}  // namespace
