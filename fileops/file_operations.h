// Batch operations on marked files (trash, backup, delete, rename, comment, pack).
//
// Operations: run_file_operation, copy_file_keep_time, fileop_folder_check (a
// -B or -D folder put in its DOS form when needed, or named on the message row
// once when it does not exist); for the per-file steps of rename_comment_pack:
// fileop_message, fileop_beep, entry_identity.
#pragma once
#include <cstdint>

#include "browser/file_entry.h"
#include "platform/dos/dos_write.h"

constexpr uint16_t FILEOP_DUSTMOVE = 1;
constexpr uint16_t FILEOP_BACKUP = 2;
constexpr uint16_t FILEOP_DELETE = 4;
constexpr uint16_t FILEOP_RENAME = 8;
constexpr uint16_t FILEOP_COMMENT = 16;
constexpr uint16_t FILEOP_LHA_A = 32;

// FileOpResult of one file.
constexpr int FILEOP_NOT_DONE = 0;
constexpr int FILEOP_GONE = 1;
constexpr int FILEOP_KEPT = 2;

constexpr int FILEOP_PATH = 260;
constexpr int MESSAGE_COL = 15;
constexpr int MESSAGE_CELLS = 65;
constexpr uint16_t ATTR_MESSAGE = 0xC1;
constexpr uint16_t ATTR_FIELD = 0xA1;

void fileop_folder_check(char* folder);

// The state of one run.
struct FileOpRun {
    char source[FILEOP_PATH];
    char dest[FILEOP_PATH];
    int dest_prefix;          // length of the prefix in dest
    uint16_t failures;
    uint16_t total;
    int ask_overwrite;
    int overwrite_all;
    int redraw;
};

void run_file_operation(uint16_t code);

// 0 copied, 1 failed, 2 the destination exists (only with overwrite 0).
// expect: the file the source must be (or nullptr); made: the copy's identity.
int copy_file_keep_time(const char* source, const char* dest, int overwrite,
                        const DosIdentity* expect = nullptr, DosIdentity* made = nullptr);

// The message row cleared and a text shown at its start.
void fileop_message(const char* text);
void fileop_beep();
// The file the scan saw for the entry (device, inode; for a file also its size,
// date and time); nullptr when not known.
const DosIdentity* entry_identity(const FileEntry& e);
