// The drawing on show as DXF (R2007, AC1021, UTF-8) for today's CAD programs:
// model space in millimetres at real size, every record one entity (LINE,
// POINT, CIRCLE, ARC, ELLIPSE, TEXT) on a layer named after its group and
// layer ("0-3"), in the ACI colour of its pen, the pen's width as its line
// weight and its line type as an LTYPE of dashes in millimetres on the paper.
//
// Operations: dxf_export, dxf_real_size_factor.
#pragma once
#include <cstdint>

#include "viewer/drawing_format.h"
#include "viewer/vector_export.h"

struct DxfOptions {
    double widths_mm[VECTOR_PENS] = {DEFAULT_PEN_WIDTHS_MM[0], DEFAULT_PEN_WIDTHS_MM[1], DEFAULT_PEN_WIDTHS_MM[2],
                                     DEFAULT_PEN_WIDTHS_MM[3], DEFAULT_PEN_WIDTHS_MM[4], DEFAULT_PEN_WIDTHS_MM[5]};
};

// Millimetres of the real object per drawing unit: a paper unit is
// 1 / (10 x factor) mm on the paper (the factor of the paper code; a code
// without one takes A4's), times the scale denominator (1 without a scale);
// figure files are in millimetres already (1).
double dxf_real_size_factor(const DrawingHeader& h);

// Writes the file that the last preview_drawing recognised (its target_path,
// layers and pens) through write(ctx, bytes, count), a block at a time, so
// memory stays the same whatever the drawing's size. 0 done, -1 the file could
// not be read again or the output failed.
int dxf_export(const DxfOptions& options, VectorWrite write, void* ctx);
