// make_samples: writes the bundled sample drawings (samples/) with the test
// fixture writer: a house floor plan, a machined part, a site plan with
// thousands of elements, figure files, a backup copy, an archive placeholder
// and a subfolder.
//
//   make_samples [OUTDIR]      (default: the source tree's samples/)
//
// The output is the same on every run, so the committed files can be
// regenerated and compared.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/fixture_writer.h"
#include "viewer/drawing_format.h"

namespace {

constexpr float PI = 3.14159265358979f;

// Pens (colour numbers 1-6, shown through the -C table) and line types.
constexpr uint8_t PEN_CYAN = 1, PEN_WHITE = 2, PEN_GREEN = 3, PEN_YELLOW = 4, PEN_MAGENTA = 5, PEN_BLUE = 6;
constexpr uint8_t LT_SOLID = 1, LT_DASH = 3, LT_CHAIN = 6, LT_DOT = 9, LT_DOUBLE_CHAIN = 8;

// Set by text_vertical; the other text helpers leave the flags at 0.
constexpr uint8_t TEXT_TURNED = 0x20;

// Layers: group << 4 | layer.
constexpr uint8_t LAYER_OUTLINE = 0x01, LAYER_CENTRE = 0x02, LAYER_DIMENSION = 0x03, LAYER_TEXT = 0x04,
                  LAYER_FITTINGS = 0x05, LAYER_FRAME = 0x0E, LAYER_HIDDEN_NOTES = 0x0F;
// The same byte indexes layer_flags as a whole, while its upper half picks the group: 0x1F is
// layer 15 of group 1. The one group 2 layer in use, 0x21, is written as a literal in site_plan.
constexpr uint8_t LAYER_SITE_LOTS = 0x11, LAYER_SITE_BUILDINGS = 0x12, LAYER_SITE_TREES = 0x13,
                  LAYER_SITE_CONTOURS = 0x14, LAYER_SITE_ROADS = 0x15, LAYER_SITE_TEXT = 0x16,
                  LAYER_SITE_POINTS = 0x17, LAYER_SITE_WORK = 0x1F;

// A drawing under construction: element lists plus what the text helper
// needs to size a text's base line.
struct Sheet {
    FixtureDrawing d;
    // Wall and door multiply by this themselves and take millimetres. The line, arc and text
    // helpers take paper units, so their callers scale first. The site plan works in paper units
    // throughout and leaves it at 1.
    float mm = 1.0f;   // paper units per millimetre of the real object
};

// Takes paper units and appends to the line list without scaling or checking. The other helpers
// that draw straight strokes go through here.
void line(Sheet& s, float x1, float y1, float x2, float y2, uint8_t type, uint8_t pen, uint8_t layer) {
    FixLine l;
    l.x1 = x1, l.y1 = y1, l.x2 = x2, l.y2 = y2;
    l.line_type = type, l.colour = pen, l.layer = layer;
    s.d.lines.push_back(l);
}

// The corners may be given in either order, since the sides simply run round the outline, each
// starting where the last one ended.
void rect(Sheet& s, float x1, float y1, float x2, float y2, uint8_t type, uint8_t pen, uint8_t layer) {
    line(s, x1, y1, x2, y1, type, pen, layer);
    line(s, x2, y1, x2, y2, type, pen, layer);
    line(s, x2, y2, x1, y2, type, pen, layer);
    line(s, x1, y2, x1, y1, type, pen, layer);
}

// Angles are given in degrees and stored through fix_degrees. A flatness of 10000 is a true
// circle; lower values make an ellipse whose long axis is turned by the tilt. Callers give start
// and end so that the end is not the smaller one, and equal angles stand for a full turn.
void arc(Sheet& s, float cx, float cy, float r, float from_deg, float to_deg, uint8_t type, uint8_t pen,
         uint8_t layer, uint16_t flatness = 10000, float tilt_deg = 0) {
    FixArc a;
    a.cx = cx, a.cy = cy, a.radius = r, a.flatness = flatness;
    a.start_angle = fix_degrees(from_deg), a.end_angle = fix_degrees(to_deg), a.tilt = fix_degrees(tilt_deg);
    a.line_type = type, a.colour = pen, a.layer = layer;
    s.d.arcs.push_back(a);
}

// Equal start and end angles mean the whole circle, not an empty arc.
void circle(Sheet& s, float cx, float cy, float r, uint8_t type, uint8_t pen, uint8_t layer) {
    arc(s, cx, cy, r, 0, 0, type, pen, layer);
}

void point(Sheet& s, float x, float y, uint8_t pen, uint8_t layer) {
    FixPoint p;
    p.x = x, p.y = y, p.colour = pen, p.layer = layer;
    s.d.points.push_back(p);
}

// Cells a string takes: its bytes, less the caret and letter of each sub- or
// superscript mark.
int cells_of(const std::string& t) {
    int n = int(t.size());
    // A mark counts only if a character follows it, hence i + 2. "16.6m^u2" has 8 bytes and takes
    // 6 cells, while a string ending in "^u" keeps both bytes in the count. After a mark the index
    // also passes the raised or lowered character itself.
    for (size_t i = 0; i + 2 < t.size(); ++i)
        if (t[i] == '^' && (t[i + 1] == 'd' || t[i + 1] == 'u')) n -= 2, i += 2;
    return n;
}

// A text whose base line starts at (x, y) and runs at angle_deg; its length
// follows the width of the text type on this paper.
void text(Sheet& s, float x, float y, const std::string& str, uint8_t type, uint8_t layer, float angle_deg = 0,
          uint8_t flags = 0) {
    // The width depends on the paper, so paper_code must be set before the first text is added;
    // the drawings below set it among their header fields. The text type indexes the width table
    // without a check.
    float w = s.d.text_width[type] * PAPER_FACTOR[s.d.paper_code];   // one full-width character
    // A cell is half a full-width character: 6 cells at a width of 4 give a base line of 12.
    float len = cells_of(str) * w * 0.5f;
    float a = angle_deg * PI / 180.0f;
    FixText t;
    t.x1 = x, t.y1 = y;
    t.x2 = x + len * std::cos(a), t.y2 = y + len * std::sin(a);
    // PI is rounded, so the cosine of a right angle comes out as a tiny number other than zero.
    // Copying the coordinate keeps the base line exactly vertical, and the next line does the same
    // for a horizontal one.
    if (angle_deg == 90 || angle_deg == -90) t.x2 = x;
    if (angle_deg == 0) t.y2 = y;
    t.text = str, t.text_type = type, t.layer = layer, t.text_flags = flags;
    s.d.texts.push_back(t);
}

// Text centred on (cx, y).
void text_centred(Sheet& s, float cx, float y, const std::string& str, uint8_t type, uint8_t layer) {
    // The full length is cells * w / 2, so half of it is cells * w / 4. Five cells at a width of 4
    // are 10 long and start 5 to the left of cx. The width must be worked out as in text(), or the
    // string drifts off centre.
    float w = s.d.text_width[type] * PAPER_FACTOR[s.d.paper_code];
    text(s, cx - cells_of(str) * w * 0.25f, y, str, type, layer);
}

// Vertical Japanese text, upright characters going down the page from (x, y).
void text_vertical(Sheet& s, float x, float y, const std::string& str, uint8_t type, uint8_t layer) {
    float w = s.d.text_width[type] * PAPER_FACTOR[s.d.paper_code];
    FixText t;
    // The base line runs downwards, so its second end lies below the first by the length the
    // string would have when written across.
    t.x1 = x, t.y1 = y, t.x2 = x, t.y2 = y - cells_of(str) * w * 0.5f;
    t.text = str, t.text_type = type, t.layer = layer, t.text_flags = TEXT_TURNED;
    s.d.texts.push_back(t);
}

// A horizontal dimension: extension lines from y_from, the line at y_dim,
// ticks and the value centred above.
void dim_h(Sheet& s, float x1, float x2, float y_from, float y_dim, const std::string& value) {
    // The extension lines are drawn to 2 units below the dimension line, which the callers place
    // below the object, so they stick out a little past it.
    line(s, x1, y_from, x1, y_dim - 2, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    line(s, x2, y_from, x2, y_dim - 2, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    line(s, x1, y_dim, x2, y_dim, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    line(s, x1 - 1.5f, y_dim - 1.5f, x1 + 1.5f, y_dim + 1.5f, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    line(s, x2 - 1.5f, y_dim - 1.5f, x2 + 1.5f, y_dim + 1.5f, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    // The value is the caller's string and is not worked out from x1 and x2, so it has to be
    // changed along with the geometry.
    text_centred(s, (x1 + x2) / 2, y_dim + 1.5f, value, 3, LAYER_DIMENSION);
}

// A vertical dimension with its value turned to read upwards.
void dim_v(Sheet& s, float y1, float y2, float x_from, float x_dim, const std::string& value) {
    line(s, x_from, y1, x_dim - 2, y1, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    line(s, x_from, y2, x_dim - 2, y2, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    line(s, x_dim, y1, x_dim, y2, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    line(s, x_dim - 1.5f, y1 - 1.5f, x_dim + 1.5f, y1 + 1.5f, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    line(s, x_dim - 1.5f, y2 - 1.5f, x_dim + 1.5f, y2 + 1.5f, LT_SOLID, PEN_CYAN, LAYER_DIMENSION);
    // Takes the width of text type 3, the type passed on the next line. The two must agree,
    // because text() centres nothing itself: the start is moved down by half the length and the
    // string then runs upwards from there.
    float w = s.d.text_width[3] * PAPER_FACTOR[s.d.paper_code];
    text(s, x_dim - 1.5f, (y1 + y2) / 2 - cells_of(value) * w * 0.25f, value, 3, LAYER_DIMENSION, 90);
}

// The title block in the lower right corner of the paper.
void title_block(Sheet& s, const std::string& title, const std::string& scale, const std::string& number,
                 const std::string& date) {
    // Fixed paper units on a sheet about 518 wide, so the block has the same place on each paper
    // size. The texts inside still change length with the paper code.
    float x1 = 338, y1 = 6, x2 = 512, y2 = 50;
    rect(s, 4, 4, 514, 364, LT_SOLID, PEN_GREEN, LAYER_FRAME);
    rect(s, x1, y1, x2, y2, LT_SOLID, PEN_GREEN, LAYER_FRAME);
    line(s, x1, 30, x2, 30, LT_SOLID, PEN_GREEN, LAYER_FRAME);
    line(s, x1, 18, x2, 18, LT_SOLID, PEN_GREEN, LAYER_FRAME);
    // The two upright dividers stop at y = 30 and split just the two lower rows, 6 to 18 and 18 to
    // 30. The row above them stays undivided for the title.
    line(s, 400, y1, 400, 30, LT_SOLID, PEN_GREEN, LAYER_FRAME);
    line(s, 458, y1, 458, 30, LT_SOLID, PEN_GREEN, LAYER_FRAME);
    text(s, x1 + 4, 35, title, 7, LAYER_TEXT);
    text(s, x1 + 3, 21, "縮尺", 4, LAYER_TEXT);
    text(s, x1 + 22, 21, scale, 4, LAYER_TEXT);
    text(s, 403, 21, "図番", 4, LAYER_TEXT);
    text(s, 422, 21, number, 4, LAYER_TEXT);
    text(s, 461, 21, "作成", 4, LAYER_TEXT);
    text(s, x1 + 3, 9, "設計", 4, LAYER_TEXT);
    text(s, x1 + 22, 9, "工務部", 4, LAYER_TEXT);
    text(s, 403, 9, date, 4, LAYER_TEXT);
    text(s, 461, 9, "承認", 4, LAYER_TEXT);
    text(s, 461, 41, "(株)見本工務店", 1, LAYER_TEXT);
}

// ---------------------------------------------------------------- house plan

// A wall along an axis, centre line (x1, y1)-(x2, y2) in millimetres, as two
// faces 120 mm apart, with openings [from, to) along its length.
struct Opening { float from, to; };

// ox and oy are paper units, the other coordinates millimetres. The wall has to be parallel to an
// axis: if y1 and y2 differ it is drawn as vertical at x1. Openings must be listed in the
// direction from the first end to the second and must not overlap, since they are neither sorted
// nor checked.
void wall(Sheet& s, float ox, float oy, float x1, float y1, float x2, float y2, std::initializer_list<Opening> gaps) {
    const float half = 60;
    bool horizontal = y1 == y2;
    float a = horizontal ? x1 : y1, b = horizontal ? x2 : y2;
    // Two places go to the ends of the wall and two to each opening, so 16 places hold at most
    // seven openings. The fullest wall below has three.
    float cuts[16];
    int n = 0;
    cuts[n++] = a;
    for (const Opening& g : gaps) cuts[n++] = g.from, cuts[n++] = g.to;
    cuts[n++] = b;
    // Solid pieces and openings alternate, so stepping by two visits the solid pieces. The front
    // wall gives 0, 900, 2700, 4550, 5460, 6820, 8190, 9100, and therefore the pieces 0-900,
    // 2700-4550, 5460-6820 and 8190-9100.
    for (int i = 0; i + 1 < n; i += 2) {
        float p = cuts[i], q = cuts[i + 1];
        for (float side : {-half, half}) {
            if (horizontal)
                line(s, ox + p * s.mm, oy + (y1 + side) * s.mm, ox + q * s.mm, oy + (y1 + side) * s.mm, LT_SOLID,
                     PEN_WHITE, LAYER_OUTLINE);
            else
                line(s, ox + (x1 + side) * s.mm, oy + p * s.mm, ox + (x1 + side) * s.mm, oy + q * s.mm, LT_SOLID,
                     PEN_WHITE, LAYER_OUTLINE);
        }
        // Ends of the wall pieces at openings.
        if (i > 0) {
            // The first piece is left out here because its start is the end of the whole wall,
            // where another wall joins on.
            if (horizontal)
                line(s, ox + p * s.mm, oy + (y1 - half) * s.mm, ox + p * s.mm, oy + (y1 + half) * s.mm, LT_SOLID,
                     PEN_WHITE, LAYER_OUTLINE);
            else
                line(s, ox + (x1 - half) * s.mm, oy + p * s.mm, ox + (x1 + half) * s.mm, oy + p * s.mm, LT_SOLID,
                     PEN_WHITE, LAYER_OUTLINE);
        }
        // The mirror case: the far end of a piece is closed unless it is the last one. With eight
        // cuts the last piece has i = 6, and 6 + 2 < 8 fails, so the wall's own end stays open.
        if (i + 2 < n) {
            if (horizontal)
                line(s, ox + q * s.mm, oy + (y1 - half) * s.mm, ox + q * s.mm, oy + (y1 + half) * s.mm, LT_SOLID,
                     PEN_WHITE, LAYER_OUTLINE);
            else
                line(s, ox + (x1 - half) * s.mm, oy + q * s.mm, ox + (x1 + half) * s.mm, oy + q * s.mm, LT_SOLID,
                     PEN_WHITE, LAYER_OUTLINE);
        }
    }
}

// A swing door: hinge at (hx, hy), leaf of width w drawn at angle leaf_deg,
// the swing a quarter arc from the closed position.
void door(Sheet& s, float ox, float oy, float hx, float hy, float w, float closed_deg, float leaf_deg) {
    // The hinge and the width are plan millimetres and are scaled here, while ox and oy are paper
    // units already.
    float cx = ox + hx * s.mm, cy = oy + hy * s.mm, r = w * s.mm;
    float a = leaf_deg * PI / 180.0f;
    line(s, cx, cy, cx + r * std::cos(a), cy + r * std::sin(a), LT_SOLID, PEN_YELLOW, LAYER_FITTINGS);
    // The arc must run from the smaller angle to the larger, whichever way the door opens. Doors
    // that open to a smaller angle than the closed one have the two exchanged.
    float from = closed_deg < leaf_deg ? closed_deg : leaf_deg, to = closed_deg < leaf_deg ? leaf_deg : closed_deg;
    // Moves a negative range up by a full turn: a door closed at 0 with its leaf at -90 gives -90
    // to 0, stored as 270 to 360.
    if (from < 0) from += 360, to += 360;
    arc(s, cx, cy, r, from, to, LT_SOLID, PEN_YELLOW, LAYER_FITTINGS);
}

FixtureDrawing house_plan() {
    Sheet s;
    s.d.comment1 = "木造平屋住宅 平面図 S=1/50";
    s.d.comment2 = "見本邸 新築工事 第2版";
    s.d.scale_denominator = 50;
    s.d.paper_code = 3;            // A3
    // 5 h 42 min 17 s, or 20537 seconds.
    s.d.drawing_seconds = 5 * 3600 + 42 * 60 + 17;
    s.d.layer_flags[LAYER_HIDDEN_NOTES] = 0;   // construction notes: shown only with the override key
    // This is 1.2333 / 50 = 0.02467 units per millimetre, so the 9100 x 7280 house covers about
    // 224.5 x 179.6 units. With the origin below it reaches from x = 70 to about 294 and from y =
    // 100 to about 280, left of and above the title block's corner.
    s.mm = 518.0f / 420.0f / 50.0f;            // paper units per real millimetre at 1/50 on A3
    const float ox = 70, oy = 100;
    const float W = 9100, H = 7280;

    // Grid (centre lines) on the 910 mm module.
    for (float x : {0.f, 3640.f, 6370.f, 9100.f})
        line(s, ox + x * s.mm, oy - 1300 * s.mm, ox + x * s.mm, oy + (H + 900) * s.mm, LT_CHAIN, PEN_MAGENTA,
             LAYER_CENTRE);
    for (float y : {0.f, 3640.f, 5460.f, 7280.f})
        line(s, ox - 1300 * s.mm, oy + y * s.mm, ox + (W + 900) * s.mm, oy + y * s.mm, LT_CHAIN, PEN_MAGENTA,
             LAYER_CENTRE);
    const char* grid_x[] = {"X1", "X2", "X3", "X4"};
    const char* grid_y[] = {"Y1", "Y2", "Y3", "Y4"};
    // The labels are taken in step with the loop, so the label arrays must stay as long as the
    // lists of grid positions.
    int k = 0;
    for (float x : {0.f, 3640.f, 6370.f, 9100.f}) {
        circle(s, ox + x * s.mm, oy - 1600 * s.mm, 300 * s.mm, LT_SOLID, PEN_MAGENTA, LAYER_CENTRE);
        text_centred(s, ox + x * s.mm, oy - 1700 * s.mm, grid_x[k++], 3, LAYER_CENTRE);
    }
    k = 0;
    for (float y : {0.f, 3640.f, 5460.f, 7280.f}) {
        circle(s, ox - 1600 * s.mm, oy + y * s.mm, 300 * s.mm, LT_SOLID, PEN_MAGENTA, LAYER_CENTRE);
        // The base line is set 90 mm below the centre of the bubble, about 2.2 units on paper, so
        // that the label sits in the middle of the circle.
        text_centred(s, ox - 1600 * s.mm, oy + y * s.mm - 90 * s.mm, grid_y[k++], 3, LAYER_CENTRE);
    }

    // Outer walls with the entrance, windows and the kitchen door.
    wall(s, ox, oy, 0, 0, W, 0, {{900, 2700}, {4550, 5460}, {6820, 8190}});
    wall(s, ox, oy, W, 0, W, H, {{1000, 2600}, {6000, 6700}});
    // This wall runs from right to left. That is harmless without openings; with openings they
    // would have to be listed in falling order.
    wall(s, ox, oy, W, H, 0, H, {});
    wall(s, ox, oy, 0, 0, 0, H, {{1200, 3000}, {5000, 6200}});
    // Inner walls.
    wall(s, ox, oy, 3640, 0, 3640, H, {{1500, 2300}, {5700, 6500}});
    // Openings are plan coordinates, like the ends of the wall, and not distances from its start:
    // the wall begins at x = 3640 and its first opening spans 4000 to 4800.
    wall(s, ox, oy, 3640, 3640, W, 3640, {{4000, 4800}, {7000, 7800}});
    wall(s, ox, oy, 6370, 3640, 6370, H, {{4100, 4800}});
    wall(s, ox, oy, 6370, 5460, W, 5460, {{7200, 7900}});
    wall(s, ox, oy, 0, 4550, 3640, 4550, {{1200, 2400}});
    // Window sashes: a middle line in each outer opening.
    for (auto [a, b] : {std::pair<float, float>{900, 2700}, {6820, 8190}})
        line(s, ox + a * s.mm, oy, ox + b * s.mm, oy, LT_SOLID, PEN_CYAN, LAYER_FITTINGS);
    // The sashes repeat the numbers of the window openings in the wall() calls, here 1000 to 2600
    // in the right-hand wall, so a moved window needs both places changed.
    line(s, ox + W * s.mm, oy + 1000 * s.mm, ox + W * s.mm, oy + 2600 * s.mm, LT_SOLID, PEN_CYAN, LAYER_FITTINGS);
    line(s, ox, oy + 1200 * s.mm, ox, oy + 3000 * s.mm, LT_SOLID, PEN_CYAN, LAYER_FITTINGS);
    line(s, ox, oy + 5000 * s.mm, ox, oy + 6200 * s.mm, LT_SOLID, PEN_CYAN, LAYER_FITTINGS);

    // Doors: quarter arcs.
    door(s, ox, oy, 4550, 0, 910, 0, 90);        // entrance
    // Hinge and width fill the opening in the wall: 1500 + 800 = 2300. The closed angle of 90 lies
    // along the vertical wall, and the leaf at 180 points into the room on the left.
    door(s, ox, oy, 3640, 1500, 800, 90, 180);   // living - bedroom
    door(s, ox, oy, 3640, 5700, 800, 90, 0);     // kitchen - hall
    door(s, ox, oy, 4000, 3640, 800, 0, 90);     // hall - bedroom
    // Opens downwards from a horizontal wall, the case in which door() shifts its angles by 360.
    door(s, ox, oy, 7000, 3640, 800, 0, -90);    // bedroom wardrobe
    door(s, ox, oy, 6370, 4100, 700, 90, 0);     // hall - bath
    door(s, ox, oy, 7200, 5460, 700, 0, 90);     // washroom - bath
    door(s, ox, oy, 1200, 4550, 1200, 0, -90);   // living - kitchen
    door(s, ox, oy, W, 6000, 700, 90, 180);      // back door

    // Fittings: bath tub, wash basin, kitchen counter with sink and hob, toilet.
    rect(s, ox + 6600 * s.mm, oy + 3850 * s.mm, ox + 8800 * s.mm, oy + 5200 * s.mm, LT_SOLID, PEN_YELLOW,
         LAYER_FITTINGS);
    // Centred in the tub's rectangle: (6600 + 8800) / 2 = 7700 and (3850 + 5200) / 2 = 4525. Equal
    // angles give the full ellipse.
    arc(s, ox + 7700 * s.mm, oy + 4525 * s.mm, 900 * s.mm, 0, 0, LT_SOLID, PEN_YELLOW, LAYER_FITTINGS, 6000);
    circle(s, ox + 8600 * s.mm, oy + 6400 * s.mm, 220 * s.mm, LT_SOLID, PEN_YELLOW, LAYER_FITTINGS);
    rect(s, ox + 100 * s.mm, oy + 6600 * s.mm, ox + 3500 * s.mm, oy + 7200 * s.mm, LT_SOLID, PEN_YELLOW,
         LAYER_FITTINGS);
    rect(s, ox + 600 * s.mm, oy + 6700 * s.mm, ox + 1300 * s.mm, oy + 7100 * s.mm, LT_SOLID, PEN_YELLOW,
         LAYER_FITTINGS);
    for (float cx : {2300.f, 2900.f})
        circle(s, ox + cx * s.mm, oy + 6900 * s.mm, 180 * s.mm, LT_SOLID, PEN_YELLOW, LAYER_FITTINGS);
    // The tilt of 90 turns the long axis of the ellipse upright.
    arc(s, ox + 7000 * s.mm, oy + 6700 * s.mm, 300 * s.mm, 0, 0, LT_SOLID, PEN_YELLOW, LAYER_FITTINGS, 7000, 90);
    // Wardrobe with a hidden shelf line.
    line(s, ox + 6700 * s.mm, oy + 2800 * s.mm, ox + 9000 * s.mm, oy + 2800 * s.mm, LT_DASH, PEN_YELLOW,
         LAYER_FITTINGS);
    // Ceiling opening above the living room (dotted: above the cut).
    rect(s, ox + 800 * s.mm, oy + 800 * s.mm, ox + 2800 * s.mm, oy + 3600 * s.mm, LT_DOT, PEN_BLUE, LAYER_FITTINGS);

    // Room names, areas and finishes.
    struct Room { const char* name; float cx, cy; const char* area; const char* finish; };
    // Positions are plan millimetres. The areas are plain strings, not computed from the walls,
    // and "^u2" raises the 2.
    const Room rooms[] = {
        {"居間", 1820, 2400, "16.6m^u2", "床:ﾌﾛｰﾘﾝｸﾞ t=12"},
        {"台所", 1820, 5600, "9.9m^u2", "床:ｸｯｼｮﾝﾌﾛｱ"},
        {"寝室", 6370, 1900, "19.9m^u2", "床:ﾌﾛｰﾘﾝｸﾞ t=12"},
        {"浴室", 7735, 4300, "5.0m^u2", "ﾕﾆｯﾄﾊﾞｽ 1616"},
        {"洗面所", 7735, 6200, "5.0m^u2", "床:ｸｯｼｮﾝﾌﾛｱ"},
        {"玄関ﾎｰﾙ", 5000, 5600, "9.9m^u2", "床:ﾀｲﾙ貼"},
    };
    // The lines are stacked downwards from the room's position: 400 mm is about 9.9 units and 700
    // mm about 17.3, which leaves room for the smaller text types below the name.
    for (const Room& r : rooms) {
        text_centred(s, ox + r.cx * s.mm, oy + r.cy * s.mm, r.name, 6, LAYER_TEXT);
        text_centred(s, ox + r.cx * s.mm, oy + (r.cy - 400) * s.mm, r.area, 5, LAYER_TEXT);
        text_centred(s, ox + r.cx * s.mm, oy + (r.cy - 700) * s.mm, r.finish, 1, LAYER_TEXT);   // boxes at the fit
    }
    text(s, ox + 4000 * s.mm, oy + 300 * s.mm, "(収納)", 3, LAYER_TEXT);
    text(s, ox + 2500 * s.mm, oy + 6500 * s.mm, "給湯器 H^d2O 24号", 5, LAYER_TEXT);
    text_vertical(s, ox - 2400 * s.mm, oy + 6500 * s.mm, "隣地境界線", 5, LAYER_TEXT);
    text(s, ox + (W + 1500) * s.mm, oy + H * s.mm, "N", 7, LAYER_TEXT);
    line(s, ox + (W + 1650) * s.mm, oy + (H - 1800) * s.mm, ox + (W + 1650) * s.mm, oy + (H - 400) * s.mm,
         LT_SOLID, PEN_WHITE, LAYER_TEXT);
    // The north arrow's line runs from 1800 to 400 mm below H and the circle from 1600 to 600, so
    // the line stands out by 200 mm at both ends.
    circle(s, ox + (W + 1650) * s.mm, oy + (H - 1100) * s.mm, 500 * s.mm, LT_SOLID, PEN_WHITE, LAYER_TEXT);

    // Dimensions.
    const float by = oy - 800 * s.mm;
    // The three partial dimensions add up to the overall one: 3640 + 2730 + 2730 = 9100. The
    // overall line lies another 500 mm lower, about 12 units, to clear the values of this row.
    dim_h(s, ox, ox + 3640 * s.mm, oy - 100 * s.mm, by, "3,640");
    dim_h(s, ox + 3640 * s.mm, ox + 6370 * s.mm, oy - 100 * s.mm, by, "2,730");
    dim_h(s, ox + 6370 * s.mm, ox + W * s.mm, oy - 100 * s.mm, by, "2,730");
    dim_h(s, ox, ox + W * s.mm, oy - 100 * s.mm, by - 500 * s.mm, "9,100");
    const float bx = ox + (W + 800) * s.mm;
    // The same chain upwards: 3640 + 1820 + 1820 = 7280.
    dim_v(s, oy, oy + 3640 * s.mm, ox + (W + 100) * s.mm, bx, "3,640");
    dim_v(s, oy + 3640 * s.mm, oy + 5460 * s.mm, ox + (W + 100) * s.mm, bx, "1,820");
    dim_v(s, oy + 5460 * s.mm, oy + H * s.mm, ox + (W + 100) * s.mm, bx, "1,820");

    // Construction notes on a layer that is switched off.
    text(s, ox + 500 * s.mm, oy + 4000 * s.mm, "※ 土台 ﾋﾉｷ 120角", 5, LAYER_HIDDEN_NOTES);
    // This element is written to the file like the others. What hides it is the layer flag cleared
    // near the top of the function.
    line(s, ox, oy, ox + W * s.mm, oy + H * s.mm, LT_DOT, PEN_BLUE, LAYER_HIDDEN_NOTES);

    title_block(s, "見本邸 1階平面図", "1/50", "A-101", "2024.04.01");
    return s.d;
}

// ---------------------------------------------------------- mechanical part

FixtureDrawing machined_part() {
    Sheet s;
    s.d.comment1 = "ﾌﾗﾝｼﾞﾌﾟﾚｰﾄ FP-30 部品図";
    s.d.comment2 = "材質 SS400 / 2面図";
    s.d.layout_byte = 'e';          // the earlier header layout
    // The denominator is below 1 for an enlargement: 2/1 is stored as 1 / 2.
    s.d.scale_denominator = 0.5f;   // 2/1
    s.d.paper_code = 4;             // A4
    s.d.drawing_seconds = 1 * 3600 + 5 * 60 + 40;
    s.d.second_point_count = 4;
    // This gives about 3.488 units per millimetre. The scale is 2/1, hence the factor 2 where the
    // house divides by 50.
    s.mm = 518.0f / 297.0f * 2.0f;   // paper units per real millimetre at 2/1 on A4
    const float cx = 180, cy = 205;   // centre of the front view
    // Half the width, half the height and the corner radius, so the 80 x 60 plate spans 279 x 209
    // units around the centre.
    const float hw = 40 * s.mm, hh = 30 * s.mm, r = 8 * s.mm;

    // Outline with rounded corners.
    line(s, cx - hw + r, cy - hh, cx + hw - r, cy - hh, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    line(s, cx + hw, cy - hh + r, cx + hw, cy + hh - r, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    line(s, cx + hw - r, cy + hh, cx - hw + r, cy + hh, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    line(s, cx - hw, cy + hh - r, cx - hw, cy - hh + r, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    // The straight edges stop one radius short of the corners. Each corner arc covers the quadrant
    // that faces outwards, which closes the outline: 0 to 90 at the upper right, then
    // anticlockwise.
    arc(s, cx + hw - r, cy + hh - r, r, 0, 90, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    arc(s, cx - hw + r, cy + hh - r, r, 90, 180, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    arc(s, cx - hw + r, cy - hh + r, r, 180, 270, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    arc(s, cx + hw - r, cy - hh + r, r, 270, 360, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    // Bore with chamfer circle, counterbore hidden.
    circle(s, cx, cy, 15 * s.mm, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    circle(s, cx, cy, 16 * s.mm, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    circle(s, cx, cy, 20 * s.mm, LT_DASH, PEN_CYAN, LAYER_OUTLINE);
    // Bolt holes on the pitch circle, with their thread circles as 3/4 arcs.
    arc(s, cx, cy, 24 * s.mm, 0, 0, LT_CHAIN, PEN_MAGENTA, LAYER_CENTRE);
    for (int i = 0; i < 4; ++i) {
        // The holes lie at 45, 135, 225 and 315 degrees. For the first one the offset is 24 *
        // 3.488 * 0.7071 = 59.2 both ways, which puts it at about (239.2, 264.2).
        float a = (45 + 90 * i) * PI / 180;
        float hx = cx + 24 * s.mm * std::cos(a), hy = cy + 24 * s.mm * std::sin(a);
        circle(s, hx, hy, 4.5f * s.mm, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
        // The thread arc runs 270 degrees and passes through zero: 370 is 10 degrees of the next
        // turn. Starting at 100 leaves the gap between 10 and 100 degrees.
        arc(s, hx, hy, 5.2f * s.mm, 100, 370, LT_SOLID, PEN_CYAN, LAYER_OUTLINE);
        line(s, hx - 7 * s.mm, hy, hx + 7 * s.mm, hy, LT_CHAIN, PEN_MAGENTA, LAYER_CENTRE);
        line(s, hx, hy - 7 * s.mm, hx, hy + 7 * s.mm, LT_CHAIN, PEN_MAGENTA, LAYER_CENTRE);
    }
    // Oblong slots drawn as tilted ellipses, and a tilted elliptic arc (dashed).
    arc(s, cx + 30 * s.mm, cy, 6 * s.mm, 0, 0, LT_SOLID, PEN_WHITE, LAYER_OUTLINE, 4000, 30);
    // The mirror image of the slot on the right, with the opposite tilt.
    arc(s, cx - 30 * s.mm, cy, 6 * s.mm, 0, 0, LT_SOLID, PEN_WHITE, LAYER_OUTLINE, 4000, -30);
    arc(s, cx, cy, 33 * s.mm, 20, 160, LT_DASH, PEN_CYAN, LAYER_OUTLINE, 7000, 15);
    arc(s, cx, cy + 22 * s.mm, 4 * s.mm, 0, 0, LT_SOLID, PEN_WHITE, LAYER_OUTLINE, 5000, 90.5f);
    // Centre lines of the view.
    line(s, cx - hw - 6 * s.mm, cy, cx + hw + 6 * s.mm, cy, LT_CHAIN, PEN_MAGENTA, LAYER_CENTRE);
    line(s, cx, cy - hh - 6 * s.mm, cx, cy + hh + 6 * s.mm, LT_CHAIN, PEN_MAGENTA, LAYER_CENTRE);

    // Side view: plate 12 mm thick, the bore and the counterbore hidden.
    const float sx = 380, t = 12 * s.mm;
    // Shares cy and hh with the front view, so the edges of the two views line up across the
    // sheet.
    rect(s, sx, cy - hh, sx + t, cy + hh, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    for (float y : {15.f, -15.f})
        line(s, sx, cy + y * s.mm, sx + t, cy + y * s.mm, LT_DASH, PEN_CYAN, LAYER_OUTLINE);
    for (float y : {20.f, -20.f}) {
        line(s, sx + t - 4 * s.mm, cy + y * s.mm, sx + t, cy + y * s.mm, LT_DASH, PEN_CYAN, LAYER_OUTLINE);
        // Joins the counterbore at 20 mm to the bore at 15 mm, 4 mm in from the right face. The
        // sign of y selects the upper or lower step.
        line(s, sx + t - 4 * s.mm, cy + y * s.mm, sx + t - 4 * s.mm, cy + (y > 0 ? 15 : -15) * s.mm, LT_DASH,
             PEN_CYAN, LAYER_OUTLINE);
    }
    // The four holes show at two heights in the side view, 24 * sin 45 = 16.97 mm above and below
    // the centre. The edges of a hole are then 4.5 mm to either side of its axis.
    for (float y : {24.f * 0.7071f, -24.f * 0.7071f}) {
        line(s, sx, cy + (y - 4.5f) * s.mm, sx + t, cy + (y - 4.5f) * s.mm, LT_DOT, PEN_CYAN, LAYER_OUTLINE);
        line(s, sx, cy + (y + 4.5f) * s.mm, sx + t, cy + (y + 4.5f) * s.mm, LT_DOT, PEN_CYAN, LAYER_OUTLINE);
        line(s, sx - 4 * s.mm, cy + y * s.mm, sx + t + 4 * s.mm, cy + y * s.mm, LT_DOUBLE_CHAIN, PEN_MAGENTA,
             LAYER_CENTRE);
    }
    line(s, sx - 6 * s.mm, cy, sx + t + 6 * s.mm, cy, LT_CHAIN, PEN_MAGENTA, LAYER_CENTRE);
    // Section hatching of the side view's upper web.
    for (float y = 16; y < 29; y += 2.5f)
        line(s, sx, cy + y * s.mm, sx + t * 0.5f, cy + (y + 1.5f) * s.mm, LT_SOLID, PEN_BLUE, LAYER_OUTLINE);

    // Dimensions and notes.
    dim_h(s, cx - hw, cx + hw, cy - hh - 3, cy - hh - 20, "80");
    // The strings 80, 60 and 12 are the real sizes behind hw, hh and t, typed by hand. The lines
    // follow those variables but the strings do not.
    dim_v(s, cy - hh, cy + hh, cx - hw - 3, cx - hw - 20, "60");
    dim_h(s, sx, sx + t, cy - hh - 3, cy - hh - 20, "12");
    text(s, cx + 18 * s.mm, cy + 34 * s.mm, "4-φ9 PCD48", 5, LAYER_DIMENSION);
    text(s, cx - 12 * s.mm, cy - 9 * s.mm, "φ30H^d7", 5, LAYER_DIMENSION);
    text(s, cx + hw - 14 * s.mm, cy - hh - 8 * s.mm, "R8", 5, LAYER_DIMENSION);
    text(s, sx + t + 8, cy + hh + 5, "▽ Ra 6.3", 4, LAYER_TEXT);
    text(s, 20, 62, "注記 1. 指示なき角部は C0.5", 5, LAYER_TEXT);
    text(s, 20, 52, "     2. 黒皮部を除き全面機械仕上げ", 5, LAYER_TEXT);
    // A mark raises a single character, so the exponent -2 needs one for the minus sign and one
    // for the digit. cells_of takes four bytes off for the pair.
    text(s, 20, 42, "     3. 公差 ±0.1 (10^u-^u2 mm 単位)", 5, LAYER_TEXT);
    text(s, 20, 32, "検査ﾏｰｸ位置は別紙による", 1, LAYER_TEXT);   // boxes at the fit
    point(s, cx, cy, PEN_YELLOW, LAYER_CENTRE);
    point(s, sx, cy, PEN_YELLOW, LAYER_CENTRE);

    title_block(s, "ﾌﾗﾝｼﾞﾌﾟﾚｰﾄ FP-30", "2/1", "M-2051", "2024.05.20");
    return s.d;
}

// ---------------------------------------------------------------- site plan

// A small deterministic generator, so the samples are the same on every run.
uint32_t rng_state = 12345;
// A linear congruential step whose unsigned product wraps modulo 2^32. Bits 8 to 23 are used,
// since the lowest bits of such a generator repeat quickly. The result is a multiple of 1/65536,
// from 0 up to but not including 1.
float rnd() {
    rng_state = rng_state * 1103515245u + 12345u;
    return float((rng_state >> 8) & 0xFFFF) / 65536.0f;
}

FixtureDrawing site_plan() {
    Sheet s;
    s.d.comment1 = "見本台団地 全体配置図 S=1/500";
    s.d.comment2 = "造成計画 第3次案";
    s.d.scale_denominator = 500;
    s.d.paper_code = 1;   // A1
    s.d.drawing_seconds = 38 * 3600 + 14 * 60 + 3;
    s.d.second_point_count = 12;
    s.d.layer_flags[LAYER_SITE_WORK] = 0;
    s.d.group_flags[2] = 0;   // a whole group switched off
    // Starts the sequence afresh, so a second call in the same process does not continue from
    // where the first one ended. An extra rnd() call further down shifts the random values after
    // it, and with them the positions they set.
    rng_state = 12345;

    // Contours: wavy lines across the site, dashed.
    for (int c = 0; c < 18; ++c) {
        // Base heights run from 20 to 20 + 17 * 19 = 343. The phase moves on with the contour
        // number, so neighbouring lines are not plain copies of one another.
        float base = 20 + c * 19.0f, phase = c * 0.7f;
        float px = 8, py = base + 6 * std::sin(phase);
        // 200 steps of 2.5 lead from x = 8 to 508. Over 18 contours this makes 3600 separate
        // lines, the bulk of the drawing.
        for (int i = 1; i <= 200; ++i) {
            float x = 8 + i * 2.5f;
            float y = base + 6 * std::sin(phase + x * 0.02f) + 3 * std::sin(x * 0.071f + c);
            // Contours 0, 5, 10 and 15 are solid, and the same test below gives them the labels
            // 40.0, 45.0, 50.0 and 55.0.
            line(s, px, py, x, y, c % 5 == 0 ? LT_SOLID : LT_DASH, PEN_GREEN, LAYER_SITE_CONTOURS);
            px = x, py = y;
        }
        if (c % 5 == 0) text(s, 12, base + 2, std::to_string(40 + c) + ".0", 2, LAYER_SITE_TEXT);
    }

    // Roads: a grid of double lines with rounded corners.
    const float road = 6;
    const int blocks_x = 5, blocks_y = 4;
    const float bw = 96, bh = 82, x0 = 20, y0 = 22;
    // One road more than there are blocks, so that the outer blocks are bounded too: centre lines
    // at x = 20, 116 and so on up to 500, and below at y = 22 up to 350.
    for (int i = 0; i <= blocks_x; ++i) {
        float x = x0 + i * bw;
        line(s, x - road / 2, 10, x - road / 2, 358, LT_SOLID, PEN_WHITE, LAYER_SITE_ROADS);
        line(s, x + road / 2, 10, x + road / 2, 358, LT_SOLID, PEN_WHITE, LAYER_SITE_ROADS);
        line(s, x, 10, x, 358, LT_CHAIN, PEN_MAGENTA, LAYER_SITE_ROADS);
    }
    for (int j = 0; j <= blocks_y; ++j) {
        float y = y0 + j * bh;
        line(s, 10, y - road / 2, 508, y - road / 2, LT_SOLID, PEN_WHITE, LAYER_SITE_ROADS);
        line(s, 10, y + road / 2, 508, y + road / 2, LT_SOLID, PEN_WHITE, LAYER_SITE_ROADS);
        line(s, 10, y, 508, y, LT_CHAIN, PEN_MAGENTA, LAYER_SITE_ROADS);
    }
    // Blocks: lots with buildings, hatching, trees and lot numbers.
    int lot_no = 1;
    for (int bi = 0; bi < blocks_x; ++bi) {
        for (int bj = 0; bj < blocks_y; ++bj) {
            // The inset of 6 is measured from the road's centre line, so the lots start 3 units
            // from its edge. What remains of a block is 96 - 12 = 84 by 82 - 12 = 70.
            float bx = x0 + bi * bw + road, by = y0 + bj * bh + road;
            float iw = bw - 2 * road, ih = bh - 2 * road;
            const int lx = 6, ly = 2;
            for (int i = 0; i < lx; ++i) {
                for (int j = 0; j < ly; ++j) {
                    // Six by two lots of 14 x 35 units share a block, and neighbouring lots draw
                    // their common side twice.
                    float ax = bx + i * iw / lx, ay = by + j * ih / ly;
                    float aw = iw / lx, ah = ih / ly;
                    rect(s, ax, ay, ax + aw, ay + ah, LT_SOLID, PEN_CYAN, LAYER_SITE_LOTS);
                    float m = 1.6f, hx = ax + m + rnd() * 2, hy = ay + m + rnd() * 6;
                    // The building is 14 - 3.2 - 2 = 8.8 wide. The 2 taken off is the random shift
                    // in hx, so at the largest shift the right side still keeps the 1.6 margin. In
                    // height, 1.6 + 6 + 17.5 = 25.1 stays well inside the 35 of the lot.
                    float hw = aw - 2 * m - 2, hh = ah * 0.5f;
                    rect(s, hx, hy, hx + hw, hy + hh, LT_SOLID, PEN_WHITE, LAYER_SITE_BUILDINGS);
                    // Four slanted hatch lines. With hh = 17.5 the first goes from 3.5 above the
                    // base on the left to 1.75 on the right, and the others repeat that slope 3.5
                    // higher each time.
                    for (int k = 1; k < 5; ++k)
                        line(s, hx, hy + k * hh / 5, hx + hw, hy + (k - 1) * hh / 5 + hh / 10, LT_SOLID, PEN_BLUE,
                             LAYER_SITE_BUILDINGS);
                    for (int k = 0; k < 3; ++k)
                        circle(s, ax + 1.5f + rnd() * (aw - 3), ay + ah - 2 - rnd() * 5, 0.4f + rnd() * 1.4f,
                               LT_SOLID, PEN_GREEN, LAYER_SITE_TREES);
                    // The number runs on through all the blocks, from 1 to 240, upwards within a
                    // column of a block and then to the right.
                    text(s, ax + 1, ay + ah - 2.5f, std::to_string(lot_no++), 2, LAYER_SITE_TEXT);
                    point(s, ax, ay, PEN_YELLOW, LAYER_SITE_POINTS);
                }
            }
            // Blocks are lettered A to E from left to right and numbered 1 to 4 upwards, as in
            // A-1.
            text(s, bx + 2, by + ih + 1, std::string(1, char('A' + bi)) + "-" + std::to_string(bj + 1) + "街区", 6,
                 LAYER_SITE_TEXT);
        }
    }
    // Park with a pond (ellipses) and scattered trees.
    arc(s, 400, 300, 30, 0, 0, LT_SOLID, PEN_CYAN, LAYER_SITE_LOTS, 6000, 20);
    // The same centre, flatness and tilt as the shoreline with a smaller radius gives an inner
    // ellipse of the same shape.
    arc(s, 400, 300, 26, 0, 0, LT_DASH, PEN_CYAN, LAYER_SITE_LOTS, 6000, 20);
    for (int i = 0; i < 400; ++i)
        circle(s, 360 + rnd() * 90, 250 + rnd() * 100, 0.3f + rnd() * 2.5f, LT_SOLID, PEN_GREEN, LAYER_SITE_TREES);
    // Survey points with small spot heights.
    for (int i = 0; i < 160; ++i) {
        float x = 15 + rnd() * 490, y = 15 + rnd() * 340;
        point(s, x, y, PEN_YELLOW, LAYER_SITE_POINTS);
        char h[16];
        // Heights rise by 1 for each 19 units of y, the spacing of the contours. The largest y is
        // below 355, which gives 58.68 at most, so the string fits the buffer easily.
        std::snprintf(h, sizeof h, "%.2f", 40 + y / 19.0);
        text(s, x + 0.6f, y + 0.6f, h, 1, LAYER_SITE_TEXT);
    }
    // Working lines that are switched off, and a group that is off.
    for (int i = 0; i < 30; ++i)
        line(s, rnd() * 518, rnd() * 368, rnd() * 518, rnd() * 368, LT_DOT, PEN_BLUE, LAYER_SITE_WORK);
    // Group 2, layer 1. Its own layer flag is not touched; these lines are hidden through the
    // group flag cleared above.
    for (int i = 0; i < 30; ++i)
        line(s, rnd() * 518, rnd() * 368, rnd() * 518, rnd() * 368, LT_SOLID, PEN_YELLOW, 0x21);

    text(s, 300, 348, "見本台団地 全体配置図", 9, LAYER_SITE_TEXT);
    // The 240 lots in this note equal 5 * 4 blocks of 6 * 2 lots, so a change to the block loops
    // has to be carried over here by hand.
    text(s, 300, 338, "S=1/500  面積 48,260m^u2  区画数 240", 6, LAYER_SITE_TEXT);
    text_vertical(s, 505, 300, "県道 見本線", 7, LAYER_SITE_TEXT);
    return s.d;
}

// -------------------------------------------------------------- figure files

FixtureFigure toilet_figure() {
    FixtureFigure f;
    f.comment1 = "洋便器 (ﾛｰﾀﾝｸ) 平面";
    f.comment2 = "衛生器具 図形";
    // A small factor widens the fit: -19, 115 and 96 divided by 0.1 give the limits noted here.
    // The figure's coordinates are chosen to lie inside them.
    f.window_x = 0, f.window_y = 0, f.window_factor = 0.1f;   // fit: -190..1150 x 0..960
    f.scale_denominator = 20;
    // Figures are built without a Sheet, so these two local helpers stand in for line() and arc().
    // They set no layer and leave that field at its default.
    auto ln = [&](float x1, float y1, float x2, float y2, uint8_t type, uint8_t pen) {
        FixLine l;
        l.x1 = x1, l.y1 = y1, l.x2 = x2, l.y2 = y2, l.line_type = type, l.colour = pen;
        f.lines.push_back(l);
    };
    auto ar = [&](float cx, float cy, float r, float a0, float a1, uint16_t flat, float tilt, uint8_t type,
                  uint8_t pen) {
        FixArc a;
        a.cx = cx, a.cy = cy, a.radius = r, a.flatness = flat;
        a.start_angle = fix_degrees(a0), a.end_angle = fix_degrees(a1), a.tilt = fix_degrees(tilt);
        a.line_type = type, a.colour = pen;
        f.arcs.push_back(a);
    };
    // Tank.
    ln(100, 640, 500, 640, LT_SOLID, PEN_WHITE);
    ln(500, 640, 500, 860, LT_SOLID, PEN_WHITE);
    ln(500, 860, 100, 860, LT_SOLID, PEN_WHITE);
    ln(100, 860, 100, 640, LT_SOLID, PEN_WHITE);
    ln(130, 670, 470, 670, LT_DASH, PEN_CYAN);
    // Bowl and seat: ellipses elongated along y (axes swapped by the tilt).
    ar(300, 380, 280, 0, 0, 7000, 90, LT_SOLID, PEN_WHITE);
    ar(300, 380, 220, 0, 0, 6500, 90, LT_SOLID, PEN_WHITE);
    // The lower half of a circle. With radius 200 around (300, 640) it ends at x = 100 and 500,
    // the bottom corners of the tank.
    ar(300, 640, 200, 180, 360, 10000, 0, LT_SOLID, PEN_WHITE);
    // Lever, wall line and the centre line.
    ar(450, 820, 20, 0, 0, 10000, 0, LT_SOLID, PEN_YELLOW);
    ln(-150, 880, 750, 880, LT_SOLID, PEN_GREEN);
    ln(300, 60, 300, 920, LT_CHAIN, PEN_MAGENTA);
    FixPoint p;
    p.x = 300, p.y = 880, p.colour = PEN_YELLOW;
    f.points.push_back(p);
    FixText t;
    // The base line must be sized by hand here, as text() needs a Sheet: 3 characters * 2.0 * 20 =
    // 120 units, where 20 is the scale denominator set above.
    t.x1 = 560, t.y1 = 400, t.x2 = 560 + 3 * 2.0f * 20, t.y2 = 400;   // three kanji of type 1
    t.text = "洋便器", t.text_type = 1;
    f.texts.push_back(t);
    // The record is used again after the list has taken its copy, so fields that are not assigned
    // keep their values. Eight narrow characters are 8 * 1.0 * 20 = 160 units long.
    t.x1 = 560, t.y1 = 320, t.x2 = 560 + 8 * 1.0f * 20, t.y2 = 320;
    t.text = "W400x700", t.text_type = 1;
    f.texts.push_back(t);
    return f;
}

FixtureFigure bolt_figure() {
    FixtureFigure f;
    f.comment1 = "六角ﾎﾞﾙﾄ M12 頭部";
    f.comment2 = "JIS 並目";
    f.window_x = 0, f.window_y = 0, f.window_factor = 1.0f;   // fit: -19..115 x 0..96
    f.scale_denominator = 1;
    const float cx = 48, cy = 48, r = 20;
    for (int i = 0; i < 6; ++i) {
        // Side i joins the corners at 30 + 60i and 90 + 60i degrees. The end of one side is the
        // start of the next, and the sixth ends at 390, which is the first corner again.
        float a0 = (30 + 60 * i) * PI / 180, a1 = (90 + 60 * i) * PI / 180;
        FixLine l;
        l.x1 = cx + r * std::cos(a0), l.y1 = cy + r * std::sin(a0);
        l.x2 = cx + r * std::cos(a1), l.y2 = cy + r * std::sin(a1);
        l.colour = PEN_WHITE;
        f.lines.push_back(l);
    }
    FixArc a;
    // 0.866 is the cosine of 30 degrees, so the circle of radius 17.32 touches the six sides from
    // inside.
    a.cx = cx, a.cy = cy, a.radius = r * 0.866f, a.colour = PEN_WHITE;
    f.arcs.push_back(a);
    a.radius = 6, a.line_type = LT_DASH, a.colour = PEN_CYAN;
    f.arcs.push_back(a);
    // The record still holds the dashed type and the cyan pen of the circle before it. The type is
    // set back to solid, while the pen is kept on purpose of the shared record: this arc is cyan
    // too.
    a.radius = 5.1f, a.start_angle = fix_degrees(0), a.end_angle = fix_degrees(270), a.line_type = LT_SOLID;
    f.arcs.push_back(a);
    FixLine c;
    c.x1 = cx - 26, c.y1 = cy, c.x2 = cx + 26, c.y2 = cy, c.line_type = LT_CHAIN, c.colour = PEN_MAGENTA;
    f.lines.push_back(c);
    // Just the ends change; the chain type and the magenta pen carry over from the horizontal
    // centre line.
    c.x1 = cx, c.y1 = cy - 26, c.x2 = cx, c.y2 = cy + 26;
    f.lines.push_back(c);
    FixText t;
    t.x1 = 72, t.y1 = 20, t.x2 = 72 + 3 * 1.5f, t.y2 = 20;
    t.text = "M12", t.text_type = 3;
    f.texts.push_back(t);
    return f;
}

FixtureDrawing flange_sketch() {
    Sheet s;
    s.d.comment1 = "ﾌﾗﾝｼﾞ 検討図";
    s.d.comment2 = "下書き";
    s.d.scale_denominator = 1;
    s.d.paper_code = 9;   // 3A
    s.d.drawing_seconds = 59;
    s.mm = 3.0f;
    // Three concentric circles around the middle of the sheet, given directly in paper units.
    for (float r : {60.f, 45.f, 20.f}) circle(s, 259, 184, r, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    for (int i = 0; i < 8; ++i) {
        float a = i * PI / 4;
        // Eight holes 45 degrees apart. At a distance of 52 with radius 4 they reach from 48 to 56
        // and stay between the circles of 45 and 60.
        circle(s, 259 + 52 * std::cos(a), 184 + 52 * std::sin(a), 4, LT_SOLID, PEN_WHITE, LAYER_OUTLINE);
    }
    line(s, 180, 184, 338, 184, LT_CHAIN, PEN_MAGENTA, LAYER_CENTRE);
    line(s, 259, 105, 259, 263, LT_CHAIN, PEN_MAGENTA, LAYER_CENTRE);
    text(s, 330, 250, "8-φ8 等配", 5, LAYER_TEXT);
    return s.d;
}

// Reports a failure on stderr and returns false without stopping the program, so main can go on
// with the remaining files. The name and size are printed after a successful write.
bool write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    if (!fixture_write(p.string(), bytes)) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", p.string().c_str());
        return false;
    }
    std::printf("%-28s %8zu bytes\n", p.filename().string().c_str(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The default path is joined by the compiler from two neighbouring literals, so ZEP_SOURCE_DIR
    // has to be defined as a quoted string.
    std::filesystem::path out = argc > 1 ? argv[1] : ZEP_SOURCE_DIR "/samples";
    std::error_code ec;
    // Creates the output directory itself on the way. The error code form does not throw on a file
    // system error; a directory that could not be made shows up when the files in it fail to be
    // written.
    std::filesystem::create_directories(out / "PARTS", ec);
    std::filesystem::create_directories(out / "ARCHIVE", ec);

    // Built once and written under three names, so the drawing, its backup and the archived copy
    // are identical byte for byte.
    std::vector<uint8_t> house = fixture_drawing_bytes(house_plan());
    bool ok = write(out / "HOUSE.JWC", house);
    // The call stands to the left of && so that it runs even after an earlier failure. With ok
    // first, one failed file would keep the later ones from being written.
    ok = write(out / "HOUSE.BAK", house) && ok;
    ok = write(out / "PART.JWC", fixture_drawing_bytes(machined_part())) && ok;
    ok = write(out / "SITE.JWC", fixture_drawing_bytes(site_plan())) && ok;
    ok = write(out / "TOILET.JWK", fixture_figure_bytes(toilet_figure())) && ok;
    // An empty byte list: the archive placeholder has a name but no content.
    ok = write(out / "OLD.LZH", {}) && ok;
    ok = write(out / "PARTS" / "FLANGE.JWC", fixture_drawing_bytes(flange_sketch())) && ok;
    ok = write(out / "PARTS" / "HEXBOLT.JWK", fixture_figure_bytes(bolt_figure())) && ok;
    ok = write(out / "ARCHIVE" / "HOUSE_V1.BAK", house) && ok;
    // A single failed write is enough for exit status 1, so a calling script notices an incomplete
    // set.
    return ok ? 0 : 1;
}
