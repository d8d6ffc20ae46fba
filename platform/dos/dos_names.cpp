// The name books of the DOS file services: which 8.3 DOS name each host name
// answers to.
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
// Operations: dos_names_of (DOS names for names of a folder that is no host
// folder), dos_folder_stamp, dos_folder_changed (the writing services' own
// changes kept in the book), dos_folder_readings; for the other parts
// (dos_shared.h) is_sep, char_len, upper_ascii, lookup_key, host_to_sjis,
// fits_8_3 (the bytes of DOS names), read_folder, book_host, book_dos (a
// folder's entries and names), host_name_of, dos_name_of (a name looked up in
// either direction).
#include "platform/dos/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/dos_resolve.h"
#include "platform/dos/sjis.h"

#include "platform/dos/dos_shared.h"

using namespace dos_fs;

namespace dos_fs {

std::map<std::pair<dev_t, ino_t>, NameBook> g_books;
unsigned long g_readings = 0; // whole folders read

// ---------------------------------------------------------------------------
// Bytes and names

namespace {

bool is_kana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }

bool ascii_valid_in_name(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::strchr(DOS_FORBIDDEN, c) == nullptr && c != '.';
}

}  // namespace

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
namespace {

bool all_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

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
namespace {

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

}  // namespace

std::string book_host(const NameBook& b, uint32_t pair) { return book_text(b, b.host_at[pair]); }
std::string book_dos(const NameBook& b, uint32_t pair) {
    const uint32_t at = b.dos_at[pair];
    if (at == NO_NAME) return std::string();
    if (at & DOS_UPPER_OF_HOST) return upper_ascii(book_text(b, at & ~DOS_UPPER_OF_HOST));
    return book_text(b, at);
}
namespace {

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

}  // namespace

// Reads the folder open as dir_fd: its listed entries as pairs of its book
// (pairs may be nullptr), sorted by host name, the names the book lacks given
// theirs. False when the folder cannot be read.
// whole (when not nullptr): set when the book's pairs, all of them, are the
// listing in host order (a first reading), and pairs is then left empty.
bool read_folder(int dir_fd, std::vector<uint32_t>* pairs, NameBook** book_out, bool* whole) {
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
namespace {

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

}  // namespace

// The host name a DOS name stands for in the folder open as dir_fd.
std::string host_name_of(int dir_fd, const std::string& key) {
    return book_lookup(dir_fd, true, key);
}

// The DOS name of a host name of the folder open as dir_fd.
std::string dos_name_of(int dir_fd, const std::string& host) {
    return book_lookup(dir_fd, false, host);
}

}  // namespace dos_fs

unsigned long dos_folder_readings() { return g_readings; }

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
