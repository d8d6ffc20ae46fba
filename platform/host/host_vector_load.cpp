// The vector export (PDF and SVG), loaded on its first use.
//
// The export (viewer/vector_export.cpp) is built as the module zep-vector.so,
// which alone links Cairo, fontconfig, FreeType and the libraries they bring:
// a run that writes a PNG, a thumbnail, a DXF or the catalogue starts without
// loading and relocating them, which took about as long as the thumbnail
// itself. host_module_open finds the module (beside the program, in
// ../lib/zep/ from it, ...); the module takes the drawing, the view and the
// fonts from the program, which exports them for it.
//
// Operations: vector_export, vector_export_release (viewer/vector_export.h).
#include <cstdio>
#include <string>

#include "platform/host/host_module.h"
#include "viewer/vector_export.h"

namespace {

constexpr const char* MODULE_NAME = "zep-vector.so";
constexpr const char* EXPORT_NAMES[] = {"zep_vector_export", "zep_vector_export_release"};

using ExportFn = int (*)(const VectorOptions*, VectorWrite, void*);
using ReleaseFn = void (*)();

ExportFn g_export = nullptr;
ReleaseFn g_release = nullptr;

// The module's functions, loaded once; false (told on stderr) when it cannot be.
bool load() {
    if (g_export) return true;
    void* f[2];
    std::string reason;
    if (!host_module_open(MODULE_NAME, EXPORT_NAMES, 2, f, &reason)) {
        std::fprintf(stderr, "zep-render: cannot write PDF or SVG: %s\n", reason.c_str());
        return false;
    }
    g_export = reinterpret_cast<ExportFn>(f[0]);
    g_release = reinterpret_cast<ReleaseFn>(f[1]);
    return true;
}

}  // namespace

int vector_export(const VectorOptions& options, VectorWrite write, void* ctx) {
    if (!load()) return -1;
    return g_export(&options, write, ctx);
}

// Nothing to give back when the export was never used.
void vector_export_release() {
    if (g_release) g_release();
}
