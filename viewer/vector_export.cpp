#include "viewer/vector_export.h"
int vector_export(const VectorOptions&, VectorWrite, void*) { return -1; }
void vector_page_size(const VectorOptions&, double* w, double* h) { *w = A4_LANDSCAPE_MM[0]; *h = A4_LANDSCAPE_MM[1]; }
