// DOS-style file services over the host file system.
//
// Drives A: to Z: map to host folders (ZEP_DRIVES, e.g. "C=/;D=/mnt/data";
// default C: = "/"; an item not of the form LETTER=/folder fails dos_init).
// DOS names are 8.3, upper case, Shift-JIS; host names that do not fit get
// BASENA~N.EXT aliases, each given to one host name once and kept until the next
// dos_init (a name added later takes a number not used before in its folder).
// Nothing outside a drive's folder is reachable, by a path, a link or a race:
// every host object is opened beneath a descriptor of the drive's folder, and
// ".." never climbs above a drive's root.
//
// Operations:
//   dos_init            read the drive map, set the current drive and directory;
//                       false (the reason on standard error, one line) for a bad map
//   dos_findfirst/next  directory search (hidden = dotfiles left out)
//   dos_fullpath        full-path resolution (drive added, "." and ".." folded)
//   dos_getdrive/dos_getcwd   current drive (1 = A:) and its current directory
//   dos_open/read/seek/close  file handles (modes 1 and 2 and the writing services: dos_write.h)
//   dos_host_path       the host path a DOS path resolves to
//   dos_resolve_target  the folder (a descriptor beneath the drive) and host name
//                       a DOS path's last component stands for: for the writing services
//   dos_target_close    release what dos_resolve_target holds
//   dos_check_identity  whether a DOS path still names the host file a search saw
//   dos_path_of_host    the DOS path of a host file or folder inside a drive
//   dos_path_of_typed   the DOS path of a folder typed with host names in DOS form
//   dos_open_host_ci    open a file of a host folder by a name of any case
//   dos_names_of        DOS names for the Shift-JIS names of one folder that is
//                       no host folder (an archive's): the rules of host names
//   dos_folder_readings how many times a folder was read whole (tests, benches)
//   dos_console_printf  formatted output on the DOS console (Shift-JIS text)
//   dos_console_write   the same for a ready string
//   dos_console_getch   console input without echo: one byte of the next key
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t DOS_ATTR_RDONLY = 0x01;
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint8_t DOS_ATTR_VOLUME = 0x08;
constexpr uint8_t DOS_ATTR_DIR = 0x10;
constexpr uint8_t DOS_ATTR_ARCH = 0x20;

// DOS error codes returned by the services.
constexpr int DOS_ENOFILE = 2;      // file not found
constexpr int DOS_ENOPATH = 3;      // path not found
constexpr int DOS_EMFILE = 4;       // too many open files (no free handle)
constexpr int DOS_EACCES = 5;       // access denied
constexpr int DOS_EBADF = 6;        // invalid handle
constexpr int DOS_ENOTREADY = 21;   // drive not ready (drive not mapped)
constexpr int DOS_ENOMORE = 18;     // no more files

constexpr int DOS_PATH_MAX = 260;

struct DosFind {
    char name[13];        // 8.3 name, upper case, Shift-JIS, NUL-terminated
    uint8_t attr;
    uint16_t time, date;  // DOS packed forms, local time
    uint32_t size;
    uint64_t dev, ino;    // host identity of the entry (of a link's target), for dos_check_identity
    int search;           // internal: slot of the search in progress, -1 none
};

bool dos_init();

int dos_findfirst(const char* pattern, unsigned attrib, DosFind* ff);  // 0 or DOS error (DOS_EACCES: folder unreadable)
int dos_findnext(DosFind* ff);                                          // 0 or DOS_ENOMORE

// Writes the resolved path (e.g. "C:\DATA\PLAN.JWC") into out; nullptr on failure.
char* dos_fullpath(char* out, const char* path, int size);
int dos_getdrive();
int dos_getcwd(char* out, int size);   // "C:\HOME\U" (no trailing backslash but for the root); 0, or -1 when it does not fit

constexpr int DOS_O_RDONLY = 0;
int dos_open(const char* path, int mode);           // handle >= 0, or -(DOS error)
int dos_read(int handle, void* buf, unsigned count); // bytes read, or -(DOS error)
long dos_seek(int handle, long offset, int whence);  // whence 0 set, 1 current, 2 end; -1 on error
// A second, quiet look at bytes already read with dos_read, from any thread:
// reads count bytes at offset without moving the file position, asks nothing
// on a failing device and injects no faults; bytes read, or -1.
int dos_read_again(int handle, long offset, void* buf, unsigned count);
// Moves the file on over the next count bytes as dos_read would, without
// copying them anywhere: the same faults, the same critical-error prompt on a
// failing device, the same short count at the file's end. For a reader whose
// helpers take the bytes themselves with dos_read_again. Bytes passed, or
// -(DOS error).
int dos_read_past(int handle, unsigned count);
// 0, or -(DOS error) when the file system refused what was written (the
// handle is closed either way).
int dos_close(int handle);

bool dos_host_path(const char* dos_path, std::string* host_path);

// What the last component of a DOS path stands for on the host, for services
// that create, delete, rename or re-date it:
//   dir_fd   an O_PATH descriptor of the folder holding it, opened beneath the
//            drive's folder (use it as the dirfd of openat, unlinkat, renameat2,
//            fstatat, utimensat; never a path string)
//   leaf     its host name: the host name the DOS name was given to (also when
//            that file is gone now), else the DOS name as given (blanks of the
//            list form removed, ASCII letters in upper case)
//   exists   whether dir_fd holds leaf now (fstatat, links not followed);
//            then is_dir, dev and ino describe it
struct DosTarget {
    int dir_fd = -1;
    std::string leaf;
    bool exists = false;
    bool is_dir = false;
    uint64_t dev = 0, ino = 0;
};
// 0, or DOS_ENOTREADY, DOS_ENOPATH (a folder on the way is missing or the path
// is too long), DOS_EACCES (the path names a drive's root). On 0 the caller ends
// with dos_target_close.
int dos_resolve_target(const char* dos_path, DosTarget* target);
void dos_target_close(DosTarget* target);

// 0 when the DOS path (links followed inside the drive) names the host file of
// the given identity (DosFind's dev and ino of a listed entry); DOS_ENOFILE when
// it names another file or none, or another DOS error from the resolution.
int dos_check_identity(const char* dos_path, uint64_t dev, uint64_t ino);

// For tests: true makes every open take the component walk with O_NOFOLLOW, as
// on a kernel without openat2; false goes back to openat2 where it exists.
void dos_use_walk_only(bool on);

// The DOS path ("C:\DATA\SITE_P~1.JWC", Shift-JIS) of an existing host file or
// folder (host_path UTF-8, absolute or relative to the working directory, links
// resolved) that lies inside a mapped drive. False when it names nothing, lies
// outside every drive, passes through a name without a DOS name (a dotfile) or
// would not fit DOS_PATH_MAX.
bool dos_path_of_host(const char* host_path, std::string* dos_path);

// The DOS path of an existing folder written as a DOS-form path whose
// components may be host names (C:\HOME\U\OLD PLANS\TRASH, Shift-JIS): each
// is taken as a DOS name or, failing that, as a host name of its folder in any
// ASCII case. False when a component names nothing or the end is no folder.
bool dos_path_of_typed(const char* typed, std::string* dos_path);

// Opens, for reading, the file of host folder host_dir whose name equals name
// without regard to case (ZEP.CFG beside the program). Handle, or -(DOS error).
int dos_open_host_ci(const char* host_dir, const char* name);

// The DOS name of each name (same order), by the rules that host names follow:
// an 8.3 name stands in upper case, the others get BASENA~N.EXT aliases, given
// in bytewise order of the names; "" where none could be made.
void dos_names_of(const std::vector<std::string>& sjis_names, std::vector<std::string>* dos_names);
// Readings of whole folders (a search, or a name book filled) since the start.
unsigned long dos_folder_readings();

void dos_console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dos_console_write(const char* sjis);
uint8_t dos_console_getch();
