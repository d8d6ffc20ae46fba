// The drawing on show as PDF or SVG through Cairo. It reads the file that the
// preview recognised once more, whole, and walks its sections with the
// format's record readers; layers, pens and text colours are the ones the
// preview set. The page: for A0-A4 the paper's ISO size, landscape, with the
// paper frame fitted to it (one scale, centred), so a print at 100 % on that
// paper shows the whole frame; for 2A-5A and 10m the frame at its real size
// (a length of L paper units is L / (10 x factor) millimetres, the factor of
// the paper code); a figure file, a paper without a factor, or the fit option
// put the preview's fit view on an A4 page. One bit of a line type's pattern is one
// pixel of that fit view, so dashes keep their look at the drawing's scale.
//
// Texts in an outline font: in a PDF Cairo's own text (which PDF readers
// search and select); in an SVG one <text> element a string, written after
// everything Cairo drew (Cairo's SVG holds glyph outlines only): the font
// family and size, each character at the place Cairo would put its glyph
// (x and y lists in the string's own frame, a transform that gives the frame
// the direction of the base line and the text type's width and height), so
// the picture is the same and the text can be searched and selected. A sub-
// or superscript, half as high and as wide as a full cell, is drawn by a
// <text> of its own; its character also stands, transparent, in the
// string's element, so that the string reads whole. What the file's order
// draws after the texts (a drawing's points, a figure's origin mark) follows
// them as <circle> and <rect> elements.
#include "viewer/vector_export.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "browser/archive_folder.h"
#include "core/options.h"
#include "core/startup.h"
#include "display/font_cache.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/sjis.h"
#include "viewer/drawing_format.h"
#include "viewer/render_lines.h"
#include "viewer/render_texts.h"
#include "viewer/view_state.h"

namespace {

constexpr double POINTS_PER_MM = 72.0 / 25.4;
constexpr int ISO_PAPERS = 5;                     // paper codes 0-4: A0-A4
constexpr char CREATOR_NAME[] = "zep-render (ZEP) ";
constexpr int COMMENT_OFFSETS[2] = {40, 72};
constexpr int COMMENT_SIZE = 32;
constexpr double PAPER_UNITS_W = 518.0, PAPER_UNITS_H = 368.0;
constexpr double AREA_PIXELS_W = 518.0, AREA_PIXELS_H = 366.0;
constexpr long FILE_LIMIT = 256L << 20;   // larger files are read up to here
constexpr int READ_BLOCK = 65536;

// Graphics colours 0-7 as the pictures of the drawing area show them, from
// their three bits (blue 1, green 2, red 4).
constexpr uint32_t GRAPHICS_RGB[8] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF,
                                      0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
constexpr uint16_t FRAME_PATTERN = 0x8888, CROSS_PATTERN = 0x9999, SOLID_PATTERN = 0xFFFF;
constexpr int FRAME_COLOUR = 4;
constexpr double FRAME_WIDTH_MM = 0.13;
constexpr double MARK_PIXELS = 5.0;               // the figure origin mark, in fit-view pixels
constexpr double POINT_RADIUS_MIN_MM = 0.1;
constexpr double MAX_CURVE_POINTS = 1.0e5;        // larger arcs are cut into clipped chords
constexpr int HUGE_ARC_SEGMENTS = 4096;

constexpr float FIGURE_TEXT_MM[11] = {0.0f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f};
constexpr int TEXT_TYPES = 10;
// Single-byte characters: the bitmap patterns are full-width forms drawn two
// thirds as wide, as the preview draws them; an outline font has half-width
// glyphs of its own, drawn at the full width of the text type.
constexpr double HALF_WIDTH_DOTS = 2.0 / 3.0, HALF_WIDTH_OUTLINE = 1.0;
constexpr double FONT_ASCENT = 0.88;              // of the em, above the base line
constexpr char FONT_FAMILIES[] = "IPAGothic,IPAexGothic,Noto Sans CJK JP,Noto Sans Mono CJK JP";
constexpr uint32_t FONT_PROBES[] = {0x3042, 0x6F22, 0x30A2};   // あ 漢 ア

// Where drawing coordinates land on the page (points, y down).
struct PageMap {
    double k;              // points per drawing unit
    double x0, y0;         // page position of drawing point (0, 0)
    double width, height;  // page, points
    double dash_unit;      // points per pattern bit
};

struct Context {
    cairo_t* cr;
    PageMap map;
    const VectorOptions* opt;
    const std::vector<uint8_t>* file;
    DrawingHeader header;
    cairo_font_face_t* face;   // nullptr: glyphs from the bitmap font
    std::string* svg_texts;    // SVG with an outline font: the <text> elements, else nullptr
    uint32_t colour_rgb;       // the colour last set, for the SVG texts
    bool after_texts;          // SVG: what follows the texts goes after them too (the order of the file)
};

std::string rgb_text(uint32_t rgb) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06X", unsigned(rgb & 0xFFFFFF));
    return buf;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", std::fabs(v) < 0.0005 ? 0.0 : v);
    return buf;
}

struct Pt { double x, y; };

Pt to_page(const PageMap& m, double x, double y) { return Pt{m.x0 + x * m.k, m.y0 - y * m.k}; }

bool finite(double v) { return std::isfinite(v); }

// ---------------------------------------------------------------------------
// Pens

int pen_number(int colour) {
    if (colour >= 1 && colour <= VECTOR_PENS) return colour;
    if (colour == 0) return 1;
    return (colour - 1) % VECTOR_PENS + 1;
}

void set_graphics_colour(Context& c, int graphics_colour) {
    uint32_t rgb = c.opt->print ? 0x000000 : GRAPHICS_RGB[graphics_colour & 7];
    c.colour_rgb = rgb;
    cairo_set_source_rgb(c.cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

double pen_width(const Context& c, int colour) {
    return c.opt->widths_mm[pen_number(colour) - 1] * POINTS_PER_MM;
}

// The 16-bit pattern (bit 15 first) as a dash array that starts with a dash.
void set_pattern(const Context& c, uint16_t pattern) {
    if (pattern == SOLID_PATTERN || pattern == 0) {
        cairo_set_dash(c.cr, nullptr, 0, 0);
        return;
    }
    auto bit = [&](int i) { return (pattern >> (15 - ((i % 16 + 16) % 16))) & 1; };
    int start = 0;
    while (!(bit(start) && !bit(start - 1))) ++start;   // a dash that follows a gap
    double dashes[16];
    int n = 0;
    for (int i = 0; i < 16;) {
        int v = bit(start + i), run = 0;
        while (i < 16 && bit(start + i) == v) ++i, ++run;
        dashes[n++] = run * c.map.dash_unit;
    }
    cairo_set_dash(c.cr, dashes, n, ((16 - start) % 16) * c.map.dash_unit);
}

void stroke_style(Context& c, int graphics_colour, double width, uint16_t pattern) {
    set_graphics_colour(c, graphics_colour);
    cairo_set_line_width(c.cr, width);
    set_pattern(c, pattern);
}

// ---------------------------------------------------------------------------
// Clipping: nothing far off the page reaches Cairo, whose coordinates are
// fixed-point numbers of limited range. The margin is wide, so a line that
// runs off the paper keeps its true length in the file.
constexpr double CLIP_MARGIN_POINTS = 100000.0;

bool clip_to_page(const PageMap& m, Pt* a, Pt* b) {
    const double margin = CLIP_MARGIN_POINTS;
    double xmin = -margin, ymin = -margin, xmax = m.width + margin, ymax = m.height + margin;
    double t0 = 0.0, t1 = 1.0, dx = b->x - a->x, dy = b->y - a->y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a->x - xmin, xmax - a->x, a->y - ymin, ymax - a->y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        double r = q[i] / p[i];
        if (p[i] < 0.0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
        if (t0 > t1) return false;
    }
    Pt a0 = *a;
    *a = Pt{a0.x + t0 * dx, a0.y + t0 * dy};
    *b = Pt{a0.x + t1 * dx, a0.y + t1 * dy};
    return true;
}

void dot(Context& c, Pt p, int graphics_colour, double radius) {
    if (p.x < -radius || p.y < -radius || p.x > c.map.width + radius || p.y > c.map.height + radius) return;
    set_graphics_colour(c, graphics_colour);
    if (c.svg_texts && c.after_texts) {
        *c.svg_texts += "<circle cx=\"" + number(p.x) + "\" cy=\"" + number(p.y) + "\" r=\"" + number(radius) +
                        "\" fill=\"" + rgb_text(c.colour_rgb) + "\"/>\n";
        return;
    }
    cairo_new_path(c.cr);
    cairo_arc(c.cr, p.x, p.y, radius, 0.0, 2.0 * M_PI);
    cairo_fill(c.cr);
}

void segment(const Context& c, Pt a, Pt b) {
    if (!clip_to_page(c.map, &a, &b)) return;
    cairo_move_to(c.cr, a.x, a.y);
    cairo_line_to(c.cr, b.x, b.y);
}

// ---------------------------------------------------------------------------
// Sections

const uint8_t* section(const Context& c, Section s, uint32_t count, int record_size) {
    uint64_t start = section_offset(c.header, s), end = start + uint64_t(count) * uint64_t(record_size);
    if (count == 0 || end > c.file->size()) return nullptr;
    return c.file->data() + start;
}

// Records of a section that the file holds whole (a short file gives fewer).
uint32_t whole_records(const Context& c, Section s, uint32_t count, int record_size) {
    uint64_t start = section_offset(c.header, s);
    if (start >= c.file->size()) return 0;
    return uint32_t(std::min<uint64_t>(count, (c.file->size() - start) / uint64_t(record_size)));
}

bool line_in_range(const LineRecord& r) {
    return coordinate_in_range(r.x1) && coordinate_in_range(r.y1) && coordinate_in_range(r.x2) &&
           coordinate_in_range(r.y2);
}

void draw_line_section(Context& c) {
    uint32_t n = whole_records(c, SECTION_LINES, c.header.line_count, LINE_RECORD_SIZE);
    const uint8_t* p = section(c, SECTION_LINES, n, LINE_RECORD_SIZE);
    for (uint32_t i = 0; p && i < n; ++i) {
        LineRecord r = read_line_record(p + size_t(i) * LINE_RECORD_SIZE);
        if (!layer_visible[r.layer] || !line_in_range(r)) continue;
        uint16_t pattern = record_pattern(r.line_type);
        if (pattern == 0) continue;   // a line type without dots shows nothing
        Pt a = to_page(c.map, r.x1, r.y1), b = to_page(c.map, r.x2, r.y2);
        if (r.x1 == r.x2 && r.y1 == r.y2) {
            dot(c, a, record_pen(r.colour), std::max(pen_width(c, r.colour), POINT_RADIUS_MIN_MM * POINTS_PER_MM) / 2);
            continue;
        }
        stroke_style(c, record_pen(r.colour), pen_width(c, r.colour), pattern);
        cairo_new_path(c.cr);
        segment(c, a, b);
        cairo_stroke(c.cr);
    }
}

// An arc: centre, the semi-axes in its own frame, the parametric angles it
// runs through counter-clockwise, and the tilt of its frame.
struct ArcShape { double cx, cy, rx, ry, a0, a1, tilt; bool full; };

bool arc_shape(const ArcRecord& r, ArcShape* s) {
    constexpr double FIXED = 65536.0, DEG = M_PI / 180.0;
    if (!finite(r.cx) || !finite(r.cy) || !finite(r.radius) || r.radius <= 0.0f || r.flatness == 0) return false;
    double ratio = r.flatness / 10000.0;
    s->cx = r.cx;
    s->cy = r.cy;
    s->rx = ratio <= 1.0 ? r.radius : r.radius / ratio;
    s->ry = ratio <= 1.0 ? r.radius * ratio : r.radius;
    // Angles a whole number of turns apart are a full turn, as in the preview
    // (360 to 0 too, which the plain comparison below would make an empty arc).
    constexpr int64_t TURN = 360 * 65536;
    int64_t apart = int64_t(r.start_angle) - r.end_angle;
    s->full = apart == 0 || (apart > 0 && apart % TURN == 0);
    s->a0 = r.start_angle / FIXED * DEG;
    s->a1 = r.end_angle / FIXED * DEG;
    if (s->full) s->a1 = s->a0 + 2.0 * M_PI;
    else if (!(r.start_angle < r.end_angle)) s->a1 += 2.0 * M_PI;
    s->tilt = r.tilt / FIXED * DEG;
    return true;
}

Pt arc_point(const ArcShape& s, double a) {
    double px = s.rx * std::cos(a), py = s.ry * std::sin(a);
    double ct = std::cos(s.tilt), st = std::sin(s.tilt);
    return Pt{s.cx + px * ct - py * st, s.cy + px * st + py * ct};
}

void arc_path(const Context& c, const ArcShape& s) {
    cairo_new_path(c.cr);
    if (std::max(s.rx, s.ry) * c.map.k < MAX_CURVE_POINTS) {
        cairo_save(c.cr);
        cairo_matrix_t m;
        cairo_matrix_init(&m, c.map.k, 0.0, 0.0, -c.map.k, c.map.x0, c.map.y0);   // drawing -> page
        cairo_transform(c.cr, &m);
        cairo_translate(c.cr, s.cx, s.cy);
        cairo_rotate(c.cr, s.tilt);
        cairo_scale(c.cr, s.rx, s.ry);
        cairo_arc(c.cr, 0.0, 0.0, 1.0, s.a0, s.a1);
        if (s.full) cairo_close_path(c.cr);
        cairo_restore(c.cr);   // the path stays; widths and dashes are in page units
        return;
    }
    // Far larger than the page: chords, each clipped to it.
    Pt prev = arc_point(s, s.a0);
    for (int i = 1; i <= HUGE_ARC_SEGMENTS; ++i) {
        Pt next = arc_point(s, s.a0 + (s.a1 - s.a0) * i / HUGE_ARC_SEGMENTS);
        segment(c, to_page(c.map, prev.x, prev.y), to_page(c.map, next.x, next.y));
        prev = next;
    }
}

void draw_arc_section(Context& c) {
    uint32_t n = whole_records(c, SECTION_ARCS, c.header.arc_count, ARC_RECORD_SIZE);
    const uint8_t* p = section(c, SECTION_ARCS, n, ARC_RECORD_SIZE);
    for (uint32_t i = 0; p && i < n; ++i) {
        ArcRecord r = read_arc_record(p + size_t(i) * ARC_RECORD_SIZE);
        if (!layer_visible[r.layer]) continue;
        uint16_t pattern = record_pattern(r.line_type);
        ArcShape s;
        if (pattern == 0 || !arc_shape(r, &s)) continue;
        double reach = std::max(s.rx, s.ry);
        Pt centre = to_page(c.map, s.cx, s.cy);
        double rp = reach * c.map.k;
        if (centre.x + rp < 0 || centre.y + rp < 0 || centre.x - rp > c.map.width || centre.y - rp > c.map.height)
            continue;
        stroke_style(c, record_pen(r.colour), pen_width(c, r.colour), pattern);
        arc_path(c, s);
        cairo_stroke(c.cr);
    }
}

void draw_point_section(Context& c) {
    uint32_t n = whole_records(c, SECTION_POINTS, c.header.point_count, POINT_RECORD_SIZE);
    const uint8_t* p = section(c, SECTION_POINTS, n, POINT_RECORD_SIZE);
    for (uint32_t i = 0; p && i < n; ++i) {
        PointRecord r = read_point_record(p + size_t(i) * POINT_RECORD_SIZE);
        if (!layer_visible[r.layer] || !coordinate_in_range(r.x) || !coordinate_in_range(r.y)) continue;
        double radius = std::max(pen_width(c, r.colour), POINT_RADIUS_MIN_MM * POINTS_PER_MM);
        dot(c, to_page(c.map, r.x, r.y), record_pen(r.colour), radius);
    }
}

// ---------------------------------------------------------------------------
// Texts

// The outline font for Japanese text through fontconfig; nullptr when no font
// with kana and kanji is installed.
bool g_font_looked = false;
cairo_font_face_t* g_font_face = nullptr;
std::string g_font_family;   // the family fontconfig chose, first in the SVG's font-family

cairo_font_face_t* japanese_font() {
    cairo_font_face_t*& face = g_font_face;
    if (g_font_looked) return face;
    g_font_looked = true;
    if (!FcInit()) return nullptr;
    std::string want = std::string(FONT_FAMILIES) + ":lang=ja";
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(want.c_str()));
    if (!pattern) return nullptr;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return nullptr;
    FcCharSet* chars = nullptr;
    bool usable = FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch;
    for (uint32_t probe : FONT_PROBES) usable = usable && FcCharSetHasChar(chars, probe);
    FcChar8* family = nullptr;
    if (usable && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
        g_font_family = reinterpret_cast<const char*>(family);
    if (usable) face = cairo_ft_font_face_create_for_pattern(match);
    FcPatternDestroy(match);
    return face;
}

std::string utf8_of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// One character cell: its top-left corner and the page vectors of its full
// width (columns) and height (rows, downwards in the glyph).
struct Cell { Pt top_left, across, down; };

void glyph_outline(const Context& c, const Cell& cell, uint16_t code) {
    uint32_t cp = sjis_code_to_unicode(code);
    if (cp == 0 || cp == ' ' || cp == 0x3000) return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, cell.across.x, cell.across.y, cell.down.x, cell.down.y, 0.0, 0.0);
    if (std::fabs(m.xx * m.yy - m.xy * m.yx) < 1e-9) return;   // a cell of no area
    cairo_set_font_face(c.cr, c.face);
    cairo_set_font_matrix(c.cr, &m);
    cairo_move_to(c.cr, cell.top_left.x + cell.down.x * FONT_ASCENT, cell.top_left.y + cell.down.y * FONT_ASCENT);
    cairo_show_text(c.cr, utf8_of(cp).c_str());
}

// Without an outline font: the 16 x 16 bitmap patterns, each dot a little square.
void glyph_dots(const Context& c, const Cell& cell, uint16_t code) {
    if (code < 0x100) code = text_double_byte(uint8_t(code));
    const uint8_t* g = kanji_glyph(code);
    if (!g) return;
    cairo_save(c.cr);
    cairo_matrix_t m;
    cairo_matrix_init(&m, cell.across.x / 16, cell.across.y / 16, cell.down.x / 16, cell.down.y / 16,
                      cell.top_left.x, cell.top_left.y);
    if (std::fabs(m.xx * m.yy - m.xy * m.yx) < 1e-12) {
        cairo_restore(c.cr);
        return;
    }
    cairo_transform(c.cr, &m);
    for (int r = 0; r < 16; ++r) {
        uint16_t bits = uint16_t(g[r * 2] << 8 | g[r * 2 + 1]);
        for (int k = 0; k < 16; ++k)
            if (bits & (0x8000 >> k)) cairo_rectangle(c.cr, k, r, 1.0, 1.0);
    }
    cairo_restore(c.cr);
    cairo_fill(c.cr);
}

void glyph(const Context& c, const Cell& cell, uint16_t code) {
    if (c.face) glyph_outline(c, cell, code);
    else glyph_dots(c, cell, code);
}

bool starts_script(const uint8_t* s) {
    return s[0] == '^' && (s[1] == 'd' || s[1] == 'u') && s[2] != 0 && !sjis_is_lead(s[2]);
}

// Cells of a string as the preview counts them: two a double-byte character,
// one a single-byte one or a sub- or superscript; middle dots at the end take none.
int cell_count(const uint8_t* s) {
    int bytes = 0, dots = 0, control = 0;
    for (const uint8_t* p = s; *p;) {
        if (sjis_is_lead(*p) && p[1]) {
            dots = (p[0] == 0x81 && p[1] == 0x45) ? dots + 2 : 0;
            p += 2;
            bytes += 2;
        } else if (starts_script(p)) {
            control += 2;
            p += 2;
            bytes += 2;
        } else {
            dots = 0;
            ++p;
            ++bytes;
        }
    }
    int n = bytes - dots - control;
    if (dots > 0 && n <= 1) n = bytes;
    return n;
}

// ---- Texts as SVG <text> elements

constexpr const char* SVG_FAMILIES[] = {"IPAGothic", "IPAexGothic", "Noto Sans CJK JP"};   // then sans-serif

void xml_escaped(std::string* out, const std::string& utf8) {
    for (char ch : utf8) {
        switch (ch) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '"': *out += "&quot;"; break;
        default: *out += ch;
        }
    }
}

// One glyph as Cairo places it: the page vectors of its em square's width
// and height, and the origin of its base line.
struct Glyph {
    Pt across, down, origin;
    uint32_t cp;
    bool small;          // a sub- or superscript
    double advance_em;   // the font's own advance: 1 a double-byte character, 0.5 a single-byte one
};

// A frame for SVG text: x along `across`, y along `down`, font-size the
// length of `down`; a point of the page in it.
struct TextFrame {
    Pt origin, ex, ey;
    double size;
};

bool text_frame(Pt origin, Pt across, Pt down, TextFrame* f) {
    double dl = std::hypot(down.x, down.y), al = std::hypot(across.x, across.y);
    if (!(dl > 1e-9) || !(al > 1e-9) || !finite(dl) || !finite(al)) return false;
    f->origin = origin;
    f->size = dl;
    f->ex = Pt{across.x / dl, across.y / dl};   // a font unit across is |across| / |down| page units
    f->ey = Pt{down.x / dl, down.y / dl};
    return true;
}

Pt in_frame(const TextFrame& f, Pt p) {
    double dx = p.x - f.origin.x, dy = p.y - f.origin.y;
    double exx = f.ex.x * f.ex.x + f.ex.y * f.ex.y;
    return Pt{(dx * f.ex.x + dy * f.ex.y) / exx, dx * f.ey.x + dy * f.ey.y};
}

void open_text(const Context& c, const TextFrame& f, const char* extra, std::string* out) {
    *out += "<text xml:space=\"preserve\" font-family=\"";
    std::string families;
    if (!g_font_family.empty()) families = "'" + g_font_family + "', ";
    for (const char* family : SVG_FAMILIES)
        if (g_font_family != family) families += "'" + std::string(family) + "', ";
    xml_escaped(out, families + "sans-serif");
    *out += "\" font-size=\"" + number(f.size) + "\" fill=\"" + rgb_text(c.colour_rgb) + "\" transform=\"matrix(" +
            number(f.ex.x) + " " + number(f.ex.y) + " " + number(f.ey.x) + " " + number(f.ey.y) + " " +
            number(f.origin.x) + " " + number(f.origin.y) + ")\"" + extra;
}

// Characters as <tspan> runs: each run starts at its first glyph's place
// and takes letter-spacing for the distance to the next one beyond the
// font's own advance (a full-width character one em, a single-byte one half
// an em), so a string spread along its base line keeps its look in a
// renderer that places the glyphs itself. Glyphs that do not follow one
// another along the frame's x (a turned text) are placed one by one.
void tspan_runs(const TextFrame& f, const std::vector<const Glyph*>& glyphs, double font_size, const char* extra,
                std::string* out) {
    std::vector<Pt> at;
    for (const Glyph* g : glyphs) at.push_back(in_frame(f, g->origin));
    const double level = 1e-3 * f.size;
    for (size_t i = 0; i < glyphs.size();) {
        size_t j = i + 1;
        double spacing = 0.0;
        if (j < glyphs.size() && glyphs[j]->advance_em == glyphs[i]->advance_em && std::fabs(at[j].y - at[i].y) < level &&
            at[j].x > at[i].x) {
            spacing = (at[j].x - at[i].x) - glyphs[i]->advance_em * font_size;
            while (j < glyphs.size() && glyphs[j]->advance_em == glyphs[i]->advance_em &&
                   std::fabs(at[j].y - at[i].y) < level &&
                   std::fabs((at[j].x - at[j - 1].x) - glyphs[i]->advance_em * font_size - spacing) < level)
                ++j;
        }
        *out += "<tspan x=\"" + number(at[i].x) + "\" y=\"" + number(at[i].y) + "\"";
        if (j - i > 1 && std::fabs(spacing) >= 0.0005) *out += " letter-spacing=\"" + number(spacing) + "\"";
        *out += extra;
        *out += ">";
        for (size_t k = i; k < j; ++k) xml_escaped(out, utf8_of(glyphs[k]->cp));
        *out += "</tspan>";
        i = j;
    }
}

// The string's <text>: every character at its glyph's place; sub- and
// superscripts in the string transparent, and drawn by their own elements.
void svg_text_string(Context& c, const std::vector<Glyph>& glyphs) {
    const Glyph* full = nullptr;
    for (const Glyph& g : glyphs)
        if (!g.small) {
            full = &g;
            break;
        }
    std::string& out = *c.svg_texts;
    TextFrame f;
    const Glyph& first = full ? *full : glyphs.front();
    Pt down = full ? first.down : Pt{first.down.x * 2, first.down.y * 2};
    if (!text_frame(first.origin, first.across, down, &f)) return;
    open_text(c, f, "", &out);
    out += ">";
    const std::string small_attrs = " font-size=\"" + number(f.size / 2) + "\" fill-opacity=\"0\"";
    for (size_t i = 0; i < glyphs.size();) {
        size_t j = i;
        std::vector<const Glyph*> run;
        for (; j < glyphs.size() && glyphs[j].small == glyphs[i].small; ++j) run.push_back(&glyphs[j]);
        if (glyphs[i].small) tspan_runs(f, run, f.size / 2, small_attrs.c_str(), &out);
        else tspan_runs(f, run, f.size, "", &out);
        i = j;
    }
    out += "</text>\n";
    for (const Glyph& g : glyphs) {
        if (!g.small) continue;
        TextFrame sf;
        if (!text_frame(g.origin, g.across, g.down, &sf)) continue;
        open_text(c, sf, " aria-hidden=\"true\"", &out);
        out += ">";
        tspan_runs(sf, {&g}, sf.size, "", &out);
        out += "</text>\n";
    }
}

void text_string(Context& c, Pt p1, Pt p2, const uint8_t* s, double w, double h, bool turned) {
    int n = cell_count(s);
    if (n <= 0) return;
    double dx = p2.x - p1.x, dy = p2.y - p1.y, len = std::hypot(dx, dy);
    Pt d = len > 0 ? Pt{dx / len, dy / len} : Pt{1.0, 0.0};
    Pt step{dx / n, dy / n};
    // Not turned: columns along the base line, rows up from it (the bottom of
    // the cell on the base line). Turned: the glyph stands upright beside a
    // base line that runs down the text, its top at the pen.
    Pt across = turned ? Pt{d.y * h, -d.x * h} : Pt{d.x * w, d.y * w};
    Pt down = turned ? Pt{d.x * w, d.y * w} : Pt{-d.y * h, d.x * h};
    auto cell_at = [&](Pt pen, double width_part, double height_part, bool raised) {
        Pt bottom_left = turned ? Pt{pen.x + down.x, pen.y + down.y} : pen;
        Pt dn{down.x * height_part, down.y * height_part};
        Pt tl{bottom_left.x - dn.x, bottom_left.y - dn.y};
        if (raised) tl = Pt{tl.x - dn.x, tl.y - dn.y};
        return Cell{tl, Pt{across.x * width_part, across.y * width_part}, dn};
    };
    const double half = c.face ? HALF_WIDTH_OUTLINE : HALF_WIDTH_DOTS;
    std::vector<Glyph> glyphs;   // for the SVG's <text>
    auto place = [&](const Cell& cell, uint16_t code, bool small) {
        if (!c.svg_texts) {
            glyph(c, cell, code);
            return;
        }
        uint32_t cp = sjis_code_to_unicode(code);
        if (cp < 0x20 || cp == 0x7F) return;
        Pt origin{cell.top_left.x + cell.down.x * FONT_ASCENT, cell.top_left.y + cell.down.y * FONT_ASCENT};
        glyphs.push_back(Glyph{cell.across, cell.down, origin, cp, small, code > 0xFF ? 1.0 : 0.5});
    };
    double cells = 0.0;
    int remaining = n;
    for (const uint8_t* q = s; *q && remaining > 0;) {
        Pt pen{p1.x + step.x * cells, p1.y + step.y * cells};
        if (starts_script(q)) {
            place(cell_at(pen, half, 0.5, q[1] == 'u'), q[2], true);
            q += 3;
            remaining -= 1;
            cells += 1;
        } else if (sjis_is_lead(*q) && q[1]) {
            place(cell_at(pen, 1.0, 1.0, false), uint16_t(q[0] << 8 | q[1]), false);
            q += 2;
            remaining -= 2;
            cells += 2;
        } else {
            place(cell_at(pen, half, 1.0, false), *q, false);
            q += 1;
            remaining -= 1;
            cells += 1;
        }
    }
    if (c.svg_texts && !glyphs.empty()) svg_text_string(c, glyphs);
}

void draw_text_section(Context& c) {
    const DrawingHeader& h = c.header;
    uint32_t n = whole_records(c, SECTION_TEXTS, h.text_count, TEXT_RECORD_SIZE);
    const uint8_t* p = section(c, SECTION_TEXTS, n, TEXT_RECORD_SIZE);
    uint64_t area_start = section_offset(h, SECTION_STRINGS);
    uint64_t area_end = std::min<uint64_t>(area_start + h.string_area_size, c.file->size());
    double factor = h.paper_code < 13 ? PAPER_FACTOR[h.paper_code] : 0.0;
    for (uint32_t i = 0; p && i < n; ++i) {
        TextRecord r = read_text_record(p + size_t(i) * TEXT_RECORD_SIZE);
        if (!layer_visible[r.layer] || r.text_type < 1 || r.text_type > TEXT_TYPES) continue;
        if (!coordinate_in_range(r.x1) || !coordinate_in_range(r.y1) || !coordinate_in_range(r.x2) ||
            !coordinate_in_range(r.y2))
            continue;
        uint32_t at = text_string_position(r, h);
        if (uint64_t(at) >= h.string_area_size || area_start + at >= area_end) continue;
        std::string s;
        for (uint64_t q = area_start + at; q < area_end && (*c.file)[q]; ++q) s += char((*c.file)[q]);
        double w_units, h_units;
        if (h.kind == 2) {
            w_units = h_units = double(FIGURE_TEXT_MM[r.text_type]) * h.scale_denominator;
        } else {
            w_units = h.text_width[r.text_type] * factor;
            h_units = h.text_height[r.text_type] * factor;
        }
        Pt a = to_page(c.map, r.x1, r.y1), b = to_page(c.map, r.x2, r.y2);
        double reach = std::hypot(b.x - a.x, b.y - a.y) + (w_units + h_units) * c.map.k;
        if (!finite(reach) || std::max(a.x, b.x) + reach < 0 || std::max(a.y, b.y) + reach < 0 ||
            std::min(a.x, b.x) - reach > c.map.width || std::min(a.y, b.y) - reach > c.map.height)
            continue;
        set_graphics_colour(c, text_colour[r.text_type]);
        text_string(c, a, b, reinterpret_cast<const uint8_t*>(s.c_str()), w_units * c.map.k, h_units * c.map.k,
                    (r.text_flags & 0x20) != 0);
    }
}

// ---------------------------------------------------------------------------
// The frame and the figure origin

void draw_paper_frame(Context& c) {
    stroke_style(c, FRAME_COLOUR, FRAME_WIDTH_MM * POINTS_PER_MM, FRAME_PATTERN);
    Pt a = to_page(c.map, 0, 0), b = to_page(c.map, PAPER_UNITS_W, PAPER_UNITS_H);
    cairo_new_path(c.cr);
    cairo_rectangle(c.cr, a.x, b.y, b.x - a.x, a.y - b.y);
    cairo_stroke(c.cr);
}

void draw_figure_origin(Context& c, bool cross) {
    Pt o = to_page(c.map, 0, 0);
    if (cross) {
        stroke_style(c, FRAME_COLOUR, FRAME_WIDTH_MM * POINTS_PER_MM, CROSS_PATTERN);
        cairo_new_path(c.cr);
        segment(c, Pt{-c.map.width * 2, o.y}, Pt{c.map.width * 3, o.y});
        segment(c, Pt{o.x, -c.map.height * 2}, Pt{o.x, c.map.height * 3});
        cairo_stroke(c.cr);
        return;
    }
    double half = MARK_PIXELS * 0.5 * c.map.dash_unit;
    if (o.x < -half || o.y < -half || o.x > c.map.width + half || o.y > c.map.height + half) return;
    set_graphics_colour(c, FRAME_COLOUR);
    if (c.svg_texts && c.after_texts) {
        *c.svg_texts += "<rect x=\"" + number(o.x - half) + "\" y=\"" + number(o.y - half) + "\" width=\"" +
                        number(2 * half) + "\" height=\"" + number(2 * half) + "\" fill=\"" + rgb_text(c.colour_rgb) +
                        "\"/>\n";
        return;
    }
    cairo_new_path(c.cr);
    cairo_rectangle(c.cr, o.x - half, o.y - half, 2 * half, 2 * half);
    cairo_fill(c.cr);
}

// ---------------------------------------------------------------------------

bool paper_scale(const DrawingHeader& h, const VectorOptions& o) {
    return !o.fit && h.kind == 1 && h.paper_code < 13 && PAPER_FACTOR[h.paper_code] > 0.0f;
}

PageMap page_map(const DrawingHeader& h, const VectorOptions& o) {
    PageMap m;
    double s = view.view_scale > 0 ? view.view_scale : 1.0;
    if (paper_scale(h, o) && h.paper_code < ISO_PAPERS) {
        // The frame fitted to the ISO sheet: one scale for both axes, centred.
        m.width = ISO_PAPER_MM[h.paper_code][0] * POINTS_PER_MM;
        m.height = ISO_PAPER_MM[h.paper_code][1] * POINTS_PER_MM;
        m.k = std::min(m.width / PAPER_UNITS_W, m.height / PAPER_UNITS_H);
        m.x0 = (m.width - PAPER_UNITS_W * m.k) / 2;
        m.y0 = (m.height + PAPER_UNITS_H * m.k) / 2;
    } else if (paper_scale(h, o)) {
        double mm_per_unit = 1.0 / (10.0 * double(PAPER_FACTOR[h.paper_code]));
        m.k = mm_per_unit * POINTS_PER_MM;
        m.width = PAPER_UNITS_W * m.k;
        m.height = PAPER_UNITS_H * m.k;
        m.x0 = 0.0;
        m.y0 = m.height;
    } else {
        // The preview's fit view, centred on a landscape A4 page.
        double ww = AREA_PIXELS_W / s, wh = AREA_PIXELS_H / s;
        m.width = A4_LANDSCAPE_MM[0] * POINTS_PER_MM;
        m.height = A4_LANDSCAPE_MM[1] * POINTS_PER_MM;
        m.k = std::min(m.width / ww, m.height / wh);
        double left = view.view_x_min, top = double(view.view_y_min) + wh;
        m.x0 = (m.width - ww * m.k) / 2 - left * m.k;
        m.y0 = (m.height - wh * m.k) / 2 + top * m.k;
    }
    m.dash_unit = m.k / s;
    return m;
}

bool read_whole_file(std::vector<uint8_t>* out) {
    int why = 0;   // a member of an archive is read from memory
    int fd = archive_open(target_path, ARCHIVE_PREVIEW_LIMIT, nullptr, &why);
    if (fd < 0) return false;
    out->clear();
    uint8_t block[READ_BLOCK];
    int n;
    while (long(out->size()) < FILE_LIMIT && (n = dos_read(fd, block, sizeof block)) > 0)
        out->insert(out->end(), block, block + n);
    dos_close(fd);
    return true;
}

// A comment line as text: up to its NUL, without the blanks at its end
// (single- and full-width), control bytes as blanks.
std::string comment_text(const uint8_t* bytes) {
    std::string s;
    for (int i = 0; i < COMMENT_SIZE && bytes[i]; ++i) s += char(bytes[i] < 0x20 ? ' ' : bytes[i]);
    for (;;) {
        if (!s.empty() && s.back() == ' ') {
            s.pop_back();
        } else if (s.size() >= 2 && uint8_t(s[s.size() - 2]) == 0x81 && uint8_t(s.back()) == 0x40 &&
                   (s.size() == 2 || !sjis_is_lead(uint8_t(s[s.size() - 3])))) {
            s.resize(s.size() - 2);
        } else {
            break;
        }
    }
    return s;
}

// Title: the two comment lines (the file name when both are empty); creator;
// the drawing's modification time as the creation and modification date.
void set_pdf_metadata(cairo_surface_t* surface, const uint8_t* header_bytes, const VectorOptions& o) {
    std::string sjis;
    for (int offset : COMMENT_OFFSETS) {
        std::string line = comment_text(header_bytes + offset);
        size_t lead = line.find_first_not_of(' ');
        if (lead == std::string::npos) continue;
        if (!sjis.empty()) sjis += ' ';
        sjis += line.substr(lead);
    }
    std::string title;
    sjis_to_utf8(sjis, &title);
    if (title.empty() && o.name) title = o.name;
    if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    std::string creator = std::string(CREATOR_NAME) + ZEP_VERSION;
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, creator.c_str());
    if (o.modified < 0) return;
    std::time_t t = std::time_t(o.modified);
    const std::tm* local = std::localtime(&t);
    if (!local) return;
    char date[40] = {}, zone[8] = {};
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", local);
    std::string iso = date;
    if (std::strftime(zone, sizeof zone, "%z", local) == 5)   // +hhmm
        iso += std::string(zone, 3) + ":" + std::string(zone + 3);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, iso.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_MOD_DATE, iso.c_str());
}

// Cairo's output on its way to the caller. For an SVG the last bytes are
// held back, so that the text elements can go in before its closing tag.
constexpr size_t SVG_HELD_BYTES = 256;
constexpr char SVG_END[] = "</svg>";

struct Sink {
    VectorWrite write;
    void* ctx;
    bool hold;
    std::string held;
};

bool sink_out(Sink* w, const std::string& bytes) {
    return bytes.empty() || w->write(w->ctx, reinterpret_cast<const uint8_t*>(bytes.data()), unsigned(bytes.size()));
}

cairo_status_t write_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* w = static_cast<Sink*>(closure);
    if (!w->hold) return w->write(w->ctx, data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    w->held.append(reinterpret_cast<const char*>(data), length);
    if (w->held.size() <= 2 * SVG_HELD_BYTES) return CAIRO_STATUS_SUCCESS;
    std::string out = w->held.substr(0, w->held.size() - SVG_HELD_BYTES);
    w->held.erase(0, out.size());
    return sink_out(w, out) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// The held end of an SVG with the texts before its closing tag.
bool finish_svg(Sink* w, const std::string& texts) {
    size_t end = w->held.rfind(SVG_END);
    if (end == std::string::npos) return false;
    return sink_out(w, w->held.substr(0, end)) && sink_out(w, texts) && sink_out(w, w->held.substr(end));
}

}  // namespace

void vector_export_release() {
    if (!g_font_looked) return;
    if (g_font_face) cairo_font_face_destroy(g_font_face);
    g_font_face = nullptr;
    g_font_looked = false;
    cairo_debug_reset_static_data();   // Cairo's font caches hold fontconfig patterns
    FcFini();
}

int vector_export(const VectorOptions& options, VectorWrite write, void* ctx) {
    std::vector<uint8_t> file;
    if (!read_whole_file(&file)) return -1;
    uint8_t header_bytes[HEADER_SIZE];
    std::memset(header_bytes, 0, sizeof header_bytes);
    std::memcpy(header_bytes, file.data(), std::min(file.size(), sizeof header_bytes));
    int kind = drawing_kind(header_bytes);
    if (kind == 0) return -1;

    Context c;
    c.header = parse_summary(header_bytes, kind);
    c.header.kind = uint16_t(kind);
    c.map = page_map(c.header, options);
    c.opt = &options;
    c.file = &file;
    c.face = japanese_font();
    c.colour_rgb = 0;
    c.after_texts = false;
    std::string svg_texts;
    c.svg_texts = options.format == VECTOR_SVG && c.face ? &svg_texts : nullptr;

    Sink sink{write, ctx, options.format == VECTOR_SVG, std::string()};
    cairo_surface_t* surface =
        options.format == VECTOR_PDF
            ? cairo_pdf_surface_create_for_stream(write_bytes, &sink, c.map.width, c.map.height)
            : cairo_svg_surface_create_for_stream(write_bytes, &sink, c.map.width, c.map.height);
    if (options.format == VECTOR_SVG) cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PT);
    else set_pdf_metadata(surface, header_bytes, options);
    c.cr = cairo_create(surface);

    cairo_set_source_rgb(c.cr, options.print ? 1.0 : 0.0, options.print ? 1.0 : 0.0, options.print ? 1.0 : 0.0);
    cairo_paint(c.cr);
    cairo_set_line_join(c.cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(c.cr, CAIRO_LINE_CAP_BUTT);

    if (kind == 1) {
        draw_paper_frame(c);
        draw_line_section(c);
        draw_arc_section(c);
        draw_text_section(c);
        c.after_texts = true;
        draw_point_section(c);
    } else {
        draw_figure_origin(c, true);
        draw_line_section(c);
        draw_arc_section(c);
        draw_point_section(c);
        draw_text_section(c);
        c.after_texts = true;
        draw_figure_origin(c, false);
    }

    cairo_show_page(c.cr);
    cairo_destroy(c.cr);
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return -1;
    if (sink.hold && !finish_svg(&sink, svg_texts)) return -1;
    return 0;
}
