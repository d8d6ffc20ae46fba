// The drawing on show as vectors (PDF or SVG through Cairo): lines with their
// line types as dash patterns, arcs and tilted ellipses as curves, points, and
// texts in an outline font. The page: for the papers A0-A4 that paper's ISO
// size (landscape) with the paper frame fitted to it, for the larger papers
// the frame at its real size, and otherwise (or with `fit`) the fit view on
// an A4 page. A PDF carries the comment lines as its title, the program as its
// creator and the drawing's modification time as its date.
//
// Operations: vector_export, vector_export_release.
// Tables: DEFAULT_PEN_WIDTHS_MM, A4_LANDSCAPE_MM, ISO_PAPER_MM.
#pragma once
#include <cstdint>

constexpr int VECTOR_PENS = 6;
constexpr double DEFAULT_PEN_WIDTHS_MM[VECTOR_PENS] = {0.13, 0.18, 0.25, 0.35, 0.5, 0.7};
constexpr double A4_LANDSCAPE_MM[2] = {297.0, 210.0};
// Paper codes 0-4: A0 to A4, landscape (width, height).
constexpr double ISO_PAPER_MM[5][2] = {{1189.0, 841.0}, {841.0, 594.0}, {594.0, 420.0}, {420.0, 297.0}, {297.0, 210.0}};

enum VectorFormat { VECTOR_PDF, VECTOR_SVG };

struct VectorOptions {
    VectorFormat format = VECTOR_PDF;
    bool print = false;   // black on white instead of the pens' colours on black
    bool fit = false;     // the whole drawing on an A4 page instead of the paper's size
    double widths_mm[VECTOR_PENS] = {DEFAULT_PEN_WIDTHS_MM[0], DEFAULT_PEN_WIDTHS_MM[1],   // pens 1..6
                                     DEFAULT_PEN_WIDTHS_MM[2], DEFAULT_PEN_WIDTHS_MM[3],
                                     DEFAULT_PEN_WIDTHS_MM[4], DEFAULT_PEN_WIDTHS_MM[5]};
    int64_t modified = -1;        // the drawing's modification time (seconds since 1970), -1 unknown
    const char* name = nullptr;   // UTF-8 file name: the title when the comment lines are empty
};

// The bytes of the output go to write(ctx, bytes, count), which returns false
// on failure.
using VectorWrite = bool (*)(void* ctx, const uint8_t* bytes, unsigned count);

// Draws the file that the last preview_drawing recognised and drew (its
// target_path, header, layers and fit view). 0 done, -1 the file could not be
// read again or the output failed.
int vector_export(const VectorOptions& options, VectorWrite write, void* ctx);

// Gives back the font and the font libraries' caches (at the end of the process).
void vector_export_release();
