// What the three parts of the DOS file services share (internal to
// platform/dos/; nothing else includes this): the drive table, the name
// books, the searches and handles in progress, and the operations one part
// takes from another. The parts: the drive map and the resolution of DOS
// paths beneath a drive's folder (dos_drives.cpp), the name books with their
// aliases (dos_names.cpp), the file and search services (dos_file.cpp).
//
// Operations (each part's own are listed in its file):
//   is_sep, char_len, upper_ascii, lookup_key, host_to_sjis, fits_8_3
//                      the bytes of DOS names (dos_names.cpp)
//   read_folder, book_host, book_dos, host_name_of, dos_name_of
//                      a folder's names through its book
//   host_join, open_beneath, resolve, retry_missing_drive
//                      paths beneath a drive (dos_drives.cpp)
//   end_search         a search given up (dos_file.cpp)
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/dos/sjis.h"

namespace dos_fs {

constexpr int DRIVE_COUNT = 26;
constexpr int HANDLE_COUNT = 20;
constexpr int FIRST_HANDLE = 5;          // 0-4 are DOS's standard devices
constexpr int SEARCH_COUNT = 8;          // searches in progress at one time
constexpr int ALIAS_BASE_MAX = 6;        // bytes of the base kept in an alias
constexpr int ALIAS_EXT_MAX = 3;
constexpr int PROBE_LETTERS_MAX = 8;     // case variants looked at for a direct look, 2^8 at most
constexpr int LINK_FOLLOW_MAX = 40;      // links followed in one walk (the kernel's limit)
constexpr time_t CACHE_SETTLE_SECONDS = 2;  // a folder changed this recently may hold unseen names
constexpr char DEFAULT_DRIVES[] = "C=/";

// Printable ASCII characters that a DOS name may not contain (besides '.',
// which only separates base and extension).
constexpr char DOS_FORBIDDEN[] = " \"*+,/:;<=>?[\\]|";

struct Drive {
    bool mapped;
    bool ready;          // the host folder exists (host holds its real path)
    int root_fd = -1;    // O_PATH descriptor of the folder, -1 when not ready
    std::string host;    // no trailing slash, except the root "/"
    std::string cwd;     // DOS form below the root: "" for the root, else "\A\B"
    std::string folder;  // the folder as the drive map names it
    bool was_mount = false;   // the folder has been seen as a mount point
};

struct NameEntry {
    std::string host;    // host name, UTF-8 as the file system holds it
    std::string dos;     // DOS name, empty when none could be made
    uint8_t type;        // d_type of the folder entry
};

// The names a folder has held, for the life of the process. A book that was
// never read whole holds only names found by a direct look (probe_host_of,
// probe_dos_of): each one the name a first reading would give it.
//
// A book is kept compact, as a folder of 100 000 files has a book of 100 000
// names: the names in one arena, each NUL-terminated, a pair of offsets for
// each host name and its DOS name (the same offset where the two are the same
// bytes), and two open-addressing tables of pair numbers, one by host name
// and one by DOS name.
constexpr uint32_t NO_NAME = UINT32_MAX;
struct NameBook {
    std::string arena;                                      // the names, each followed by a NUL
    std::vector<uint32_t> host_at, dos_at;                  // a pair's names in the arena (dos_at NO_NAME: none)
    std::vector<uint32_t> by_host, by_dos;                  // pair + 1 (0 a free slot), at most 4/5 full
    std::unordered_map<std::string, unsigned> next_number;  // "BASE.EXT" -> next alias number
    uint32_t in_host_order = 0;                             // pairs of a first reading, in host order; 0 none
    bool read = false;                                      // the folder was read at least once
    bool own_synced = false;                                // the times were last taken after a change of ours
    timespec mtime{}, ctime{};                              // the folder's times as the book knows it
    time_t read_at = 0;                                     // the last reading
};

struct Search {
    bool active = false;
    unsigned generation = 0;
    unsigned long used = 0;
    int drive = 0;
    bool at_root = false;
    unsigned attrib = 0;
    char pattern[11] = {};   // blank-filled 8 + 3 form, '?' matching any byte
    int dir_fd = -1;     // O_PATH descriptor of the folder searched
    std::string rel;     // that folder below the drive's folder ("" the root)
    int next = 0;        // -2 ".", -1 "..", then index into pairs
    NameBook* book = nullptr;      // the folder's book
    std::vector<uint32_t> pairs;   // the folder's names now, as pairs of its book, in host order
    bool whole = false;            // ... or every pair of the book up to count, which are that
    uint32_t count = 0;
};

struct Handle {
    bool used;
    int fd;
    int mode;
    std::string host_name;   // the host name the file was opened by
    std::string dos_key;     // and its DOS name
    int drive;               // for the drive-error vector
};

extern Drive g_drives[DRIVE_COUNT];
extern int g_current_drive;
extern std::map<std::pair<dev_t, ino_t>, NameBook> g_books;
extern Search g_searches[SEARCH_COUNT];
extern Handle g_handles[HANDLE_COUNT];
extern unsigned long g_use_clock;
extern bool g_have_openat2;   // cleared when the kernel answers ENOSYS
extern bool g_walk_only;     // tests: the component walk for every open
extern unsigned long g_readings; // whole folders read

struct Resolved {
    int drive;
    size_t depth;        // components below the drive's folder
    std::string rel;     // host names joined by '/', "" for the drive's folder
    std::string leaf;    // host name of the last component ("" at the root)
    std::string dos_key; // the last component as given, in lookup form ("" at the root)
    bool dot_entry;      // the path as given ends in a "." or ".." entry
    bool leaf_known;     // the last component names an entry of its folder
    int parent_fd;       // O_PATH descriptor of the folder holding the last component (-1 at the root)
};

// The bytes of DOS names, taken by every part.
inline bool is_sep(unsigned char c) { return c == '\\' || c == '/'; }
inline bool is_lead(unsigned char c) { return sjis_is_lead(c); }
// Length of the character at s[i]: 2 for a complete double-byte character, else 1.
inline size_t char_len(const std::string& s, size_t i) {
    unsigned char c = s[i];
    if (is_lead(c) && i + 1 < s.size() && sjis_is_trail(static_cast<unsigned char>(s[i + 1]))) return 2;
    return 1;
}

// The name books (dos_names.cpp).
std::string upper_ascii(const std::string& s);
// The form a DOS path component is looked up by: single-byte blanks removed
// (the list form fills names with them) and ASCII letters in upper case.
std::string lookup_key(const std::string& comp);
// Host name to Shift-JIS; false when some character has no Shift-JIS form
// (out then holds '?' for it).
bool host_to_sjis(const std::string& host, std::string* out);
// True when the Shift-JIS name is a valid 8.3 DOS name as it stands (any case).
bool fits_8_3(const std::string& s);
std::string book_host(const NameBook& b, uint32_t pair);
std::string book_dos(const NameBook& b, uint32_t pair);
// Reads the folder open as dir_fd: its listed entries as pairs of its book
// (pairs may be nullptr), sorted by host name, the names the book lacks given
// theirs. False when the folder cannot be read.
// whole (when not nullptr): set when the book's pairs, all of them, are the
// listing in host order (a first reading), and pairs is then left empty.
bool read_folder(int dir_fd, std::vector<uint32_t>* pairs, NameBook** book_out, bool* whole = nullptr);
// The host name a DOS name stands for in the folder open as dir_fd.
std::string host_name_of(int dir_fd, const std::string& key);
// The DOS name of a host name of the folder open as dir_fd.
std::string dos_name_of(int dir_fd, const std::string& host);

// The drive map and resolution (dos_drives.cpp).
std::string host_join(const std::string& dir, const std::string& name);
// Opens rel (host names joined by '/', "" for the folder itself) beneath the
// drive's folder with the given open flags. Descriptor, or -1 with errno.
int open_beneath(const Drive& d, const std::string& rel, int flags);
int resolve(const char* dos_path, Resolved* r);
// After a failed resolution: true when the path's drive is mapped to a folder
// that is missing and the drive-error vector answers Retry.
bool retry_missing_drive(const char* path, bool write);

// The file and search services (dos_file.cpp).
void end_search(Search* s);

}  // namespace dos_fs
