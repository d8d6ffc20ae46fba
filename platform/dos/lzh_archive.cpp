// Reading LHA archives with liblhasa (see lzh_archive.h).
//
// The list is read with liblhasa's reader over a stream of our own, which
// knows where each member's compressed bytes begin (the stream's position
// when the reader hands out the header); a member is then decompressed alone
// by a liblhasa decoder fed only its own compressed bytes, without walking the
// headers before it.
#include "platform/dos/lzh_archive.h"

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_resolve.h"
#include "platform/dos/sjis.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lhasa.h>
}

namespace {

constexpr size_t BLOCK = 65536;              // bytes decompressed between stop tests
constexpr mode_t PRIVATE_MODE = 0700;
constexpr mode_t COPY_MODE = 0600;
constexpr mode_t MEMBER_MODE = 0644;
constexpr char PRIVATE_FOLDER[] = "zep";
constexpr int LEVEL2_EXT_START = 24;         // level 2: the first extended header's size field
constexpr uint8_t EXT_NAME = 0x01, EXT_FOLDER = 0x02;

// Where the archive's bytes come from: a host descriptor or memory. Reads of
// a descriptor go through a window of the file, so that the list's many small
// header reads cost one host read for the headers of several members.
struct Source {
    int fd = -1;
    const uint8_t* mem = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    std::vector<uint8_t> window;
    uint64_t window_at = 0;
    size_t window_len = 0;
};

constexpr size_t WINDOW = 65536;
constexpr size_t WINDOW_READ_MAX = 4096;   // larger reads go straight to the file

size_t fd_read(int fd, void* buf, size_t n, uint64_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, static_cast<uint8_t*>(buf) + done, n - done, off_t(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    return done;
}

size_t source_read(Source* s, void* buf, size_t n, uint64_t at) {
    if (at >= s->size) return 0;
    if (n > s->size - at) n = size_t(s->size - at);
    if (s->mem) {
        std::memcpy(buf, s->mem + at, n);
        return n;
    }
    if (n <= WINDOW_READ_MAX) {
        if (at < s->window_at || at + n > s->window_at + s->window_len) {
            s->window.resize(WINDOW);
            s->window_at = at;
            s->window_len = fd_read(s->fd, s->window.data(), WINDOW, at);
        }
        size_t have = at >= s->window_at && at < s->window_at + s->window_len
                          ? size_t(s->window_at + s->window_len - at) : 0;
        if (have == 0) return 0;
        if (n > have) n = have;
        std::memcpy(buf, s->window.data() + (at - s->window_at), n);
        return n;
    }
    return fd_read(s->fd, buf, n, at);
}

int stream_read(void* h, void* buf, size_t n) {
    Source* s = static_cast<Source*>(h);
    size_t got = source_read(s, buf, n, s->pos);
    s->pos += got;
    return int(got);
}

int stream_skip(void* h, size_t n) {
    Source* s = static_cast<Source*>(h);
    if (n > s->size - s->pos) {
        s->pos = s->size;
        return 0;
    }
    s->pos += n;
    return 1;
}

void stream_close(void*) {}

const LHAInputStreamType STREAM_TYPE = {stream_read, stream_skip, stream_close};

bool is_separator(uint8_t c) { return c == '\\' || c == '/' || c == 0xFF; }

// Splits Shift-JIS text at the separators (double-byte characters stepped
// over) and appends the parts that are neither empty nor "." nor "..".
void add_parts(const std::string& text, std::vector<std::string>* parts) {
    std::string cur;
    auto flush = [&] {
        if (!cur.empty() && cur != "." && cur != "..") parts->push_back(cur);
        cur.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = uint8_t(text[i]);
        if (c == 0) break;
        if (sjis_is_lead(c) && i + 1 < text.size() && sjis_is_trail(uint8_t(text[i + 1]))) {
            cur.append(text, i, 2);
            ++i;
        } else if (is_separator(c)) {
            flush();
        } else {
            cur += char(c);
        }
    }
    flush();
}

unsigned get16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// The name and folder fields of a header's own bytes (level 0, 1 and 2), as
// the archiver wrote them; false when they cannot be found there.
bool raw_names(const LHAFileHeader* h, std::string* folder, std::string* name) {
    const uint8_t* raw = h->raw_data;
    size_t len = h->raw_data_len;
    if (!raw || len < 22) return false;
    size_t ext = 0;   // offset of the first extended header's size field, 0 none
    if (h->header_level == 0 || h->header_level == 1) {
        size_t n = raw[21];
        if (22 + n > len) return false;
        name->assign(reinterpret_cast<const char*>(raw + 22), n);
        if (h->header_level == 1) ext = size_t(raw[0]);   // the base header's last two bytes
    } else if (h->header_level == 2) {
        ext = LEVEL2_EXT_START;
    } else {
        return false;
    }
    if (ext == 0) return true;
    for (int guard = 0; guard < 256 && ext + 2 <= len; ++guard) {
        size_t size = get16(raw + ext);
        if (size == 0) break;
        size_t start = ext + 2;
        if (size < 3 || start + size > len) break;
        uint8_t type = raw[start];
        std::string data(reinterpret_cast<const char*>(raw + start + 1), size - 3);
        if (type == EXT_NAME) *name = data;
        if (type == EXT_FOLDER) *folder = data;
        ext = start + size - 2;
    }
    return true;
}

void join_parts(const std::vector<std::string>& parts, size_t count, std::string* out) {
    out->clear();
    for (size_t i = 0; i < count; ++i) {
        if (i) *out += '\\';
        *out += parts[i];
    }
}

bool fill_member(const LHAFileHeader* h, uint64_t data_offset, uint64_t archive_size, LzhMember* m) {
    if (h->symlink_target) return false;   // a link names nothing to read
    std::string folder, name;
    if (!raw_names(h, &folder, &name)) {
        folder = h->path ? h->path : "";
        name = h->filename ? h->filename : "";
    }
    std::vector<std::string> parts;
    add_parts(folder, &parts);
    add_parts(name, &parts);   // a level 0 name carries its folders in it
    m->is_dir = std::strncmp(h->compress_method, "-lhd-", 5) == 0;
    if (parts.empty()) return false;
    if (m->is_dir) {
        join_parts(parts, parts.size(), &m->folder);
        m->name.clear();
    } else {
        join_parts(parts, parts.size() - 1, &m->folder);
        m->name = parts.back();
    }
    std::memcpy(m->method, h->compress_method, 5);
    m->method[5] = 0;
    m->level = h->header_level;
    m->crc = h->crc;
    m->mtime = int64_t(h->timestamp);
    dos_pack_time(m->mtime, &m->date, &m->time);
    m->size = h->length > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(h->length);
    m->packed = h->compressed_length > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(h->compressed_length);
    m->data_offset = data_offset;
    m->cut_short = data_offset > archive_size || h->compressed_length > archive_size - data_offset;
    return true;
}

void list_source(Source* s, LzhList* out) {
    out->members.clear();
    out->damaged = false;
    LHAInputStream* stream = lha_input_stream_new(&STREAM_TYPE, s);
    if (!stream) {
        out->damaged = true;
        return;
    }
    LHAReader* reader = lha_reader_new(stream);
    if (!reader) {
        lha_input_stream_free(stream);
        out->damaged = true;
        return;
    }
    lha_reader_set_dir_policy(reader, LHA_READER_DIR_PLAIN);
    uint64_t next_header = 0;   // where the next header should begin
    for (;;) {
        LHAFileHeader* h = lha_reader_next_file(reader);
        if (!h) {
            // The end: the file ends there or holds the archive's end mark.
            uint8_t b = 0;
            if (out->members.empty() && s->size > 0)
                out->damaged = true;   // not one header could be read: no archive
            else if (next_header < s->size && source_read(s, &b, 1, next_header) == 1 && b != 0)
                out->damaged = true;
            break;
        }
        uint64_t data_offset = s->pos;
        next_header = data_offset + h->compressed_length;
        LzhMember m;
        if (fill_member(h, data_offset, s->size, &m)) {
            if (m.cut_short) out->damaged = true;
            out->members.push_back(std::move(m));
        }
    }
    lha_reader_free(reader);
    lha_input_stream_free(stream);
}

// The decoder's supply: the member's own compressed bytes and no more.
struct Feed {
    Source* s;
    uint64_t at, end;
};

size_t feed_read(void* buf, size_t n, void* user) {
    Feed* f = static_cast<Feed*>(user);
    if (f->at >= f->end) return 0;
    if (n > f->end - f->at) n = size_t(f->end - f->at);
    size_t got = source_read(f->s, buf, n, f->at);
    f->at += got;
    return got;
}

typedef bool (*Sink)(void* ctx, const uint8_t* data, size_t n);

int extract_source(Source* s, const LzhMember& m, uint32_t limit, LzhStopTest stop, Sink sink, void* ctx) {
    if (m.is_dir) return LZH_DAMAGED;
    if (m.size > limit) return LZH_TOO_LARGE;
    if (m.cut_short) return LZH_DAMAGED;
    char method[6];
    std::memcpy(method, m.method, sizeof method);
    LHADecoderType* type = lha_decoder_for_name(method);
    if (!type) return LZH_BAD_METHOD;
    Feed feed{s, m.data_offset, m.data_offset + m.packed};
    LHADecoder* d = lha_decoder_new(type, feed_read, &feed, m.size);
    if (!d) return LZH_NO_ROOM;
    std::vector<uint8_t> block(BLOCK);
    size_t total = 0;
    int result = LZH_OK;
    while (total < m.size) {
        if (stop && stop()) {
            result = LZH_STOPPED;
            break;
        }
        size_t want = m.size - total < BLOCK ? m.size - total : BLOCK;
        size_t got = lha_decoder_read(d, block.data(), want);
        if (got == 0) {
            result = LZH_DAMAGED;
            break;
        }
        if (!sink(ctx, block.data(), got)) {
            result = LZH_NO_ROOM;
            break;
        }
        total += got;
    }
    if (result == LZH_OK && lha_decoder_get_crc(d) != m.crc) result = LZH_BAD_CRC;
    lha_decoder_free(d);
    return result;
}

bool vector_sink(void* ctx, const uint8_t* data, size_t n) {
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), data, data + n);
    return true;
}

bool fd_sink(void* ctx, const uint8_t* data, size_t n) {
    int fd = *static_cast<int*>(ctx);
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// The archive opened through the DOS services, with its identity; the DOS
// handle (or -(DOS error)).
int open_archive(const char* dos_path, Source* s, struct stat* st) {
    int h = dos_open(dos_path, DOS_O_RDONLY);
    if (h < 0) return h;
    s->fd = dos_handle_fd(h);
    if (s->fd < 0 || fstat(s->fd, st) != 0 || !S_ISREG(st->st_mode)) {
        dos_close(h);
        return -DOS_ENOFILE;
    }
    s->size = uint64_t(st->st_size);
    return h;
}

bool same_archive(const LzhList& list, const struct stat& st) {
    return list.dev == uint64_t(st.st_dev) && list.ino == uint64_t(st.st_ino) &&
           list.file_size == uint64_t(st.st_size) &&
           list.mtime_ns == int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Opens the listed archive again and decompresses the member into the sink.
int extract_listed(const char* dos_path, const LzhList& list, const LzhMember& m, uint32_t limit,
                   LzhStopTest stop, Sink sink, void* ctx, int* drive) {
    Source s;
    struct stat st;
    int h = open_archive(dos_path, &s, &st);
    if (h < 0) return h;
    if (drive) *drive = dos_handle_drive(h);
    int r = same_archive(list, st) ? extract_source(&s, m, limit, stop, sink, ctx) : LZH_CHANGED;
    dos_close(h);
    return r;
}

void set_times(int fd, int64_t sec) {
    timespec t[2];
    t[0].tv_sec = t[1].tv_sec = time_t(sec);
    t[0].tv_nsec = t[1].tv_nsec = 0;
    futimens(fd, t);
}

// ---------------------------------------------------------------------------
// The private folder of this run

std::string g_private_dir;     // the run's folder, "" until a copy was made
bool g_private_keep = false;
bool g_exit_hook = false;

// The copies made, as they were written: one that differs now was changed by
// the program it was handed to, and is not removed.
struct Copy {
    std::string leaf;
    uint64_t size;
    int64_t mtime;
};
std::vector<Copy> g_copies;

bool owned_private_folder(const std::string& path) {
    struct stat st;
    if (mkdir(path.c_str(), PRIVATE_MODE) != 0 && errno != EEXIST) return false;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), PRIVATE_MODE) != 0) return false;
    return true;
}

// The base ($XDG_RUNTIME_DIR when it is an absolute path, else the cache).
std::string private_base() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && run[0] == '/') return std::string(run);
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        std::string c = std::string(home) + "/.cache";
        mkdir(c.c_str(), PRIVATE_MODE);
        return c;
    }
    return std::string();
}

void remove_at_exit() {
    if (!g_private_keep) lzh_private_remove(nullptr);
}

// Folders of runs that are gone (their process number is free): their copies
// were kept for a program that came after them, which is over by now unless
// it still runs under that number. Changed copies stay with their folder.
void sweep_gone_runs(const std::string& top) {
    DIR* d = opendir(top.c_str());
    if (!d) return;
    std::vector<std::string> gone;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end || pid == long(getpid())) continue;
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) gone.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : gone) {
        std::string dir = top + "/" + name;
        // Only an empty folder goes: what a later program left there is kept.
        rmdir(dir.c_str());
    }
}

bool make_private_dir() {
    if (!g_private_dir.empty()) {
        struct stat st;
        if (lstat(g_private_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    std::string base = private_base();
    if (base.empty()) return false;
    std::string top = base + "/" + PRIVATE_FOLDER;
    if (!owned_private_folder(top)) return false;
    sweep_gone_runs(top);
    std::string mine = top + "/" + std::to_string(getpid());
    if (!owned_private_folder(mine)) return false;
    g_private_dir = mine;
    if (!g_exit_hook) {
        g_exit_hook = true;
        std::atexit(remove_at_exit);
    }
    return true;
}

// A DOS name as a host name of one part: no '/', not "." or "..".
bool safe_leaf(const char* dos_name, std::string* leaf) {
    if (!dos_name[0] || std::strchr(dos_name, '/')) return false;
    if (!sjis_to_utf8(dos_name, leaf)) return false;
    return !leaf->empty() && *leaf != "." && *leaf != ".." && leaf->find('/') == std::string::npos;
}

}  // namespace

int lzh_list(const char* dos_path, LzhList* out) {
    Source s;
    struct stat st;
    int h = open_archive(dos_path, &s, &st);
    if (h < 0) {
        out->members.clear();
        return h;
    }
    list_source(&s, out);
    out->dev = uint64_t(st.st_dev);
    out->ino = uint64_t(st.st_ino);
    out->file_size = uint64_t(st.st_size);
    out->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    dos_close(h);
    return 0;
}

void lzh_list_memory(const uint8_t* data, size_t size, LzhList* out) {
    Source s;
    s.mem = data;
    s.size = size;
    list_source(&s, out);
    out->file_size = size;
}

int lzh_extract(const char* dos_path, const LzhList& list, const LzhMember& m, uint32_t limit,
                LzhStopTest stop, std::vector<uint8_t>* out) {
    out->clear();
    int r = extract_listed(dos_path, list, m, limit, stop, vector_sink, out, nullptr);
    if (r != LZH_OK) out->clear();
    return r;
}

int lzh_extract_memory(const uint8_t* data, size_t size, const LzhMember& m, uint32_t limit,
                       std::vector<uint8_t>* out) {
    Source s;
    s.mem = data;
    s.size = size;
    out->clear();
    int r = extract_source(&s, m, limit, nullptr, vector_sink, out);
    if (r != LZH_OK) out->clear();
    return r;
}

int lzh_open_member(const char* dos_path, const LzhList& list, const LzhMember& m, const char* dos_name,
                    uint32_t limit, LzhStopTest stop, int* handle) {
    *handle = -1;
    if (m.size > limit) return LZH_TOO_LARGE;
    int fd = memfd_create("zep-member", MFD_CLOEXEC);
    if (fd < 0) return LZH_NO_ROOM;
    int drive = 0;
    int r = extract_listed(dos_path, list, m, limit, stop, fd_sink, &fd, &drive);
    if (r != LZH_OK) {
        close(fd);
        return r;
    }
    fchmod(fd, MEMBER_MODE);
    set_times(fd, m.mtime);
    lseek(fd, 0, SEEK_SET);
    std::string host_name;
    if (!sjis_to_utf8(m.name, &host_name) || host_name.find('/') != std::string::npos)
        sjis_to_utf8(dos_name, &host_name);
    int h = dos_handle_adopt(fd, DOS_O_RDONLY, host_name, dos_name, drive);
    if (h < 0) {
        close(fd);
        return LZH_NO_ROOM;
    }
    *handle = h;
    return LZH_OK;
}

int lzh_private_copy(const char* dos_path, const LzhList& list, const LzhMember& m, const char* dos_name,
                     uint32_t limit, std::string* host_path) {
    std::string leaf;
    if (!safe_leaf(dos_name, &leaf)) return LZH_NO_ROOM;
    if (m.size > limit) return LZH_TOO_LARGE;
    if (!make_private_dir()) return LZH_NO_ROOM;
    int dir = open(g_private_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return LZH_NO_ROOM;
    unlinkat(dir, leaf.c_str(), 0);   // an earlier copy of the same name
    int fd = openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, COPY_MODE);
    if (fd < 0) {
        close(dir);
        return LZH_NO_ROOM;
    }
    int r = extract_listed(dos_path, list, m, limit, nullptr, fd_sink, &fd, nullptr);
    if (r == LZH_OK && fsync(fd) != 0) r = LZH_NO_ROOM;
    if (r == LZH_OK) set_times(fd, m.mtime);
    if (close(fd) != 0 && r == LZH_OK) r = LZH_NO_ROOM;
    if (r != LZH_OK) unlinkat(dir, leaf.c_str(), 0);
    close(dir);
    if (r == LZH_OK) {
        *host_path = g_private_dir + "/" + leaf;
        struct stat st;
        if (stat(host_path->c_str(), &st) == 0) {
            for (size_t i = 0; i < g_copies.size(); ++i)
                if (g_copies[i].leaf == leaf) g_copies.erase(g_copies.begin() + long(i));
            g_copies.push_back(Copy{leaf, uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
        }
    }
    return r;
}

void lzh_private_remove(std::vector<std::string>* kept) {
    if (kept) kept->clear();
    if (g_private_dir.empty()) return;
    int dir = open(g_private_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool left = false;
    if (dir >= 0) {
        for (const Copy& c : g_copies) {
            struct stat st;
            if (fstatat(dir, c.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) != c.size || mtime != c.mtime) {
                // Changed since it was handed on: the work in it is kept.
                left = true;
                if (kept) kept->push_back(g_private_dir + "/" + c.leaf);
                continue;
            }
            unlinkat(dir, c.leaf.c_str(), 0);
        }
        close(dir);
    }
    g_copies.clear();
    if (!left) {
        rmdir(g_private_dir.c_str());
        g_private_dir.clear();
    }
}

void lzh_private_keep() { g_private_keep = true; }
