// DOS-style file services over the host file system (see dos_file.h).
//
// Every host folder is seen through a name table: its entries (dotfiles left
// out) sorted bytewise by host name, each with the 8.3 DOS name it answers to.
// A host name that converts to Shift-JIS and fits 8.3 keeps that name in upper
// case; the others get BASENA~N.EXT aliases handed out in the sorted order, so
// the same folder contents always give the same aliases. Paths from the DOS side
// are folded first (drive, current directory, "." and ".."), then walked one
// component at a time through the name tables, so nothing outside a drive's
// folder can be named; symbolic links are followed only when their target stays
// inside the drive's folder.
#include "platform/dos_file.h"

#include "platform/sjis.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int DRIVE_COUNT = 26;
constexpr int HANDLE_COUNT = 20;
constexpr int FIRST_HANDLE = 5;          // 0-4 are DOS's standard devices
constexpr int SEARCH_COUNT = 8;          // searches in progress at one time
constexpr int TABLE_CACHE_COUNT = 4;     // name tables kept for path resolution
constexpr int ALIAS_BASE_MAX = 6;        // bytes of the base kept in an alias
constexpr int ALIAS_EXT_MAX = 3;
constexpr time_t CACHE_SETTLE_SECONDS = 2;  // a folder changed this recently is re-read
constexpr char DEFAULT_DRIVES[] = "C=/";

// Printable ASCII characters that a DOS name may not contain (besides '.',
// which only separates base and extension).
constexpr char DOS_FORBIDDEN[] = " \"*+,/:;<=>?[\\]|";

struct Drive {
    bool mapped;
    bool ready;          // the host folder exists (host holds its real path)
    std::string host;    // no trailing slash, except the root "/"
    std::string cwd;     // DOS form below the root: "" for the root, else "\A\B"
};

struct NameEntry {
    std::string host;    // host name, UTF-8 as the file system holds it
    std::string dos;     // DOS name, empty when none could be made
    uint8_t type;        // d_type of the folder entry
};

struct NameTable {
    std::vector<NameEntry> names;                  // sorted by host name
    std::unordered_map<std::string, int> by_dos;   // DOS name -> index in names
};

struct CachedTable {
    bool valid;
    std::string dir;
    dev_t dev;
    ino_t ino;
    timespec mtime, ctime;
    time_t read_at;
    unsigned long used;
    NameTable table;
};

struct Search {
    bool active;
    unsigned generation;
    unsigned long used;
    int drive;
    bool at_root;
    unsigned attrib;
    char pattern[11];    // blank-filled 8 + 3 form, '?' matching any byte
    std::string dir;     // host folder searched
    int next;            // -2 ".", -1 "..", then index into table.names
    NameTable table;
};

struct Handle {
    bool used;
    int fd;
    int mode;
};

Drive g_drives[DRIVE_COUNT];
int g_current_drive = 2;
CachedTable g_cache[TABLE_CACHE_COUNT];
Search g_searches[SEARCH_COUNT];
Handle g_handles[HANDLE_COUNT];
unsigned long g_use_clock = 0;

// ---------------------------------------------------------------------------
// Bytes and names

bool is_sep(unsigned char c) { return c == '\\' || c == '/'; }
bool is_lead(unsigned char c) { return sjis_is_lead(c); }
bool is_kana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }

// Length of the character at s[i]: 2 for a complete double-byte character, else 1.
size_t char_len(const std::string& s, size_t i) {
    unsigned char c = s[i];
    if (is_lead(c) && i + 1 < s.size() && sjis_is_trail(static_cast<unsigned char>(s[i + 1]))) return 2;
    return 1;
}

bool ascii_valid_in_name(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::strchr(DOS_FORBIDDEN, c) == nullptr && c != '.';
}

std::string upper_ascii(const std::string& s) {
    std::string out = s;
    for (size_t i = 0; i < out.size();) {
        size_t n = char_len(out, i);
        if (n == 1 && out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
        i += n;
    }
    return out;
}

// The form a DOS path component is looked up by: single-byte blanks removed
// (the list form fills names with them) and ASCII letters in upper case.
std::string lookup_key(const std::string& comp) {
    std::string out;
    for (size_t i = 0; i < comp.size();) {
        size_t n = char_len(comp, i);
        if (n == 1 && comp[i] == ' ') { ++i; continue; }
        out.append(comp, i, n);
        i += n;
    }
    return upper_ascii(out);
}

bool all_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Host name to Shift-JIS; false when some character has no Shift-JIS form
// (out then holds '?' for it).
bool host_to_sjis(const std::string& host, std::string* out) {
    if (all_ascii(host)) { *out = host; return true; }
    return utf8_to_sjis(host, out);
}

// True when the Shift-JIS name is a valid 8.3 DOS name as it stands (any case).
bool fits_8_3(const std::string& s) {
    size_t base = 0, ext = 0;
    bool dot = false;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t n = char_len(s, i);
        if (n == 2) {
        } else if (c == '.') {
            if (dot || base == 0) return false;
            dot = true;
        } else if (!(ascii_valid_in_name(c) || is_kana(c))) {
            return false;
        }
        if (c != '.' || n == 2) (dot ? ext : base) += n;
        i += n;
    }
    return base >= 1 && base <= 8 && (dot ? ext >= 1 && ext <= 3 : true);
}

// Up to max bytes of valid name characters taken from s: blanks and dots are
// dropped, other characters a DOS name may not hold become '_', ASCII letters
// are upper-cased, and a double-byte character is never split.
std::string alias_part(const std::string& s, size_t max) {
    std::string out;
    for (size_t i = 0; i < s.size() && out.size() < max;) {
        unsigned char c = s[i];
        size_t n = char_len(s, i);
        if (n == 2) {
            if (out.size() + 2 > max) break;
            out.append(s, i, 2);
        } else if (c == ' ' || c == '.') {
        } else if (ascii_valid_in_name(c) || is_kana(c)) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        } else {
            out += '_';
        }
        i += n;
    }
    return out;
}

// The first max bytes of s, shortened so that no double-byte character is cut.
std::string cut_chars(const std::string& s, size_t max) {
    size_t i = 0;
    while (i < s.size()) {
        size_t n = char_len(s, i);
        if (i + n > max) break;
        i += n;
    }
    return s.substr(0, i);
}

std::string make_alias(const std::string& base, const std::string& ext, unsigned number) {
    std::string tail = "~" + std::to_string(number);
    std::string out = cut_chars(base, 8 - tail.size()) + tail;
    if (!ext.empty()) out += "." + ext;
    return out;
}

// Fills the table with the folder's entries and their DOS names. False when the
// folder cannot be read.
bool read_name_table(const std::string& dir, NameTable* table) {
    table->names.clear();
    table->by_dos.clear();
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;   // ".", ".." and hidden files
        uint8_t t = e->d_type;
        if (t == DT_FIFO || t == DT_SOCK || t == DT_CHR || t == DT_BLK) continue;
        table->names.push_back(NameEntry{e->d_name, std::string(), t});
    }
    closedir(d);
    std::vector<NameEntry>& names = table->names;
    std::sort(names.begin(), names.end(),
              [](const NameEntry& a, const NameEntry& b) { return a.host < b.host; });

    // Real names first: the bytewise first host name of each DOS name keeps it.
    std::vector<std::string> sjis(names.size());
    std::vector<char> needs_alias(names.size(), 0);
    table->by_dos.reserve(names.size() * 2);
    for (size_t i = 0; i < names.size(); ++i) {
        bool converted = host_to_sjis(names[i].host, &sjis[i]);
        if (converted && fits_8_3(sjis[i])) {
            std::string dos = upper_ascii(sjis[i]);
            if (table->by_dos.emplace(dos, static_cast<int>(i)).second) {
                names[i].dos = dos;
                continue;
            }
        }
        needs_alias[i] = 1;
    }
    // Then the aliases, in the same order, each taking the lowest free number
    // of its base and extension.
    std::unordered_map<std::string, unsigned> next_number;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!needs_alias[i]) continue;
        const std::string& s = sjis[i];
        size_t dot = s.rfind('.');
        std::string base_src = dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
        std::string ext_src = dot == std::string::npos || dot == 0 ? std::string() : s.substr(dot + 1);
        std::string base = alias_part(base_src, ALIAS_BASE_MAX);
        // An extension longer than three characters is cut to two and marked
        // with "~", so that PLAN.JWCX never poses as a drawing (PLAN~1.JW~).
        std::string ext = alias_part(ext_src, ext_src.size());
        if (ext.size() > ALIAS_EXT_MAX) ext = cut_chars(ext, ALIAS_EXT_MAX - 1) + "~";
        if (base.empty()) base = "_";
        unsigned& number = next_number.emplace(base + "." + ext, 1u).first->second;
        for (; number < 10000000u; ++number) {
            std::string alias = make_alias(base, ext, number);
            if (table->by_dos.emplace(alias, static_cast<int>(i)).second) {
                names[i].dos = alias;
                ++number;
                break;
            }
        }
    }
    return true;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The name table of a host folder, from the cache while the folder is unchanged.
// The pointer stays valid until the next call. nullptr when it cannot be read.
const NameTable* folder_table(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    CachedTable* slot = nullptr;
    for (CachedTable& c : g_cache) {
        if (c.valid && c.dir == dir) { slot = &c; break; }
    }
    if (slot && slot->dev == st.st_dev && slot->ino == st.st_ino &&
        same_time(slot->mtime, st.st_mtim) && same_time(slot->ctime, st.st_ctim) &&
        slot->read_at - st.st_mtim.tv_sec >= CACHE_SETTLE_SECONDS) {
        slot->used = ++g_use_clock;
        return &slot->table;
    }
    if (!slot) {
        slot = &g_cache[0];
        for (CachedTable& c : g_cache) {
            if (!c.valid) { slot = &c; break; }
            if (c.used < slot->used) slot = &c;
        }
    }
    slot->valid = false;
    slot->read_at = time(nullptr);
    if (!read_name_table(dir, &slot->table)) return nullptr;
    slot->valid = true;
    slot->dir = dir;
    slot->dev = st.st_dev;
    slot->ino = st.st_ino;
    slot->mtime = st.st_mtim;
    slot->ctime = st.st_ctim;
    slot->used = ++g_use_clock;
    return &slot->table;
}

std::string host_join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// True when the real path lies inside (or is) the drive's folder.
bool inside_drive(const std::string& real, const Drive& drive) {
    if (drive.host == "/") return true;
    return real == drive.host ||
           (real.size() > drive.host.size() && real.compare(0, drive.host.size(), drive.host) == 0 &&
            real[drive.host.size()] == '/');
}

// Checks a folder entry that may be a symbolic link; *path becomes the real path
// of a link. False when the link is broken or leads out of the drive.
bool check_link(std::string* path, uint8_t type, const Drive& drive) {
    if (type != DT_LNK && type != DT_UNKNOWN) return true;
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (lstat(path->c_str(), &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) return true;
    }
    char real[PATH_MAX];
    if (!realpath(path->c_str(), real) || !inside_drive(real, drive)) return false;
    *path = real;
    return true;
}

// ---------------------------------------------------------------------------
// Paths

// Splits text into components at '\' and '/' (a Shift-JIS trail byte 5Ch is not
// a separator). *trailing tells whether the text ends with a separator.
void split_components(const char* text, std::vector<std::string>* comps, bool* trailing) {
    std::string s = text;
    std::string cur;
    bool last_sep = false;
    for (size_t i = 0; i < s.size();) {
        size_t n = char_len(s, i);
        if (n == 1 && is_sep(static_cast<unsigned char>(s[i]))) {
            if (!cur.empty()) comps->push_back(cur);
            cur.clear();
            last_sep = true;
        } else {
            cur.append(s, i, n);
            last_sep = false;
        }
        i += n;
    }
    if (!cur.empty()) comps->push_back(cur);
    if (trailing) *trailing = last_sep;
}

// The components of a path after folding "." and ".." (never above the root).
// Components keep their bytes. Returns the drive index, or -1 for an unmapped drive.
int fold_path(const char* path, std::vector<std::string>* comps, bool* trailing) {
    comps->clear();
    *trailing = false;
    const char* p = path ? path : "";
    int drive = g_current_drive;
    unsigned char d0 = p[0];
    if (d0 < 0x80 && ((d0 | 0x20) >= 'a' && (d0 | 0x20) <= 'z') && p[1] == ':') {
        drive = (d0 | 0x20) - 'a';
        p += 2;
    }
    if (!g_drives[drive].mapped) return -1;
    std::vector<std::string> raw;
    if (!is_sep(static_cast<unsigned char>(p[0]))) split_components(g_drives[drive].cwd.c_str(), &raw, nullptr);
    split_components(p, &raw, trailing);
    for (const std::string& c : raw) {
        std::string key = lookup_key(c);
        if (key == ".") continue;
        if (key == "..") {
            if (!comps->empty()) comps->pop_back();
            continue;
        }
        comps->push_back(c);
    }
    return drive;
}

constexpr int RESOLVE_OK = 0;

// Walks the folded path through the name tables. Returns 0 with the host path,
// or DOS_ENOTREADY, DOS_ENOPATH (a folder on the way is missing) or DOS_ENOFILE
// (only the last component is missing).
int resolve(const char* dos_path, std::string* host, int* drive_out, size_t* depth) {
    std::vector<std::string> comps;
    bool trailing;
    int drive = fold_path(dos_path, &comps, &trailing);
    if (drive < 0) return DOS_ENOTREADY;
    const Drive& d = g_drives[drive];
    if (!d.ready) return DOS_ENOTREADY;
    if (drive_out) *drive_out = drive;
    if (depth) *depth = comps.size();
    std::string cur = d.host;
    for (size_t i = 0; i < comps.size(); ++i) {
        bool last = i + 1 == comps.size();
        int missing = last ? DOS_ENOFILE : DOS_ENOPATH;
        const NameTable* table = folder_table(cur);
        if (!table) return DOS_ENOPATH;
        auto it = table->by_dos.find(lookup_key(comps[i]));
        if (it == table->by_dos.end()) return missing;
        const NameEntry& e = table->names[it->second];
        std::string next = host_join(cur, e.host);
        if (!check_link(&next, e.type, d)) return missing;
        if (!last && e.type != DT_DIR) {
            struct stat st;
            if (stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_ENOPATH;
        }
        cur = next;
    }
    *host = cur;
    return RESOLVE_OK;
}

// The DOS form ("\A\B", "" for the root) of a host folder below a drive's folder;
// stops at the first component that has no DOS name (a hidden folder).
std::string dos_form_of(const Drive& d, const std::string& host_dir) {
    std::string rest = d.host == "/" ? host_dir.substr(1) : host_dir.substr(d.host.size());
    std::vector<std::string> parts;
    split_components(rest.c_str(), &parts, nullptr);
    std::string cur = d.host, out;
    for (const std::string& part : parts) {
        const NameTable* t = folder_table(cur);
        if (!t) break;
        auto it = std::lower_bound(t->names.begin(), t->names.end(), part,
                                   [](const NameEntry& e, const std::string& n) { return e.host < n; });
        if (it == t->names.end() || it->host != part || it->dos.empty()) break;
        out += "\\" + it->dos;
        cur = host_join(cur, part);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Directory search

void pattern_form(const std::string& name, char out[11]) {
    std::memset(out, ' ', 11);
    std::string s = lookup_key(name);
    int col = 0, end = 8;
    for (size_t i = 0; i < s.size();) {
        size_t n = char_len(s, i);
        char c = s[i];
        if (n == 1 && c == '.' && end == 8) {
            col = 8;
            end = 11;
        } else if (n == 1 && c == '*') {
            while (col < end) out[col++] = '?';
        } else if (col + static_cast<int>(n) <= end) {
            std::memcpy(out + col, s.data() + i, n);
            col += static_cast<int>(n);
        }
        i += n;
    }
}

void name_form(const std::string& dos, char out[11]) {
    std::memset(out, ' ', 11);
    if (dos == "." || dos == "..") {
        std::memcpy(out, dos.data(), dos.size());
        return;
    }
    size_t dot = dos.find('.');
    std::string base = dos.substr(0, dot);
    std::memcpy(out, base.data(), std::min<size_t>(base.size(), 8));
    if (dot != std::string::npos) {
        std::string ext = dos.substr(dot + 1);
        std::memcpy(out + 8, ext.data(), std::min<size_t>(ext.size(), 3));
    }
}

bool pattern_matches(const char pattern[11], const std::string& dos) {
    char form[11];
    name_form(dos, form);
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != form[i]) return false;
    return true;
}

void dos_date_time(time_t t, uint16_t* date, uint16_t* time_out) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        *date = (1 << 5) | 1;
        *time_out = 0;
        return;
    }
    if (tm.tm_year > 207) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time_out = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time_out = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

void fill_find(DosFind* ff, const std::string& dos, uint8_t attr, const struct stat& st) {
    std::memset(ff->name, 0, sizeof ff->name);
    std::memcpy(ff->name, dos.data(), std::min(dos.size(), sizeof ff->name - 1));
    ff->attr = attr;
    dos_date_time(st.st_mtim.tv_sec, &ff->date, &ff->time);
    if (S_ISDIR(st.st_mode)) ff->size = 0;
    else ff->size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

// Returns the next entry of the search into ff; false when there is none.
bool search_step(Search* s, DosFind* ff) {
    s->used = ++g_use_clock;
    const Drive& d = g_drives[s->drive];
    while (s->next < static_cast<int>(s->table.names.size())) {
        int idx = s->next++;
        if (idx < 0) {
            if (s->at_root || !(s->attrib & DOS_ATTR_DIR)) continue;
            std::string dot = idx == -2 ? "." : "..";
            if (!pattern_matches(s->pattern, dot)) continue;
            struct stat st;
            if (stat((idx == -2 ? s->dir : s->dir + "/..").c_str(), &st) != 0) continue;
            fill_find(ff, dot, DOS_ATTR_DIR, st);
            return true;
        }
        const NameEntry& e = s->table.names[idx];
        if (e.dos.empty() || !pattern_matches(s->pattern, e.dos)) continue;
        std::string path = host_join(s->dir, e.host);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            if (!check_link(&path, DT_LNK, d) || stat(path.c_str(), &st) != 0) continue;
        }
        uint8_t attr;
        if (S_ISDIR(st.st_mode)) {
            if (!(s->attrib & DOS_ATTR_DIR)) continue;
            attr = DOS_ATTR_DIR;
        } else if (S_ISREG(st.st_mode)) {
            attr = DOS_ATTR_ARCH | ((st.st_mode & S_IWUSR) ? 0 : DOS_ATTR_RDONLY);
        } else {
            continue;
        }
        fill_find(ff, e.dos, attr, st);
        return true;
    }
    return false;
}

Search* search_of(int id) {
    if (id < 0) return nullptr;
    Search* s = &g_searches[id % SEARCH_COUNT];
    if (!s->active || s->generation != static_cast<unsigned>(id / SEARCH_COUNT)) return nullptr;
    return s;
}

void end_search(Search* s) {
    s->active = false;
    s->table.names.clear();
    s->table.names.shrink_to_fit();
    s->table.by_dos.clear();
}

// ---------------------------------------------------------------------------
// Handles

// Opens a host file for reading: a regular file only (directories give
// DOS_EACCES, other file types count as missing). Handle or -(DOS error).
int open_host_file(const std::string& path) {
    int slot = -1;
    for (int i = 0; i < HANDLE_COUNT; ++i)
        if (!g_handles[i].used) { slot = i; break; }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? -DOS_ENOFILE : -DOS_EACCES;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool dir = S_ISDIR(st.st_mode);
        close(fd);
        return dir ? -DOS_EACCES : -DOS_ENOFILE;
    }
    if (slot < 0) {
        close(fd);
        return -DOS_EMFILE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    g_handles[slot] = Handle{true, fd, DOS_O_RDONLY};
    return FIRST_HANDLE + slot;
}

Handle* handle_of(int handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= HANDLE_COUNT || !g_handles[i].used) return nullptr;
    return &g_handles[i];
}

void parse_drive_map(const char* text) {
    std::string s = text;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(start, end - start);
        start = end + 1;
        if (item.size() < 3 || item[1] != '=') continue;
        unsigned char letter = static_cast<unsigned char>(item[0]) | 0x20;
        if (letter < 'a' || letter > 'z') continue;
        std::string folder = item.substr(2);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        Drive& d = g_drives[letter - 'a'];
        d.mapped = true;
        char real[PATH_MAX];
        d.ready = realpath(folder.c_str(), real) != nullptr;
        d.host = d.ready ? real : folder;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

void dos_init() {
    for (Search& s : g_searches) end_search(&s);
    for (CachedTable& c : g_cache) {
        c.valid = false;
        c.table = NameTable();
    }
    for (Drive& d : g_drives) d = Drive{false, false, std::string(), std::string()};
    const char* map = getenv("ZEP_DRIVES");
    if (map) parse_drive_map(map);
    bool any = false;
    for (const Drive& d : g_drives) any = any || d.mapped;
    if (!any) parse_drive_map(DEFAULT_DRIVES);

    // The current drive: the one whose folder holds the working directory most
    // closely; else the first mapped drive at its root.
    g_current_drive = -1;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        size_t best = 0;
        for (int i = 0; i < DRIVE_COUNT; ++i) {
            const Drive& d = g_drives[i];
            if (!d.ready || !inside_drive(cwd, d)) continue;
            if (g_current_drive < 0 || d.host.size() > best) {
                g_current_drive = i;
                best = d.host.size();
            }
        }
    }
    if (g_current_drive >= 0) {
        Drive& d = g_drives[g_current_drive];
        d.cwd = dos_form_of(d, cwd);
    } else {
        for (int i = 0; i < DRIVE_COUNT && g_current_drive < 0; ++i)
            if (g_drives[i].mapped) g_current_drive = i;
    }
}

int dos_findfirst(const char* pattern, unsigned attrib, DosFind* ff) {
    ff->search = -1;
    std::string p = pattern ? pattern : "";
    // Split into folder and name at the last separator or the drive colon.
    size_t cut = 0;
    if (p.size() >= 2 && p[1] == ':' && static_cast<unsigned char>(p[0]) < 0x80) cut = 2;
    for (size_t i = 0; i < p.size();) {
        size_t n = char_len(p, i);
        if (n == 1 && is_sep(static_cast<unsigned char>(p[i]))) cut = i + 1;
        i += n;
    }
    std::string dir_part = p.substr(0, cut);
    std::string name_part = p.substr(cut);

    std::string host;
    int drive = 0;
    size_t depth = 0;
    int err = resolve(dir_part.c_str(), &host, &drive, &depth);
    if (err == DOS_ENOTREADY) return DOS_ENOTREADY;
    if (err != 0) return DOS_ENOPATH;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_ENOPATH;
    if (lookup_key(name_part).empty()) return DOS_ENOFILE;

    Search* s = &g_searches[0];
    for (Search& c : g_searches) {
        if (!c.active) { s = &c; break; }
        if (c.used < s->used) s = &c;
    }
    end_search(s);
    const NameTable* table = folder_table(host);
    if (!table) return DOS_ENOPATH;
    s->table = *table;   // the search keeps its own copy; the cache serves later opens
    s->active = true;
    s->generation = (s->generation + 1) % (INT_MAX / SEARCH_COUNT);
    s->drive = drive;
    s->at_root = depth == 0;
    s->attrib = attrib;
    s->dir = host;
    s->next = -2;
    pattern_form(name_part, s->pattern);
    if (!search_step(s, ff)) {
        end_search(s);
        return DOS_ENOFILE;
    }
    ff->search = static_cast<int>(s - g_searches) + SEARCH_COUNT * static_cast<int>(s->generation);
    return 0;
}

int dos_findnext(DosFind* ff) {
    Search* s = search_of(ff->search);
    if (!s) return DOS_ENOMORE;
    if (search_step(s, ff)) return 0;
    end_search(s);
    ff->search = -1;
    return DOS_ENOMORE;
}

char* dos_fullpath(char* out, const char* path, int size) {
    std::vector<std::string> comps;
    bool trailing;
    int drive = fold_path(path, &comps, &trailing);
    if (drive < 0 || !out) return nullptr;
    std::string full(1, static_cast<char>('A' + drive));
    full += ':';
    for (const std::string& c : comps) full += "\\" + c;
    if (comps.empty() || trailing) full += '\\';
    if (full.size() + 1 > static_cast<size_t>(size > 0 ? size : 0)) return nullptr;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return out;
}

int dos_getdrive() { return g_current_drive + 1; }

int dos_getcwd(char* out, int size) {
    const Drive& d = g_drives[g_current_drive];
    std::string s(1, static_cast<char>('A' + g_current_drive));
    s += ':';
    s += d.cwd.empty() ? "\\" : d.cwd;
    if (!out || s.size() + 1 > static_cast<size_t>(size > 0 ? size : 0)) return -1;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

int dos_open(const char* path, int mode) {
    if (mode != DOS_O_RDONLY) return -DOS_EACCES;
    std::string host;
    int err = resolve(path, &host, nullptr, nullptr);
    if (err != 0) return -err;
    return open_host_file(host);
}

int dos_read(int handle, void* buf, unsigned count) {
    Handle* h = handle_of(handle);
    if (!h) return -DOS_EBADF;
    if (count > INT_MAX) count = INT_MAX;
    for (;;) {
        ssize_t n = read(h->fd, buf, count);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -DOS_EACCES;
    }
}

long dos_seek(int handle, long offset, int whence) {
    Handle* h = handle_of(handle);
    if (!h) return -1;
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (w < 0) return -1;
    off_t r = lseek(h->fd, offset, w);
    return r < 0 ? -1 : static_cast<long>(r);
}

int dos_close(int handle) {
    Handle* h = handle_of(handle);
    if (!h) return -DOS_EBADF;
    close(h->fd);
    *h = Handle{false, -1, 0};
    return 0;
}

bool dos_host_path(const char* dos_path, std::string* host_path) {
    std::string host;
    if (resolve(dos_path, &host, nullptr, nullptr) != 0) return false;
    if (host_path) *host_path = host;
    return true;
}

int dos_open_host_ci(const char* host_dir, const char* name) {
    DIR* d = opendir(host_dir);
    if (!d) return -DOS_ENOPATH;
    std::string want = name;
    std::string found;
    bool exact = false;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() != want.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i) {
            unsigned char a = n[i], b = want[i];
            same = a == b || ((a | 0x20) == (b | 0x20) && (a | 0x20) >= 'a' && (a | 0x20) <= 'z');
        }
        if (!same || exact) continue;
        if (n == name) {
            found = n;
            exact = true;
        } else if (found.empty() || n < found) {
            found = n;
        }
    }
    closedir(d);
    if (found.empty()) return -DOS_ENOFILE;
    return open_host_file(host_join(host_dir, found));
}
