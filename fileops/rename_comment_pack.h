// The per-file steps of rename, comment edit and packing, run inside the frame
// of run_file_operation.
//
// Operations: rename_step, comment_step, pack_prepare, pack_step, pack_finish.
// Table: ARCHIVERS (the words each archiver gets).
#pragma once
#include "browser/file_entry.h"
#include "fileops/file_operations.h"

// Each step returns its FileOpResult and counts its own failures.
int rename_step(FileOpRun* run, FileEntry& e);
int comment_step(FileOpRun* run, FileEntry& e);
// The archive name prompt and the screen handed to the archiver; false when
// the user left with ESC (nothing packed).
bool pack_prepare(FileOpRun* run);
int pack_step(FileOpRun* run, FileEntry& e);
// The screen set up again and the folder read again.
void pack_finish(FileOpRun* run);
