// Header recognition and parsing: magics, layouts, summary fields, string
// bounds, section offsets and string positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "viewer/drawing_format.h"

namespace {

// Checks the header reader against buffers built in memory: the 20-byte magic picks the kind, the
// layout byte at 22 moves the tables, and the text at 200 supplies counts and scale. The parsing
// tests poke bytes at fixed offsets, call parse_summary with a kind and compare the DrawingHeader;
// later ones fill that struct by hand and check positions computed from it. Buffers start zeroed,
// so a copied text ends at the next zero byte although its own NUL is not copied.
std::vector<uint8_t> header_with(const char* magic, const std::string& summary, char layout = 'f') {
    std::vector<uint8_t> h(HEADER_SIZE, 0);
    std::memcpy(h.data(), magic, 20);
    h[22] = uint8_t(layout);
    std::memcpy(h.data() + 200, summary.data(), summary.size());
    return h;
}

// The whole 20 bytes count: the third case differs from the drawing magic only in its last byte
// and must give 0.
TEST(DrawingKind, RecognisesOnlyTheTwoMagics) {
    struct Case { const char* first20; int kind; } cases[] = {
        {"jw_cad(c)data.......", 1}, {"jw_cad(c)sym........", 2},
        {"jw_cad(c)data......X", 0}, {"jw_cad(c)xyz........", 0}, {"PK\3\4...............", 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> h(HEADER_SIZE, 0);
        std::memcpy(h.data(), c.first20, 20);
        EXPECT_EQ(drawing_kind(h.data()), c.kind) << c.first20;
    }
}

TEST(ParseSummary, LayoutByteChoosesTablesAndDataOffset) {
    // The 'f' layout puts both tables and the data 32 bytes later than 'e' (2421 - 2389 for the
    // data); a layout byte of 0 uses the same offsets as 'e'.
    struct Case { char layout; int groups, layers; uint32_t data; } cases[] = {
        {'f', 2133, 2149, 2421}, {'e', 2101, 2117, 2389}, {0, 2101, 2117, 2389}};
    for (const Case& c : cases) {
        std::vector<uint8_t> h = header_with(MAGIC_DRAWING, "1,2,3,4,5", c.layout);
        h[c.groups + 3] = 0x81;          // group 3, signed -127
        h[c.layers + 255] = 7;           // layer 255
        DrawingHeader d = parse_summary(h.data(), 1);
        EXPECT_EQ(d.data_offset, c.data) << c.layout;
        EXPECT_EQ(d.group_flags[3], -127);
        EXPECT_EQ(d.group_flags[2], 0);
        EXPECT_EQ(d.layer_flags[255], 7);
    }
}

TEST(ParseSummary, DrawingFieldsByTheReadAndSkipSteps) {
    // Fields 1 to 5 are the counts, 10 the scale, 12 the paper code and 19 the seconds; those
    // between are skipped to their comma whatever they hold. Fields past the end of the text come
    // out as 0.
    struct Case {
        std::string text;
        uint32_t lines, arcs, texts, points, second;
        float scale;
        uint16_t paper;
        uint32_t seconds;
    } cases[] = {
        {"11,22,33,44,55", 11, 22, 33, 44, 55, 0.0f, 0, 0},
        {"1,2,3,4,5,x,y,z,w,100,-,3,a,b,c,d,e,f,90061", 1, 2, 3, 4, 5, 100.0f, 3, 90061},
        {"1,2,3,4,5,6.5,7,8,9,0.5,11,9,13,14,15,16,17,18,59", 1, 2, 3, 4, 5, 0.5f, 9, 59},
        {" +7,,  9", 7, 0, 9, 0, 0, 0.0f, 0, 0},                 // blanks, sign, empty field
        {"x5,6", 0, 5, 6, 0, 0, 0.0f, 0, 0},                      // a non-number steps one character
        {"99999999999,-1,4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0.0f, 0, 0},
        {"1,2,3,4,5,,,,,2.5e2,,65539", 1, 2, 3, 4, 5, 250.0f, 3, 0},   // low half of the code
        {"1,2,3,4,5,,,,,1e,,300", 1, 2, 3, 4, 5, 1.0f, 0, 0},          // "e" without digits ends the number
        {"0,0,0,0,0,,,,,-.5E+1,,300", 0, 0, 0, 0, 0, -5.0f, 12, 0},    // codes past 12 are 12
    };
    // Reading a number also steps over the character after it, comma or not. With "1e,,300" that
    // step eats the "e", fields 11 and 12 are then empty, and 300 is not reached.
    for (const Case& c : cases) {
        std::vector<uint8_t> h = header_with(MAGIC_DRAWING, c.text);
        DrawingHeader d = parse_summary(h.data(), 1);
        EXPECT_EQ(d.kind, 1);
        EXPECT_EQ(d.line_count, c.lines) << c.text;
        EXPECT_EQ(d.arc_count, c.arcs) << c.text;
        EXPECT_EQ(d.text_count, c.texts) << c.text;
        EXPECT_EQ(d.point_count, c.points) << c.text;
        EXPECT_EQ(d.second_point_count, c.second) << c.text;
        EXPECT_FLOAT_EQ(d.scale_denominator, c.scale) << c.text;
        // The code is cut to 16 bits before it is limited to 12: 65539 is 65536 + 3 and gives 3,
        // whereas limiting first would give 12.
        EXPECT_EQ(d.paper_code, c.paper) << c.text;
        EXPECT_EQ(d.drawing_seconds, c.seconds) << c.text;
    }
}

TEST(ParseSummary, FigureFieldsInTheirOwnOrder) {
    std::vector<uint8_t> h = header_with(MAGIC_FIGURE, "1,2,3,4,10.5,-20.25,2,100,50");
    // Read as a bounds text, this byte would give a base of 0x50 and replace the area size taken
    // from the summary.
    h[600] = '5';   // a figure has no string bounds
    DrawingHeader d = parse_summary(h.data(), 2);
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(d.line_count, 1u);
    EXPECT_EQ(d.arc_count, 2u);
    EXPECT_EQ(d.point_count, 3u);
    EXPECT_EQ(d.text_count, 4u);
    EXPECT_FLOAT_EQ(d.window_x, 10.5f);
    EXPECT_FLOAT_EQ(d.window_y, -20.25f);
    EXPECT_FLOAT_EQ(d.window_factor, 2.0f);
    EXPECT_EQ(d.string_area_size, 100u);
    EXPECT_FLOAT_EQ(d.scale_denominator, 50.0f);
    EXPECT_EQ(d.second_point_count, 0u);
    EXPECT_EQ(d.string_base, 0u);
    EXPECT_EQ(d.data_offset, 400u);
}

// Two segment and offset pairs give start and end as segment * 16 + offset. In the first case
// these are 0x5A010 and 0x5C010, so the size is 0x2000, or 8192.
TEST(ParseSummary, StringBoundsFromFourHexNumbers) {
    struct Case { std::string text; uint32_t base, size; } cases[] = {
        {"5A00,0010,5A00,2010", 0x5A010, 8192},
        {"5a00:0010;5A00 2010.", 0x5A010, 8192},
        {" 0x10,0,0x10,ff,", 0x100, 0xFF},
        {"10,0", 0x100, 0xFFFFFF00u},   // missing end address: 0 - base, as 32 bits
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> h = header_with(MAGIC_DRAWING, "0,0,0,0,0");
        std::memcpy(h.data() + 600, c.text.data(), c.text.size());
        DrawingHeader d = parse_summary(h.data(), 1);
        EXPECT_EQ(d.string_base, c.base) << c.text;
        EXPECT_EQ(d.string_area_size, c.size) << c.text;
    }
}

TEST(ParseSummary, TextTablesOfTypesOneToTen) {
    std::vector<uint8_t> h = header_with(MAGIC_DRAWING, "0");
    for (int k = 1; k <= 10; k++) {
        // Entries are two bytes apart, so type 1 sits at 1711, 1733 and 1755. The second height
        // byte shows that the low byte comes first: type 10 gives 256 + 10 = 266.
        h[1709 + 2 * k] = uint8_t(k % 7);
        h[1731 + 2 * k] = uint8_t(10 * k);
        h[1753 + 2 * k] = uint8_t(k);
        h[1754 + 2 * k] = 1;
    }
    DrawingHeader d = parse_summary(h.data(), 1);
    for (int k = 1; k <= 10; k++) {
        EXPECT_EQ(d.text_colour[k], k % 7);
        EXPECT_EQ(d.text_width[k], 10 * k);
        EXPECT_EQ(d.text_height[k], 256 + k);
    }
}

// Summary and bounds texts that never end inside the header are read up to
// its end and no further (the sanitizers watch the exact-size buffer).
TEST(ParseSummary, TextsWithoutNulStopAtTheHeaderEnd) {
    const char* fills[] = {"9", "1.", "5,", "e", "1e9"};
    for (const char* fill : fills) {
        std::vector<uint8_t> h(HEADER_SIZE);
        size_t n = std::strlen(fill);
        for (size_t i = 0; i < h.size(); i++) h[i] = uint8_t(fill[i % n]);
        std::memcpy(h.data(), MAGIC_DRAWING, 20);
        DrawingHeader d = parse_summary(h.data(), 1);
        (void)d;
        // The kind argument, not the magic in the buffer, selects the field order, so the same
        // bytes exercise both readers.
        DrawingHeader f = parse_summary(h.data(), 2);
        (void)f;
    }
    std::vector<uint8_t> h = header_with(MAGIC_DRAWING, "");
    std::memset(h.data() + 200, '9', HEADER_SIZE - 200);
    EXPECT_EQ(parse_summary(h.data(), 1).line_count, 0xFFFFFFFFu);
    std::vector<uint8_t> g = header_with(MAGIC_FIGURE, "1,1,1,1,");
    // The summary above has 8 characters, so the digits start at 208, in the fifth field. More
    // digits than a float can hold give infinity.
    std::memset(g.data() + 208, '7', HEADER_SIZE - 208);
    EXPECT_EQ(parse_summary(g.data(), 2).window_x, INFINITY);
}

TEST(SectionOffset, FollowsTheFileOrderOfEachKind) {
    // An offset is data_offset plus the sizes of the sections before it: 22 bytes for a line, 32
    // for an arc, 24 for a text, 12 for a point. A drawing keeps its points last; a figure has
    // them between arcs and texts.
    DrawingHeader d{};
    d.kind = 1;
    d.data_offset = 2421;
    d.line_count = 2;
    d.arc_count = 3;
    d.text_count = 4;
    d.point_count = 5;
    d.string_area_size = 100;
    EXPECT_EQ(section_offset(d, SECTION_LINES), 2421u);
    EXPECT_EQ(section_offset(d, SECTION_ARCS), 2421u + 44);
    EXPECT_EQ(section_offset(d, SECTION_TEXTS), 2421u + 44 + 96);
    EXPECT_EQ(section_offset(d, SECTION_STRINGS), 2421u + 44 + 96 + 96);
    EXPECT_EQ(section_offset(d, SECTION_POINTS), 2421u + 44 + 96 + 96 + 100);
    d.kind = 2;
    d.data_offset = 400;
    EXPECT_EQ(section_offset(d, SECTION_POINTS), 400u + 44 + 96);
    EXPECT_EQ(section_offset(d, SECTION_TEXTS), 400u + 44 + 96 + 60);
    EXPECT_EQ(section_offset(d, SECTION_STRINGS), 400u + 44 + 96 + 60 + 96);
    d.kind = 1;
    // data_offset is still 400 here, so 32-bit arithmetic would wrap to 400 - 22 = 378, before the
    // data itself.
    d.line_count = 0xFFFFFFFFu;
    EXPECT_EQ(section_offset(d, SECTION_ARCS), 0xFFFFFFFFu);   // held, not wrapped
    EXPECT_EQ(section_offset(d, SECTION_POINTS), 0xFFFFFFFFu);
}

TEST(TextStringPosition, SegmentOffsetLessTheBase) {
    DrawingHeader d{};
    d.string_base = 0x5A010;
    TextRecord t{};
    t.text_segment = 0x5A00;
    t.text_offset = 0x0030;
    // 0x5A000 + 0x30 - 0x5A010 = 0x20. In the second case the difference is -0x10, which is
    // 0xFFFFFFF0 as unsigned, so one comparison with the area size can reject it.
    EXPECT_EQ(text_string_position(t, d), 0x20u);
    t.text_offset = 0x0000;   // below the base: far past any string area
    EXPECT_GT(text_string_position(t, d), 0x7FFFFFFFu);
}

TEST(PaperFactor, TableValues) {
    EXPECT_FLOAT_EQ(PAPER_FACTOR[3], 0.1219f);
    EXPECT_FLOAT_EQ(PAPER_FACTOR[6], 0.0f);
    // Parsing limits the paper code to 12, so the table needs an entry at that index.
    EXPECT_FLOAT_EQ(PAPER_FACTOR[12], 0.0051f);
}

}  // namespace
