// The rules the three renderers share, and the walk of a section: chunked
// reads, input tests at fixed record positions, layers, pen colours, line
// patterns, culling, the dot rule, and the band threads that draw a large
// section (render_walk.cpp). The renderers: lines and points
// (render_lines.h), arcs and ellipses (render_arcs.h), texts (render_texts.h).
//
// Operations: walk_records, plot_dot, dot_rule_colour, record_pen, record_pattern, read_chunk,
// coordinate_in_range, section_start, draw_far_segment, band_meets_rows; for the line renderer
// share_dot. Tables: line_patterns, layer_visible. State: drawing_file, renderer_input_test,
// render_reference, render_threads, band_trials, band_verdict, band_trial_chunks, render_by_rows,
// band_min_records; band_row_lo, band_row_hi, share_dots.
#pragma once
#include <cstdint>

extern const uint16_t line_patterns[19];
extern uint16_t layer_visible[256];
extern int drawing_file;    // DOS handle of the file being drawn, -1 none

// The input test the renderers make at their fixed record positions:
// input_pending, unless a test counts the calls through its own function.
extern int (*renderer_input_test)();

// How the renderers walk their sections. render_reference puts every record
// through the general mapping and primitives on one thread: the picture the
// fast paths and the bands are checked against. Otherwise a section of at
// least band_min_records[kind] records is drawn in horizontal bands, one
// thread each, render_threads of them (0: as many as the host gives).
extern bool render_reference;
extern int render_threads;
// Whether the threads are taken where they pay: a section that could take
// them walks its first chunks on one thread, then a few on the threads, and
// goes on the way that drew faster (band_trials, on by default; tests turn
// it off to have every section on the threads). band_verdict, for tests:
// 1 the threads always pay, -1 never, 0 as timed.
// While the threads go on, they are given up for one walk as soon as they
// draw slower than it. band_verdict 2 (tests): they pay, and are given up at
// the first look. band_trial_chunks: the chunks of the two trials and
// between two looks (tests make them short).
extern bool band_trials;
extern int band_verdict;
extern uint32_t band_trial_chunks[3];
// How the threads share a section: each draws its share of the records into
// planes of its own (in OR mode, whose result does not depend on the order of
// the lines; the walking thread applies the dot rule in the section's order);
// with render_by_rows (tests, and any other write mode) each draws every
// record's dots in its band of rows.
extern bool render_by_rows;
constexpr int BAND_LINES = 0, BAND_ARCS = 1, BAND_POINTS = 2;
// Below these a section takes one walk: starting and waking the band threads
// costs more than they save there.
constexpr uint32_t LINE_BAND_MIN = 200000, ARC_BAND_MIN = 20000, POINT_BAND_MIN = 200000;
extern uint32_t band_min_records[3];
// Rows of the drawing area the calling thread draws (all of them outside
// the bands); true when rows row_lo..row_hi meet them.
bool band_meets_rows(int row_lo, int row_hi);
// Walks a section from the current file position: chunks of per_chunk
// records, an input test before chunk positions 0, test_every, 2 test_every,
// ..., and draw for each run of records between two tests, on the bands when
// the section is large enough. 1 when input was waiting, else 0.
// cost, for splitting the rows among the bands: false when the record costs
// a band nothing worth counting, else the rows of the drawing area it falls
// on and a rough cost of drawing it (in units of a dot): what each band that
// it reaches pays, and its dots.
struct ScreenMap;
using RecordCost = bool (*)(const uint8_t* record, const ScreenMap& m, int* row_first, int* row_last, float* record_cost,
                            float* dots);
int walk_records(uint32_t count, int record_size, uint32_t per_chunk, uint32_t test_every, int kind,
                 void (*draw)(const uint8_t* base, uint32_t first, uint32_t last), RecordCost cost = nullptr);

// The dot rule: screen pixel (sx, sy) in colour number `colour` of a record.
// On the threads that share a section's records the dot is kept, and the
// walking thread applies the rule in the section's order; so every dot of the
// rule goes through here (or the lines' own equivalent), never to dot_map.
void plot_dot(int sx, int sy, int colour);
// The same for a caller that draws the dot itself (in OR mode, where it may
// come after later dots' tests): the rule's test on the spot, and the
// graphics colour to draw the dot in, or -1 when the rule leaves it out (or
// the walking thread takes it from a share thread).
int dot_rule_colour(int sx, int sy, int colour);

// Graphics colour of a record's colour number; numbers above 6 (later jw_cad
// versions have more pens) reuse pens 1..6 in turn: 7 -> 1, 8 -> 2, 9 -> 3, ...
int record_pen(int colour);
// Line-style mask of a record's line type; types above 18 carry attribute
// bits in the high nibble and are drawn with the pattern of their low nibble.
uint16_t record_pattern(int line_type);
// A line between two screen positions (whole numbers held as doubles) that
// may lie far beyond 16 bits, in the current colour and style: the visible
// part gets the dots and dashes of the whole line between those ends.
void draw_far_segment(double x1, double y1, double x2, double y2);
// The coordinate range rule, false also for NaN.
bool coordinate_in_range(float v);
// Reads the next chunk of bytes bytes of the section into io_buffer; the
// number of whole records in it (fewer at the end of a short file, 0 on error).
uint32_t read_chunk(int bytes, int record_size);
// Takes a section's start from data_offset, advances data_offset past
// count records of record_size bytes (held to 32 bits) and seeks to the start.
// False when there is nothing to read (no records, no file, seek failed).
bool section_start(uint32_t count, int record_size);

// Between the walk and the line renderer.

// Their initializers are constants. Said so (GCC's __constinit), the line
// renderer reads them without a test for a dynamic one.
#if defined(__GNUC__) && !defined(__clang__)
#define RENDER_CONSTINIT __constinit
#else
#define RENDER_CONSTINIT
#endif

constexpr int DOT_GRID_WIDTH = 544, DOT_GRID_HEIGHT = 382, DOT_ROW_BYTES = 68;
constexpr uint32_t LINE_TEST_EVERY = 256;
constexpr uint16_t SOLID_STYLE = 0xFFFF;
constexpr int HIGHEST_GFX_COLOUR = 15;
constexpr double BAND_Y_MARGIN = 3.0;            // rows a band's y window reaches beyond its rows

// Rows of the drawing area this thread draws: everything on one thread,
// one band of them on a band thread.
extern RENDER_CONSTINIT thread_local int band_row_lo, band_row_hi;

// The dots of the dot rule that a share thread met, in its records' order:
// the walking thread applies them, in the order of the whole section.
struct ShareDot {
    int16_t x, y;
    uint8_t colour;   // graphics colour
};
constexpr uint32_t SHARE_DOTS = 32768;   // >= the records of the chunks a share may lag (16 x 1024)
struct ShareDots {
    ShareDot dot[SHARE_DOTS];
    uint32_t next = 0;   // dots put so far, counted on (the ring index is next % SHARE_DOTS)
};
extern RENDER_CONSTINIT thread_local ShareDots* share_dots;   // set on a share thread

inline void share_dot(int sx, int sy, int gfx_colour) {
    ShareDots& d = *share_dots;
    d.dot[d.next % SHARE_DOTS] = ShareDot{int16_t(sx), int16_t(sy), uint8_t(gfx_colour)};
    ++d.next;
}
