// LHA archives walked as folders. A DOS path that passes through an .LZH file
// names a place inside it: C:\DATA\OLD.LZH\ is the archive's top folder,
// C:\DATA\OLD.LZH\PLANS\A.JWC a member. Folders come from the members' paths;
// each folder's names get DOS names by the rules of host names. Nothing inside
// an archive is ever written: members are read into memory, copied out by the
// backup, or copied to the private folder for the launcher.
//
// One archive's list is kept (the last one entered or read); it is read again
// at each scan and whenever the archive file has changed since.
//
// Operations:
//   archive_split        whether a path lies inside an archive, and where it enters it
//   archive_inside       the same as a yes or no
//   archive_is_file      whether a path names an .LZH file that may be entered
//   archive_folder_find  the entries of a folder inside an archive, as a search finds them
//   archive_open         open for reading: a member decompressed into memory, else the file
//   archive_copy_out     a member written to the private folder (for the launcher)
//   archive_member_path  the DOS path of a member named by its stored path
//   archive_members      every member of an archive with its stored and DOS paths
//   archive_failure_text the message-row text of an archive_open or archive_copy_out failure
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/dos/lzh_archive.h"

// Largest member decompressed for a preview, and for a copy (backup, launch).
constexpr uint32_t ARCHIVE_PREVIEW_LIMIT = 64u << 20;
constexpr uint32_t ARCHIVE_COPY_LIMIT = 512u << 20;

// Extra results beside the LZH_* codes.
constexpr int ARCHIVE_NOT_FOUND = 20;   // no such member or folder in the archive
constexpr int ARCHIVE_NESTED = 21;      // an archive inside an archive: listed, not entered
constexpr int ARCHIVE_UNREADABLE = 22;  // the archive cannot be opened or read

// archive: the archive's DOS path (no trailing backslash); rest: the part
// after its backslash ("" at its top). False for paths outside every archive,
// also for the archive's own path without a backslash after it.
bool archive_split(const char* path, std::string* archive, std::string* rest);
bool archive_inside(const char* path);
// An .LZH file outside every archive (blanks of the list form allowed).
bool archive_is_file(const char* path);

// Fills found with ".", "..", the folders and the members of the folder that
// dir_path names (every member, whatever its extension; the scan filters).
// With cut set, a dir_path that names a member is cut back to its folder
// (dir_path is then rewritten, ending with a backslash). 0, ARCHIVE_NOT_FOUND,
// ARCHIVE_UNREADABLE; *damaged tells that the archive is damaged (the members
// before the damage are listed).
int archive_folder_find(char* dir_path, std::vector<DosFind>* found, bool* damaged);

// A DOS handle for reading path. Inside an archive: the member, read whole into
// memory (limit bytes at most; stop, when given, is asked between blocks), and
// *why tells a failure (LZH_* or ARCHIVE_* codes, 0 when the member was not
// found); outside: dos_open, *why 0. Handle, or -(DOS error) or -1.
int archive_open(const char* path, uint32_t limit, LzhStopTest stop, int* why);

// The member path names, copied to the private folder: *host_path names the
// copy; LZH_OK or an LZH_* / ARCHIVE_* code.
int archive_copy_out(const char* path, std::string* host_path);

// The DOS path of the member that member names inside the archive at
// archive_dos: its parts, between '/' or '\', are the names stored in the
// archive (Shift-JIS) or their DOS names, letters in either case. False when
// the archive holds no such member.
bool archive_member_path(const char* archive_dos, const std::string& member, std::string* dos_path);

// Every member of the archive at archive_dos that the browser can reach, in
// the order of the names inside each folder (a folder's members first, then
// its folders'): the member's path as stored (Shift-JIS, '\' between the
// parts), its DOS path (for archive_open), its size and time.
struct ArchiveMemberInfo {
    std::string stored;
    std::string dos_path;
    uint32_t size;
    int64_t mtime;
};
// 0, or ARCHIVE_UNREADABLE; *damaged tells that the list stops at a damage.
int archive_members(const char* archive_dos, std::vector<ArchiveMemberInfo>* out, bool* damaged);

// Shift-JIS text for the message row.
const char* archive_failure_text(int why);
