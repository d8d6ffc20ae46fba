// DOS-style file services over the host file system (see dos_file.h).
//
// Every host folder has a name book: each host name it has held (dotfiles left
// out) with the 8.3 DOS name it answers to. A host name that converts to
// Shift-JIS and fits 8.3 keeps that name in upper case; the others get
// BASENA~N.EXT aliases. A name, once given, stays with its host name until the
// next dos_init, and is never given to another: names that appear later take
// numbers not yet used in that folder. On the first reading of a folder the
// names are handed out in bytewise order of the host names, so the same folder
// contents always start with the same aliases.
//
// Paths from the DOS side are folded first (drive, current directory, "." and
// ".."), then walked one component at a time through the books. Every host
// object is opened relative to a descriptor of the drive's folder, held from
// dos_init on, by a walk that cannot leave it: openat2 with RESOLVE_BENEATH
// where the kernel has it, else one component at a time with O_NOFOLLOW, each
// symbolic link read and its target checked before it is walked. So what is
// opened is what was checked, even while links are swapped under the walk.
#include "platform/dos_file.h"

#include "platform/dos_resolve.h"
#include "platform/dos_write.h"
#include "platform/sjis.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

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

Drive g_drives[DRIVE_COUNT];
int g_current_drive = 2;
std::map<std::pair<dev_t, ino_t>, NameBook> g_books;
Search g_searches[SEARCH_COUNT];
Handle g_handles[HANDLE_COUNT];
unsigned long g_use_clock = 0;
bool g_have_openat2 = true;   // cleared when the kernel answers ENOSYS
bool g_walk_only = false;     // tests: the component walk for every open
unsigned long g_readings = 0; // whole folders read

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

// ---------------------------------------------------------------------------
// Name books

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

uint32_t name_hash(const char* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(p[i])) * 16777619u;
    return h;
}

// The first slot of a hash in a table of size slots (any size).
size_t slot_of(uint32_t hash, size_t size) { return size_t((uint64_t(hash * 2654435769u) * size) >> 32); }

const char* book_text(const NameBook& b, uint32_t at) { return b.arena.c_str() + at; }

// A DOS name that is its host name with the ASCII letters in upper case is
// not stored again: its dos_at is the host name's offset with this bit.
constexpr uint32_t DOS_UPPER_OF_HOST = 0x80000000u;

std::string book_host(const NameBook& b, uint32_t pair) { return book_text(b, b.host_at[pair]); }
std::string book_dos(const NameBook& b, uint32_t pair) {
    const uint32_t at = b.dos_at[pair];
    if (at == NO_NAME) return std::string();
    if (at & DOS_UPPER_OF_HOST) return upper_ascii(book_text(b, at & ~DOS_UPPER_OF_HOST));
    return book_text(b, at);
}

// The pair whose host name (by_dos: DOS name) is name; -1 when none.
long book_find(const NameBook& b, bool by_dos, const std::string& name) {
    const std::vector<uint32_t>& table = by_dos ? b.by_dos : b.by_host;
    if (table.empty()) return -1;
    const size_t size = table.size();
    for (size_t i = slot_of(name_hash(name.data(), name.size()), size);; i = i + 1 == size ? 0 : i + 1) {
        uint32_t slot = table[i];
        if (slot == 0) return -1;
        const uint32_t pair = slot - 1;
        if (by_dos ? book_dos(b, pair) == name : std::strcmp(book_text(b, b.host_at[pair]), name.c_str()) == 0)
            return long(pair);
    }
}

// A pair into a table by the hash of its name there.
void table_put(std::vector<uint32_t>* table, const std::string& name, uint32_t pair) {
    const size_t size = table->size();
    size_t i = slot_of(name_hash(name.data(), name.size()), size);
    while ((*table)[i] != 0) i = i + 1 == size ? 0 : i + 1;
    (*table)[i] = pair + 1;
}

// The tables sized for pairs names at most 4/5 full, every pair put again.
void book_tables(NameBook* b, size_t pairs) {
    if (pairs * 5 <= b->by_host.size() * 4) return;
    const size_t size = pairs * 5 / 4 + 16;
    std::vector<uint32_t>().swap(b->by_host);   // the old tables go before the new ones come
    std::vector<uint32_t>().swap(b->by_dos);
    b->by_host.assign(size, 0);
    b->by_dos.assign(size, 0);
    for (uint32_t p = 0; p < b->host_at.size(); ++p) {
        table_put(&b->by_host, book_host(*b, p), p);
        if (b->dos_at[p] != NO_NAME) table_put(&b->by_dos, book_dos(*b, p), p);
    }
}

// Room for pairs pairs and bytes bytes of names: exactly that for a first
// reading, else by half again, so that names added one by one do not move
// the lists each time.
void book_reserve(NameBook* b, size_t pairs, size_t bytes) {
    auto room = [](size_t want, size_t have) { return have == 0 || want <= have ? want : std::max(want, have + have / 2); };
    if (pairs > b->host_at.capacity()) {
        size_t n = room(pairs, b->host_at.capacity());
        b->host_at.reserve(n);
        b->dos_at.reserve(n);
    }
    if (bytes > b->arena.capacity()) b->arena.reserve(room(bytes, b->arena.capacity()));
    book_tables(b, pairs);
}

// A new pair: a host name the book lacks and its DOS name ("" none), which no
// other pair has.
// host_in_arena: the host name stands in the arena already, at that offset
// (NO_NAME: it is appended).
void book_add(NameBook* b, const std::string& host, const std::string& dos, uint32_t host_in_arena = NO_NAME) {
    const uint32_t pair = uint32_t(b->host_at.size());
    const uint32_t host_at = host_in_arena != NO_NAME ? host_in_arena : uint32_t(b->arena.size());
    if (host_in_arena == NO_NAME) b->arena.append(host).push_back(0);
    uint32_t dos_at = NO_NAME;
    if (!dos.empty()) {
        if (dos == host) {
            dos_at = host_at;
        } else if (dos == upper_ascii(host)) {
            dos_at = host_at | DOS_UPPER_OF_HOST;
        } else {
            dos_at = uint32_t(b->arena.size());
            b->arena.append(dos).push_back(0);
        }
    }
    b->host_at.push_back(host_at);
    b->dos_at.push_back(dos_at);
    // The tables at most 4/5 full: grown by half, all pairs put again.
    if (b->host_at.size() * 5 > b->by_host.size() * 4) {
        book_tables(b, b->host_at.size() + b->host_at.size() / 2);
        return;
    }
    table_put(&b->by_host, host, pair);
    if (dos_at != NO_NAME) table_put(&b->by_dos, dos, pair);
}

// Gives DOS names to host names the book has not seen (hosts, sorted by host
// name): real names first, then aliases, each with the next number of its
// base and extension that no name of the book has used. sjis_names: the names
// are in Shift-JIS already (an archive's). given (when not nullptr): the DOS
// name given to each, in the order of hosts (a name that an archive holds
// twice gets a name each).
// in_arena: text is the book's own arena, where the names stand already (a
// first reading hands its buffer over as the arena).
void give_fresh(NameBook* book, const char* text, const std::vector<uint32_t>& hosts, bool sjis_names,
                std::vector<std::string>* given_out = nullptr, bool in_arena = false) {
    if (given_out) given_out->assign(hosts.size(), std::string());
    // Room for them all at once: the lists and the tables grow once, to the
    // size they need, not by doubling.
    size_t bytes = 0;
    if (!in_arena)
        for (uint32_t at : hosts) bytes += std::strlen(text + at) + 1;
    book_reserve(book, book->host_at.size() + hosts.size(), book->arena.size() + bytes);
    auto name_at = [&](size_t k) { return in_arena ? book->arena.c_str() + hosts[k] : text + hosts[k]; };
    const uint32_t none = NO_NAME;
    auto place = [&](size_t k) { return in_arena ? hosts[k] : none; };
    // Every name takes its pair in the order given (a first reading's pairs
    // stand in host order); those that need an alias get it once every real
    // name has its own.
    struct Pending {
        size_t k;
        uint32_t pair;
        std::string sjis;
    };
    std::vector<Pending> aliases;
    for (size_t k = 0; k < hosts.size(); ++k) {
        const std::string host = name_at(k);
        std::string sjis;
        bool converted = true;
        if (sjis_names) sjis = host;
        else converted = host_to_sjis(host, &sjis);
        if (converted && fits_8_3(sjis)) {
            std::string dos = upper_ascii(sjis);
            if (book_find(*book, true, dos) < 0) {
                book_add(book, host, dos, place(k));
                if (given_out) (*given_out)[k] = dos;
                continue;
            }
        }
        aliases.push_back(Pending{k, uint32_t(book->host_at.size()), sjis});
        book_add(book, host, std::string(), place(k));
    }
    for (const Pending& pending : aliases) {
        const std::string& s = pending.sjis;
        size_t dot = s.rfind('.');
        std::string base_src = dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
        std::string ext_src = dot == std::string::npos || dot == 0 ? std::string() : s.substr(dot + 1);
        std::string base = alias_part(base_src, ALIAS_BASE_MAX);
        // An extension longer than three characters is cut to two and marked
        // with "~", so that PLAN.JWCX never poses as a drawing (PLAN~1.JW~).
        std::string ext = alias_part(ext_src, ext_src.size());
        if (ext.size() > ALIAS_EXT_MAX) ext = cut_chars(ext, ALIAS_EXT_MAX - 1) + "~";
        if (base.empty()) base = "_";
        unsigned& number = book->next_number.emplace(base + "." + ext, 1u).first->second;
        std::string given;
        for (; number < 10000000u; ++number) {
            std::string alias = make_alias(base, ext, number);
            if (book_find(*book, true, alias) < 0) {
                given = alias;
                ++number;
                break;
            }
        }
        if (!given.empty()) {
            book->dos_at[pending.pair] = uint32_t(book->arena.size());
            book->arena.append(given).push_back(0);
            table_put(&book->by_dos, given, pending.pair);
        }
        if (given_out) (*given_out)[pending.k] = given;
    }
}

// The same for a list of entries (sorted by host name), each given its DOS
// name from the book.
void give_names(NameBook* book, std::vector<NameEntry>* names, bool sjis_names = false) {
    std::string text;
    std::vector<uint32_t> fresh;
    std::vector<size_t> fresh_at;
    for (size_t i = 0; i < names->size(); ++i) {
        NameEntry& e = (*names)[i];
        long pair = book_find(*book, false, e.host);
        if (pair >= 0) {
            e.dos = book_dos(*book, uint32_t(pair));
        } else {
            fresh.push_back(uint32_t(text.size()));
            text.append(e.host).push_back(0);
            fresh_at.push_back(i);
        }
    }
    std::vector<std::string> given;
    give_fresh(book, text.c_str(), fresh, sjis_names, &given);
    for (size_t k = 0; k < fresh_at.size(); ++k) (*names)[fresh_at[k]].dos = given[k];
}

// Reads the folder open as dir_fd: its listed entries as pairs of its book
// (pairs may be nullptr), sorted by host name, the names the book lacks given
// theirs. False when the folder cannot be read.
// whole (when not nullptr): set when the book's pairs, all of them, are the
// listing in host order (a first reading), and pairs is then left empty.
bool read_folder(int dir_fd, std::vector<uint32_t>* pairs, NameBook** book_out, bool* whole = nullptr) {
    if (pairs) pairs->clear();
    if (whole) *whole = false;
    struct stat st;
    if (fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    NameBook& book = g_books[{st.st_dev, st.st_ino}];
    book.read_at = time(nullptr);
    book.mtime = st.st_mtim;
    book.ctime = st.st_ctim;
    book.read = true;
    book.own_synced = false;
    ++g_readings;
    // The names as read, in one buffer (NUL-terminated) with their offsets.
    std::string read;
    std::vector<uint32_t> at;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;   // ".", ".." and hidden files
        uint8_t t = e->d_type;
        if (t == DT_FIFO || t == DT_SOCK || t == DT_CHR || t == DT_BLK) continue;
        at.push_back(uint32_t(read.size()));
        read.append(e->d_name).push_back(0);
    }
    closedir(d);
    const char* text = read.c_str();
    std::sort(at.begin(), at.end(), [text](uint32_t a, uint32_t b) { return std::strcmp(text + a, text + b) < 0; });
    if (book.host_at.empty()) {
        // Every name is new to the book: the buffer becomes its arena.
        book.arena = std::move(read);
        read.clear();
        text = book.arena.c_str();
        give_fresh(&book, text, at, false, nullptr, true);
        text = book.arena.c_str();
        book.in_host_order = uint32_t(book.host_at.size());
    } else {
        std::vector<uint32_t> fresh;
        for (uint32_t a : at)
            if (book_find(book, false, text + a) < 0) fresh.push_back(a);
        give_fresh(&book, text, fresh, false);
    }
    // Pairs added since (names seen later, or made by this program) stand
    // after them, out of order: then the listing is its own list.
    if (whole && book.in_host_order == book.host_at.size() && at.size() == book.host_at.size()) {
        *whole = true;
    } else if (pairs) {
        pairs->reserve(at.size());
        for (uint32_t a : at) {
            long pair = book_find(book, false, text + a);
            if (pair >= 0) pairs->push_back(uint32_t(pair));
        }
    }
    if (book_out) *book_out = &book;
    return true;
}

bool times_known(const NameBook& b, const struct stat& st) {
    return same_time(b.mtime, st.st_mtim) && same_time(b.ctime, st.st_ctim);
}

// Whether a book that misses a name is read again. A folder whose times
// changed since the book knew them may hold names it has not seen. So may one
// changed within CACHE_SETTLE_SECONDS of the last reading (the file system's
// clock ticks coarsely, and a name added in the tick of the reading leaves the
// times as they were); a book kept up to date through this program's own
// writes (dos_folder_changed) is read again for that reason once a settle
// period at most, so that a long run of copies into one folder reads it a few
// times, not once a file.
bool wants_reading(const NameBook& b, const struct stat& st) {
    if (!b.read || !times_known(b, st)) return true;
    if (b.read_at - st.st_mtim.tv_sec >= CACHE_SETTLE_SECONDS) return false;
    return !b.own_synced || time(nullptr) - b.read_at >= CACHE_SETTLE_SECONDS;
}

// The book of the folder open as dir_fd (st its status), read when it was
// never read or, with want_fresh, when it may hold names the book has not
// seen; nullptr when it cannot be read.
NameBook* book_of(int dir_fd, const struct stat& st, bool want_fresh) {
    auto it = g_books.find({st.st_dev, st.st_ino});
    if (it != g_books.end() && it->second.read && !(want_fresh && wants_reading(it->second, st)))
        return &it->second;
    NameBook* book = nullptr;
    if (!read_folder(dir_fd, nullptr, &book)) return nullptr;
    return book;
}

// ---------------------------------------------------------------------------
// Direct looks
//
// A first reading gives a host name whose Shift-JIS form fits 8.3 that name in
// upper case, unless a host name before it (bytewise) claims the same name.
// For names of characters that convert one to one, the only names that can
// claim it are its case variants, so a few fstatat calls answer what a reading
// of the whole folder would: a thumbnailer or a start-up that names one file
// in a folder of 30 000 need not name the other 29 999. A name the direct look
// cannot decide (an alias, a long or odd name, a file system that folds case)
// goes to the reading as before.

// Bytes of a DOS name that stand for one host character only: printable ASCII
// but '~' (the overline converts to it) and '\\' (so does the yen sign),
// half-width katakana, and the double-byte kana, Greek, Cyrillic and kanji
// rows (81h and the extension rows hold characters two host forms convert to).
bool one_to_one(const std::string& dos) {
    for (size_t i = 0; i < dos.size();) {
        unsigned char c = dos[i];
        size_t n = char_len(dos, i);
        if (n == 2) {
            if (!((c >= 0x82 && c <= 0x84) || (c >= 0x88 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEA))) return false;
        } else if (c == '~' || c == '\\' || (c >= 0x80 && !is_kana(c))) {
            return false;
        }
        i += n;
    }
    return true;
}

// The status of a host name of the folder as a reading would list it: false
// when it is missing or of a type the listing leaves out.
bool listed_type(int dir_fd, const std::string& host, struct stat* st) {
    if (fstatat(dir_fd, host.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    mode_t m = st->st_mode & S_IFMT;
    return m != S_IFIFO && m != S_IFSOCK && m != S_IFCHR && m != S_IFBLK;
}

// The case variants of a name: every combination of upper and lower case of
// its ASCII letters; empty when it has more than PROBE_LETTERS_MAX of them.
std::vector<std::string> case_variants(const std::string& name) {
    std::vector<size_t> letters;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = name[i];
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') letters.push_back(i);
    }
    std::vector<std::string> out;
    if (letters.size() > PROBE_LETTERS_MAX) return out;
    for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
        std::string v = name;
        for (size_t k = 0; k < letters.size(); ++k)
            if (mask & (1u << k)) v[letters[k]] = char(v[letters[k]] ^ 0x20);
        out.push_back(v);
    }
    return out;
}

// The first (bytewise) of the case variants of name that the folder lists,
// which a first reading gives the DOS name they share; empty when none is
// there or it cannot be told with few looks (too many letters, or a file
// system that folds case, where the variants are one entry).
std::string first_case_variant(int dir_fd, const std::string& name) {
    std::vector<std::string> variants = case_variants(name);
    std::sort(variants.begin(), variants.end());
    struct stat st;
    for (const std::string& v : variants) {
        if (!listed_type(dir_fd, v, &st)) continue;
        if (variants.size() > 1) {
            // Another spelling of it: on a file system that folds case, the
            // same entry.
            const std::string& other = v == variants.back() ? variants.front() : variants.back();
            struct stat o;
            if (fstatat(dir_fd, other.c_str(), &o, AT_SYMLINK_NOFOLLOW) == 0 && o.st_dev == st.st_dev &&
                o.st_ino == st.st_ino)
                return std::string();
        }
        return v;
    }
    return std::string();
}

// Notes a name that a direct look found in the folder's book (made when the
// folder has none yet).
void note_found(const struct stat& dir_st, const std::string& host, const std::string& dos) {
    NameBook& book = g_books[{dir_st.st_dev, dir_st.st_ino}];
    if (book_find(book, false, host) < 0 && book_find(book, true, dos) < 0) book_add(&book, host, dos);
}

// The host name of DOS name key in the folder by a direct look; empty when it
// cannot be told so.
std::string probe_host_of(int dir_fd, const struct stat& dir_st, const std::string& key) {
    std::string host, back;
    if (!fits_8_3(key) || !one_to_one(key)) return std::string();
    if (!sjis_to_utf8(key, &host) || !host_to_sjis(host, &back) || back != key) return std::string();
    host = first_case_variant(dir_fd, host);
    if (host.empty()) return std::string();
    note_found(dir_st, host, key);
    return host;
}

// The DOS name of a host name of the folder by a direct look; empty when it
// cannot be told so.
std::string probe_dos_of(int dir_fd, const struct stat& dir_st, const std::string& host) {
    std::string sjis;
    if (host.empty() || host[0] == '.' || !host_to_sjis(host, &sjis) || !fits_8_3(sjis)) return std::string();
    std::string dos = upper_ascii(sjis);
    if (!one_to_one(dos) || first_case_variant(dir_fd, host) != host) return std::string();
    note_found(dir_st, host, dos);
    return dos;
}

// A name of the folder open as dir_fd looked up in one side of its book, which
// keeps every name it gave; a folder never read is looked at directly first,
// and read only when that cannot tell; a book that misses the name is read
// again when the folder may hold names it has not seen. Empty when there is none.
// by_dos: name is a DOS name and its host name is wanted, else the reverse.
std::string book_lookup(int dir_fd, bool by_dos, const std::string& name) {
    struct stat st;
    if (fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    auto answer = [by_dos](const NameBook& b, long pair) {
        return by_dos ? book_host(b, uint32_t(pair)) : book_dos(b, uint32_t(pair));
    };
    auto it = g_books.find({st.st_dev, st.st_ino});
    if (it != g_books.end()) {
        long pair = book_find(it->second, by_dos, name);
        if (pair >= 0) return answer(it->second, pair);
    }
    if (it == g_books.end() || !it->second.read) {
        std::string direct = by_dos ? probe_host_of(dir_fd, st, name) : probe_dos_of(dir_fd, st, name);
        if (!direct.empty()) return direct;
    }
    NameBook* book = book_of(dir_fd, st, true);
    if (!book) return std::string();
    long pair = book_find(*book, by_dos, name);
    return pair >= 0 ? answer(*book, pair) : std::string();
}

// The host name a DOS name stands for in the folder open as dir_fd.
std::string host_name_of(int dir_fd, const std::string& key) {
    return book_lookup(dir_fd, true, key);
}

// The DOS name of a host name of the folder open as dir_fd.
std::string dos_name_of(int dir_fd, const std::string& host) {
    return book_lookup(dir_fd, false, host);
}

// ---------------------------------------------------------------------------
// Opening beneath a drive's folder

std::string host_join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Splits a host path at '/' (empty parts left out).
std::vector<std::string> host_parts(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// True when the real path lies inside (or is) the drive's folder; *rest gets
// the part below the folder.
bool inside_drive(const std::string& real, const Drive& drive, std::string* rest) {
    if (drive.host == "/") {
        if (rest) *rest = real;
        return !real.empty() && real[0] == '/';
    }
    bool inside = real == drive.host ||
                  (real.size() > drive.host.size() && real.compare(0, drive.host.size(), drive.host) == 0 &&
                   real[drive.host.size()] == '/');
    if (inside && rest) *rest = real.substr(drive.host.size());
    return inside;
}

int close_keep_errno(int fd) {
    int e = errno;
    if (fd >= 0) close(fd);
    errno = e;
    return -1;
}

// The walk one component at a time: each component opened with O_NOFOLLOW from
// the descriptor of the folder before it; a symbolic link is read and its
// target walked in its place, from the drive's folder when it is absolute
// (refused unless it names a place inside the folder). ".." steps back along
// the folders walked and never above the drive's folder. Descriptor, or -1
// with errno (EXDEV for a way out of the drive).
int walk_beneath(const Drive& d, const std::string& rel, int flags) {
    std::vector<std::string> pending = host_parts(rel);
    std::reverse(pending.begin(), pending.end());   // taken from the back
    std::vector<int> chain;                         // folders walked, below the drive's folder
    auto cur = [&]() { return chain.empty() ? d.root_fd : chain.back(); };
    auto drop_chain = [&]() {
        for (int fd : chain) close(fd);
        chain.clear();
    };
    int links = 0;
    int result = -1;
    bool opened_last = false;
    while (!pending.empty()) {
        std::string comp = pending.back();
        pending.pop_back();
        opened_last = false;
        if (comp == ".") continue;
        if (comp == "..") {
            if (chain.empty()) {
                drop_chain();
                errno = EXDEV;
                return -1;
            }
            close(chain.back());
            chain.pop_back();
            continue;
        }
        bool last = pending.empty();
        int step_flags = (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat(cur(), comp.c_str(), step_flags);
        bool is_link = false;
        if (fd >= 0 && (step_flags & O_PATH)) {
            struct stat st;
            if (fstat(fd, &st) != 0) {
                close_keep_errno(fd);
                drop_chain();
                return -1;
            }
            if (S_ISLNK(st.st_mode)) {
                close(fd);
                fd = -1;
                is_link = true;
            }
        } else if (fd < 0 && (errno == ELOOP || errno == ENOTDIR || errno == EMLINK)) {
            is_link = true;   // confirmed by readlinkat below
        }
        if (is_link) {
            int saved = errno;
            char target[PATH_MAX];
            ssize_t n = readlinkat(cur(), comp.c_str(), target, sizeof target - 1);
            if (n < 0) {
                drop_chain();
                errno = saved == EMLINK ? ELOOP : (fd < 0 && saved ? saved : ENOENT);
                return -1;
            }
            if (++links > LINK_FOLLOW_MAX) {
                drop_chain();
                errno = ELOOP;
                return -1;
            }
            target[n] = 0;
            std::string t = target;
            if (!t.empty() && t[0] == '/') {
                std::string rest;
                if (!inside_drive(t, d, &rest)) {
                    drop_chain();
                    errno = EXDEV;
                    return -1;
                }
                drop_chain();
                t = rest;
            }
            std::vector<std::string> parts = host_parts(t);
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
            continue;
        }
        if (fd < 0) {
            int e = errno;
            drop_chain();
            errno = e;
            return -1;
        }
        if (last) {
            result = fd;
            opened_last = true;
        } else {
            chain.push_back(fd);
        }
    }
    if (!opened_last) {
        // The walk ended on a folder ("", "." or ".." last, or a link to a folder).
        result = openat(cur(), ".", flags | O_CLOEXEC);
        int e = errno;
        drop_chain();
        errno = e;
        return result;
    }
    drop_chain();
    return result;
}

// Opens rel (host names joined by '/', "" for the folder itself) beneath the
// drive's folder with the given open flags. Descriptor, or -1 with errno.
int open_beneath(const Drive& d, const std::string& rel, int flags) {
    if (d.root_fd < 0) {
        errno = ENOENT;
        return -1;
    }
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    if (g_have_openat2 && !g_walk_only) {
        open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const char* p = rel.empty() ? "." : rel.c_str();
        long fd = syscall(SYS_openat2, d.root_fd, p, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // ENOSYS: no openat2 (EPERM: a filter that forbids it); EXDEV: an
        // absolute link (which may still lead inside the drive) or a way out;
        // EAGAIN: a rename raced the walk. The careful walk decides.
        if (errno == ENOSYS) g_have_openat2 = false;
        else if (errno != EXDEV && errno != EAGAIN && errno != EPERM) return -1;
    }
#endif
    return walk_beneath(d, rel, flags);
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
// dot_last: whether the path as given ends in a "." or ".." entry.
int fold_path(const char* path, std::vector<std::string>* comps, bool* trailing, bool* dot_last = nullptr) {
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
    if (dot_last) *dot_last = false;
    for (const std::string& c : raw) {
        std::string key = lookup_key(c);
        if (dot_last) *dot_last = key == "." || key == "..";
        if (key == ".") continue;
        if (key == "..") {
            if (!comps->empty()) comps->pop_back();
            continue;
        }
        comps->push_back(c);
    }
    return drive;
}
// ---------------------------------------------------------------------------
// Resolution

constexpr int RESOLVE_OK = 0;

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

int missing_error(bool last) { return last ? DOS_ENOFILE : DOS_ENOPATH; }

// True when the drive's folder is there now. A folder that was missing, or has
// been replaced (a stick mounted again), is taken into use as it is now.
bool drive_present(Drive& d) {
    if (!d.mapped) return false;
    struct stat now, held, up;
    if (stat(d.folder.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return false;
    // A mount point whose file system has gone (a stick taken out, the empty
    // folder left behind) is not ready either, until something is mounted again.
    bool mount_point = stat((d.folder + "/..").c_str(), &up) == 0 && up.st_dev != now.st_dev;
    if (mount_point) d.was_mount = true;
    else if (d.was_mount) return false;
    if (d.ready && fstat(d.root_fd, &held) == 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino)
        return true;
    char real[PATH_MAX];
    if (!realpath(d.folder.c_str(), real)) return false;
    int fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (d.root_fd >= 0) close(d.root_fd);
    d.root_fd = fd;
    d.host = real;
    d.ready = true;
    return true;
}

// Walks the folded path through the name books, each folder opened beneath the
// drive's folder. Returns 0, or DOS_ENOTREADY, DOS_ENOPATH (a folder on the way
// is missing) or DOS_ENOFILE (only the last component is missing; with
// allow_missing_leaf this still returns 0, leaf_known false and the leaf the
// component as given). On 0, r->parent_fd is open when keep_parent, else -1.
int resolve_full(const char* dos_path, Resolved* r, bool keep_parent, bool allow_missing_leaf) {
    r->parent_fd = -1;
    r->leaf_known = false;
    std::vector<std::string> comps;
    bool trailing;
    int drive = fold_path(dos_path, &comps, &trailing, &r->dot_entry);
    if (drive < 0) return DOS_ENOTREADY;
    r->dos_key = comps.empty() ? std::string() : lookup_key(comps.back());
    Drive& d = g_drives[drive];
    if (!drive_present(d)) return DOS_ENOTREADY;
    r->drive = drive;
    r->depth = comps.size();
    r->rel.clear();
    r->leaf.clear();
    int dir_fd = -1;   // the folder of the component in hand; -1 the drive's own descriptor
    for (size_t i = 0; i < comps.size(); ++i) {
        bool last = i + 1 == comps.size();
        int here = dir_fd >= 0 ? dir_fd : d.root_fd;
        std::string key = lookup_key(comps[i]);
        std::string host = host_name_of(here, key);
        if (host.empty()) {
            if (!last || !allow_missing_leaf || key.empty()) {
                if (dir_fd >= 0) close(dir_fd);
                return missing_error(last);
            }
            r->leaf = key;
            r->rel = host_join(r->rel, key);
            r->parent_fd = keep_parent ? (dir_fd >= 0 ? dir_fd : dup(d.root_fd)) : -1;
            if (!keep_parent && dir_fd >= 0) close(dir_fd);
            return RESOLVE_OK;
        }
        std::string rel = host_join(r->rel, host);
        if (last) {
            r->rel = rel;
            r->leaf = host;
            r->leaf_known = true;
            r->parent_fd = keep_parent ? (dir_fd >= 0 ? dir_fd : dup(d.root_fd)) : -1;
            if (!keep_parent && dir_fd >= 0) close(dir_fd);
            return RESOLVE_OK;
        }
        int next = open_beneath(d, rel, O_PATH | O_DIRECTORY);
        if (dir_fd >= 0) close(dir_fd);
        if (next < 0) return DOS_ENOPATH;
        dir_fd = next;
        r->rel = rel;
    }
    if (dir_fd >= 0) close(dir_fd);
    return RESOLVE_OK;   // the drive's folder itself
}

int resolve(const char* dos_path, Resolved* r) { return resolve_full(dos_path, r, false, false); }

// The DOS form ("\A\B", "" for the root) of a host path below a drive's folder;
// stops at the first component that has no DOS name (a hidden folder), and then
// *complete (when given) is false.
std::string dos_form_of(const Drive& d, const std::string& host_dir, bool* complete = nullptr) {
    std::string rest;
    if (complete) *complete = false;
    if (!inside_drive(host_dir, d, &rest)) return std::string();
    std::string rel, out;
    for (const std::string& part : host_parts(rest)) {
        int fd = open_beneath(d, rel, O_PATH | O_DIRECTORY);
        if (fd < 0) return out;
        std::string dos = dos_name_of(fd, part);
        close(fd);
        if (dos.empty()) return out;
        out += "\\" + dos;
        rel = host_join(rel, part);
    }
    if (complete) *complete = true;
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
    ff->dev = static_cast<uint64_t>(st.st_dev);
    ff->ino = static_cast<uint64_t>(st.st_ino);
}

// Returns the next entry of the search into ff; false when there is none.
bool search_step(Search* s, DosFind* ff) {
    s->used = ++g_use_clock;
    const Drive& d = g_drives[s->drive];
    const int listed = s->whole ? int(s->count) : int(s->pairs.size());
    while (s->next < listed) {
        int idx = s->next++;
        if (idx < 0) {
            if (s->at_root || !(s->attrib & DOS_ATTR_DIR)) continue;
            std::string dot = idx == -2 ? "." : "..";
            if (!pattern_matches(s->pattern, dot)) continue;
            struct stat st;
            if (fstatat(s->dir_fd, idx == -2 ? "" : "..", &st, idx == -2 ? AT_EMPTY_PATH : 0) != 0) continue;
            fill_find(ff, dot, DOS_ATTR_DIR, st);
            return true;
        }
        const uint32_t pair = s->whole ? uint32_t(idx) : s->pairs[idx];
        const NameEntry e{book_host(*s->book, pair), book_dos(*s->book, pair), 0};
        if (e.dos.empty() || !pattern_matches(s->pattern, e.dos)) continue;
        struct stat st;
        if (fstatat(s->dir_fd, e.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // Listed only when it leads to a place inside the drive.
            int fd = open_beneath(d, host_join(s->rel, e.host), O_PATH);
            if (fd < 0) continue;
            bool ok = fstat(fd, &st) == 0;
            close(fd);
            if (!ok) continue;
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
    if (s->dir_fd >= 0) close(s->dir_fd);
    s->dir_fd = -1;
    s->pairs.clear();
    s->pairs.shrink_to_fit();
    s->book = nullptr;
    s->whole = false;
    s->count = 0;
}

// ---------------------------------------------------------------------------
// Handles

int dos_error_of_open(int e) {
    if (e == ENOENT || e == ENOTDIR || e == EXDEV || e == ELOOP) return DOS_ENOFILE;
    return DOS_EACCES;
}

// Takes a descriptor opened for reading into a handle: a regular file only
// (directories give DOS_EACCES, other file types count as missing). Handle or
// -(DOS error); the descriptor is closed on failure.
int handle_for(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool dir = S_ISDIR(st.st_mode);
        close(fd);
        return dir ? -DOS_EACCES : -DOS_ENOFILE;
    }
    int slot = -1;
    for (int i = 0; i < HANDLE_COUNT; ++i)
        if (!g_handles[i].used) { slot = i; break; }
    if (slot < 0) {
        close(fd);
        return -DOS_EMFILE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    g_handles[slot] = Handle{true, fd, DOS_O_RDONLY, std::string(), std::string(), 0};
    return FIRST_HANDLE + slot;
}

constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY;

Handle* handle_of(int handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= HANDLE_COUNT || !g_handles[i].used) return nullptr;
    return &g_handles[i];
}

// ---------------------------------------------------------------------------
// The drive map

// After a failed resolution: true when the path's drive is mapped to a folder
// that is missing and the drive-error vector answers Retry.
bool retry_missing_drive(const char* path, bool write) {
    int drive;
    return dos_drive_status(path, &drive) == DRIVE_MISSING && dos_critical(drive, write, CRIT_NOT_READY);
}

void set_error(char* err, size_t size, const char* fmt, const std::string& item) {
    if (err) std::snprintf(err, size, fmt, item.c_str());
}

// Reads "L=/folder;L=/folder...": a letter, '=', an absolute folder, with
// nothing around them; empty items between ';' are allowed. False, with a
// one-line reason in err, when any item is not of that form or names a letter
// twice; then no drive is mapped.
bool parse_drive_map(const char* text, char* err, size_t err_size) {
    std::string s = text;
    bool seen[DRIVE_COUNT] = {};
    std::vector<std::pair<int, std::string>> items;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        unsigned char letter = static_cast<unsigned char>(item[0]);
        bool is_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
        if (item.size() < 3 || !is_letter || item[1] != '=' || item[2] != '/') {
            set_error(err, err_size, "ZEP_DRIVES: bad item \"%s\" (each item is a drive letter, '=' and an absolute folder, as C=/home/u/jw)", item);
            return false;
        }
        int index = (letter | 0x20) - 'a';
        if (seen[index]) {
            set_error(err, err_size, "ZEP_DRIVES: drive %s: is given twice", std::string(1, static_cast<char>('A' + index)));
            return false;
        }
        seen[index] = true;
        items.emplace_back(index, item.substr(2));
    }
    if (items.empty()) {
        set_error(err, err_size, "ZEP_DRIVES \"%s\" names no drive (want items as C=/home/u/jw)", s);
        return false;
    }
    for (auto& [index, folder] : items) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        Drive& d = g_drives[index];
        d.mapped = true;
        d.folder = folder;
        char real[PATH_MAX];
        d.ready = realpath(folder.c_str(), real) != nullptr;
        d.host = d.ready ? real : folder;
        if (d.ready) {
            d.root_fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
            d.ready = d.root_fd >= 0;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

bool dos_init() {
    for (Search& s : g_searches) end_search(&s);
    g_books.clear();
    for (Drive& d : g_drives) {
        if (d.root_fd >= 0) close(d.root_fd);
        d = Drive{false, false, -1, std::string(), std::string(), std::string()};
    }
    g_current_drive = 2;
    const char* map = getenv("ZEP_DRIVES");
    char err[512];
    bool ok = parse_drive_map(map && *map ? map : DEFAULT_DRIVES, err, sizeof err);
    if (!ok) {
        std::fprintf(stderr, "zep: %s\n", err);
        for (Drive& d : g_drives) {
            if (d.root_fd >= 0) close(d.root_fd);
            d = Drive{false, false, -1, std::string(), std::string(), std::string()};
        }
        return false;
    }
    for (Drive& d : g_drives) drive_present(d);   // notes which folders are mount points

    // The current drive: the one whose folder holds the working directory most
    // closely; else the first mapped drive at its root.
    g_current_drive = -1;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        size_t best = 0;
        for (int i = 0; i < DRIVE_COUNT; ++i) {
            const Drive& d = g_drives[i];
            if (!d.ready || !inside_drive(cwd, d, nullptr)) continue;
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
    return true;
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

    Resolved r;
    int err;
    do err = resolve(dir_part.c_str(), &r);
    while (err == DOS_ENOTREADY && retry_missing_drive(dir_part.c_str(), false));
    if (err == DOS_ENOTREADY) return DOS_ENOTREADY;
    if (err != 0) return DOS_ENOPATH;
    const Drive& d = g_drives[r.drive];
    int dir_fd = open_beneath(d, r.rel, O_PATH | O_DIRECTORY);
    if (dir_fd < 0) return DOS_ENOPATH;
    if (lookup_key(name_part).empty()) {
        close(dir_fd);
        return DOS_ENOFILE;
    }

    Search* s = &g_searches[0];
    for (Search& c : g_searches) {
        if (!c.active) { s = &c; break; }
        if (c.used < s->used) s = &c;
    }
    end_search(s);
    if (!read_folder(dir_fd, &s->pairs, &s->book, &s->whole)) {
        close(dir_fd);
        return DOS_EACCES;   // the folder is there but cannot be read
    }
    s->count = s->whole ? uint32_t(s->book->host_at.size()) : 0;
    s->active = true;
    s->generation = (s->generation + 1) % (INT_MAX / SEARCH_COUNT);
    s->drive = r.drive;
    s->at_root = r.depth == 0;
    s->attrib = attrib;
    s->dir_fd = dir_fd;
    s->rel = r.rel;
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
    if (mode != DOS_O_RDONLY) return dos_open_write(path, mode, nullptr);
    if (!path || std::strlen(path) >= static_cast<size_t>(DOS_PATH_MAX)) return -DOS_ENOPATH;
    Resolved r;
    int err;
    do err = resolve(path, &r);
    while (err == DOS_ENOTREADY && retry_missing_drive(path, false));
    if (err != 0) return -err;
    int fd = open_beneath(g_drives[r.drive], r.rel, READ_FLAGS);
    if (fd < 0) return -dos_error_of_open(errno);
    int h = handle_for(fd);
    if (h >= 0) {
        // Kept so that a copy can take this file's host name (dos_create_new).
        Handle& slot = g_handles[h - FIRST_HANDLE];
        slot.host_name = r.leaf;
        slot.drive = r.drive;
        slot.dos_key = r.dos_key;
    }
    return h;
}

int dos_read(int handle, void* buf, unsigned count) {
    Handle* h = handle_of(handle);
    if (!h) return -DOS_EBADF;
    if (count > INT_MAX) count = INT_MAX;
    for (;;) {
        int e = dos_fault_take(DOS_FAULT_READ);
        ssize_t n = e ? -1 : read(h->fd, buf, count);
        if (n >= 0) return static_cast<int>(n);
        if (!e) e = errno;
        if (e == EINTR) continue;
        // A failing device asks first (Retry reads again).
        if (dos_critical_retry(h->drive, false, e)) continue;
        return e == EIO ? -DOS_EGENERAL : -DOS_EACCES;
    }
}

int dos_read_again(int handle, long offset, void* buf, unsigned count) {
    Handle* h = handle_of(handle);
    if (!h || offset < 0) return -1;
    if (count > INT_MAX) count = INT_MAX;
    for (;;) {
        ssize_t n = pread(h->fd, buf, count, off_t(offset));
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

namespace {

// Up to count bytes of fd passed over: spliced to /dev/null, so that the
// host's cache pages are only looked at, or read into a small buffer where
// the file system cannot splice. Bytes passed, 0 at the end, or -1 (errno).
ssize_t pass_bytes(int fd, size_t count) {
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ssize_t n = sendfile(null_fd, fd, nullptr, count);
        if (n >= 0 || (errno != EINVAL && errno != ENOSYS)) return n;
    }
    char scratch[4096];
    return read(fd, scratch, count < sizeof scratch ? count : sizeof scratch);
}

}  // namespace

int dos_read_past(int handle, unsigned count) {
    Handle* h = handle_of(handle);
    if (!h) return -DOS_EBADF;
    if (count > INT_MAX) count = INT_MAX;
    unsigned passed = 0;
    int e = dos_fault_take(DOS_FAULT_READ);
    while (passed < count) {
        ssize_t n = e ? -1 : pass_bytes(h->fd, count - passed);
        if (n == 0) break;
        if (n > 0) {
            passed += unsigned(n);
            continue;
        }
        if (!e) e = errno;
        if (e == EINTR) {
            e = 0;
            continue;
        }
        // Like a read that fails part way, what was passed counts.
        if (passed > 0) break;
        // A failing device asks first (Retry passes again).
        if (dos_critical_retry(h->drive, false, e)) {
            e = dos_fault_take(DOS_FAULT_READ);
            continue;
        }
        return e == EIO ? -DOS_EGENERAL : -DOS_EACCES;
    }
    return int(passed);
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
    // Some file systems (network ones, quotas) refuse written data only here.
    int e = dos_fault_take(DOS_FAULT_CLOSE);
    if (close(h->fd) != 0 && !e && errno != EINTR) e = errno;
    *h = Handle{false, -1, 0, std::string(), std::string(), 0};
    if (!e) return 0;
    return e == EIO ? -DOS_EGENERAL : -DOS_EACCES;
}

bool dos_host_path(const char* dos_path, std::string* host_path) {
    Resolved r;
    if (resolve(dos_path, &r) != 0) return false;
    int fd = open_beneath(g_drives[r.drive], r.rel, O_PATH);
    if (fd < 0) return false;
    char link[64], real[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, real, sizeof real - 1);
    close(fd);
    std::string host;
    if (n > 0) {
        host.assign(real, static_cast<size_t>(n));
    } else {
        host = g_drives[r.drive].host;
        if (!r.rel.empty()) host = host_join(host, r.rel);
    }
    if (host_path) *host_path = host;
    return true;
}

int dos_resolve_target(const char* dos_path, DosTarget* t) {
    t->dir_fd = -1;
    t->leaf.clear();
    t->exists = false;
    t->is_dir = false;
    t->dev = t->ino = 0;
    if (!dos_path || std::strlen(dos_path) >= static_cast<size_t>(DOS_PATH_MAX)) return DOS_ENOPATH;
    Resolved r;
    int err = resolve_full(dos_path, &r, true, true);
    if (err != 0) return err;
    if (r.depth == 0) return DOS_EACCES;   // the drive's folder itself has no parent here
    if (r.parent_fd < 0) return DOS_ENOPATH;
    t->dir_fd = r.parent_fd;
    t->leaf = r.leaf;
    struct stat st;
    if (fstatat(t->dir_fd, t->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        t->exists = true;
        t->is_dir = S_ISDIR(st.st_mode);
        t->dev = static_cast<uint64_t>(st.st_dev);
        t->ino = static_cast<uint64_t>(st.st_ino);
    }
    return 0;
}

void dos_target_close(DosTarget* t) {
    if (t->dir_fd >= 0) close(t->dir_fd);
    t->dir_fd = -1;
}

int dos_check_identity(const char* dos_path, uint64_t dev, uint64_t ino) {
    if (!dos_path || std::strlen(dos_path) >= static_cast<size_t>(DOS_PATH_MAX)) return DOS_ENOPATH;
    Resolved r;
    int err = resolve(dos_path, &r);
    if (err != 0) return err;
    int fd = open_beneath(g_drives[r.drive], r.rel, O_PATH);
    if (fd < 0) return DOS_ENOFILE;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev &&
                static_cast<uint64_t>(st.st_ino) == ino;
    close(fd);
    return same ? 0 : DOS_ENOFILE;
}

bool dos_path_of_host(const char* host_path, std::string* dos_path) {
    char real[PATH_MAX];
    if (!host_path || !*host_path || !realpath(host_path, real)) return false;
    int best = -1;
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const Drive& d = g_drives[i];
        if (!d.ready || !inside_drive(real, d, nullptr)) continue;
        if (best < 0 || d.host.size() > g_drives[best].host.size()) best = i;
    }
    if (best < 0) return false;
    bool complete = false;
    std::string form = dos_form_of(g_drives[best], real, &complete);
    if (!complete) return false;
    std::string out(1, static_cast<char>('A' + best));
    out += ':';
    out += form.empty() ? "\\" : form;
    if (out.size() >= static_cast<size_t>(DOS_PATH_MAX)) return false;
    if (dos_path) *dos_path = out;
    return true;
}

namespace {

// The host name of an entry of the folder open as dir_fd that a typed name
// stands for: its DOS name, or else its host name (Shift-JIS) in any ASCII
// case, blanks and all ("OLD PLANS" for the folder listed as OLDPLA~1).
std::string host_name_typed(int dir_fd, const std::string& typed) {
    std::string host = host_name_of(dir_fd, lookup_key(typed));
    if (!host.empty()) return host;
    std::vector<uint32_t> pairs;
    NameBook* book = nullptr;
    if (!read_folder(dir_fd, &pairs, &book)) return std::string();
    std::string wanted = upper_ascii(typed), sjis;
    for (uint32_t pair : pairs) {
        std::string host = book_host(*book, pair);
        if (book->dos_at[pair] != NO_NAME && host_to_sjis(host, &sjis) && upper_ascii(sjis) == wanted) return host;
    }
    return std::string();
}

}  // namespace

bool dos_path_of_typed(const char* typed, std::string* dos_path) {
    if (!typed || !*typed) return false;
    std::vector<std::string> comps;
    bool trailing;
    int drive = fold_path(typed, &comps, &trailing);
    if (drive < 0) return false;
    Drive& d = g_drives[drive];
    if (!drive_present(d)) return false;
    std::string rel, out;
    for (const std::string& comp : comps) {
        int fd = open_beneath(d, rel, O_PATH | O_DIRECTORY);
        if (fd < 0) return false;
        std::string host = host_name_typed(fd, comp);
        std::string dos = host.empty() ? std::string() : dos_name_of(fd, host);
        close(fd);
        if (dos.empty()) return false;
        out += "\\" + dos;
        rel = host_join(rel, host);
    }
    int fd = open_beneath(d, rel, O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    close(fd);
    std::string path(1, static_cast<char>('A' + drive));
    path += ':';
    path += out.empty() ? "\\" : out;
    if (path.size() >= static_cast<size_t>(DOS_PATH_MAX)) return false;
    if (dos_path) *dos_path = path;
    return true;
}

void dos_use_walk_only(bool on) { g_walk_only = on; }

unsigned long dos_folder_readings() { return g_readings; }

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
    int fd = open(host_join(host_dir, found).c_str(), READ_FLAGS | O_CLOEXEC);
    if (fd < 0) return -dos_error_of_open(errno);
    return handle_for(fd);
}

// ---------------------------------------------------------------------------
// For the writing services (dos_resolve.h)

int dos_drive_status(const char* dos_path, int* drive) {
    const char* p = dos_path ? dos_path : "";
    int d = g_current_drive;
    unsigned char d0 = p[0];
    if (d0 < 0x80 && ((d0 | 0x20) >= 'a' && (d0 | 0x20) <= 'z') && p[1] == ':') d = (d0 | 0x20) - 'a';
    if (drive) *drive = d;
    if (d < 0 || !g_drives[d].mapped) return DRIVE_UNMAPPED;
    return drive_present(g_drives[d]) ? DRIVE_PRESENT : DRIVE_MISSING;
}

int dos_resolve_leaf(const char* dos_path, DosLeaf* out) {
    if (!dos_path || std::strlen(dos_path) >= static_cast<size_t>(DOS_PATH_MAX)) return DOS_ENOPATH;
    Resolved r;
    int err = resolve_full(dos_path, &r, true, true);
    if (err != 0) return err;
    if (r.depth == 0) return DOS_EACCES;
    if (r.parent_fd < 0) return DOS_ENOPATH;
    out->dir_fd = r.parent_fd;
    out->drive = r.drive;
    out->rel = r.rel;
    out->dos_key = r.dos_key;
    out->dot_entry = r.dot_entry;
    size_t cut = r.rel.rfind('/');
    std::string parent_rel = cut == std::string::npos ? std::string() : r.rel.substr(0, cut);
    const Drive& d = g_drives[r.drive];
    out->host_dir = parent_rel.empty() ? d.host : host_join(d.host, parent_rel);
    struct stat st;
    out->exists = r.leaf_known && fstatat(r.parent_fd, r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (r.leaf_known) {
        out->leaf = r.leaf;
        return 0;
    }
    // A new name must be a valid DOS name (no blanks, no ';', 8.3); the host
    // gets it in UTF-8.
    if (!fits_8_3(out->dos_key) || !sjis_to_utf8(out->dos_key, &out->leaf)) {
        close(out->dir_fd);
        out->dir_fd = -1;
        return DOS_EACCES;
    }
    return 0;
}

int dos_leaf_open(const DosLeaf& leaf, int flags) {
    if (leaf.drive < 0 || !leaf.exists) {
        errno = ENOENT;
        return -1;
    }
    // The entry of the folder held open, the one the writers unlink and rename
    // by: a walk from the drive's folder again could reach another folder of
    // that name put in its place since the path was resolved.
    int fd = openat(leaf.dir_fd, leaf.leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (!(flags & O_PATH) || (fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode))) return fd;
        close(fd);
    } else if (errno != ELOOP) {
        return -1;
    }
    // A symbolic link: followed only while it leads to a place inside the drive.
    return open_beneath(g_drives[leaf.drive], leaf.rel, flags);
}

int dos_handle_adopt(int fd, int mode, const std::string& host_name, const std::string& dos_key, int drive) {
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        if (g_handles[i].used) continue;
        g_handles[i] = Handle{true, fd, mode, host_name, dos_key, drive};
        return FIRST_HANDLE + i;
    }
    return -DOS_EMFILE;
}

int dos_handle_fd(int handle) {
    Handle* h = handle_of(handle);
    return h ? h->fd : -1;
}

int dos_handle_drive(int handle) {
    Handle* h = handle_of(handle);
    return h ? h->drive : 0;
}

bool dos_handle_names(int handle, std::string* host_name, std::string* dos_key) {
    Handle* h = handle_of(handle);
    if (!h) return false;
    *host_name = h->host_name;
    *dos_key = h->dos_key;
    return true;
}

void dos_names_of(const std::vector<std::string>& sjis_names, std::vector<std::string>* dos_names) {
    std::vector<NameEntry> names;
    names.reserve(sjis_names.size());
    for (const std::string& n : sjis_names) names.push_back(NameEntry{n, std::string(), DT_REG});
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sjis_names[a] < sjis_names[b]; });
    std::vector<NameEntry> sorted;
    sorted.reserve(names.size());
    for (size_t i : order) sorted.push_back(names[i]);
    NameBook book;
    give_names(&book, &sorted, true);
    dos_names->assign(sjis_names.size(), std::string());
    for (size_t k = 0; k < order.size(); ++k) (*dos_names)[order[k]] = sorted[k].dos;
}

DosFolderStamp dos_folder_stamp(int dir_fd) {
    DosFolderStamp s;
    struct stat st;
    if (dir_fd < 0 || fstat(dir_fd, &st) != 0) return s;
    s.known = true;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

void dos_folder_changed(int dir_fd, const DosFolderStamp& before, const std::string& added) {
    struct stat st;
    if (!before.known || dir_fd < 0 || fstat(dir_fd, &st) != 0) return;
    auto it = g_books.find({st.st_dev, st.st_ino});
    if (it == g_books.end() || !it->second.read) return;
    NameBook& book = it->second;
    // Changed by someone else as well since the book knew it: left to the
    // next reading. (Times the book already holds come from a note of this
    // same change, the two ends of a rename in one folder.)
    bool known_before = same_time(book.mtime, before.mtime) && same_time(book.ctime, before.ctime);
    if (!known_before && !times_known(book, st)) return;
    if (!added.empty() && added[0] != '.') {
        std::vector<NameEntry> one{NameEntry{added, std::string(), DT_UNKNOWN}};
        give_names(&book, &one);
    }
    book.mtime = st.st_mtim;
    book.ctime = st.st_ctim;
    book.own_synced = true;
}

void dos_pack_time(int64_t host_sec, uint16_t* date, uint16_t* time_out) {
    dos_date_time(time_t(host_sec), date, time_out);
}
