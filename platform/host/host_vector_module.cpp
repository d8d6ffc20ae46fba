// The names the module zep-vector.so gives the vector export by, for its
// loader (host_vector_load.cpp): vector_export and vector_export_release under
// C names, so that dlsym finds them whatever the compiler makes of C++ names.
// Built into the module only.
//
// Operations: zep_vector_export, zep_vector_export_release.
#include "viewer/vector_export.h"

extern "C" {
int zep_vector_export(const VectorOptions* options, VectorWrite write, void* ctx) {
    return vector_export(*options, write, ctx);
}
void zep_vector_export_release() { vector_export_release(); }
}
