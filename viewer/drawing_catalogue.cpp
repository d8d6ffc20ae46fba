// The catalogue of drawings as JSON Lines. A file is read from its start in
// one read of up to READ_FIRST bytes, which holds the header and summary and,
// for drawings of the usual size, every record; the rest of a larger file is
// read a chunk at a time for the layers of its records (and its texts), so
// memory stays the same whatever the file's size.
#include "viewer/drawing_catalogue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "browser/archive_folder.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host_files.h"
#include "platform/dos/sjis.h"
#include "viewer/drawing_format.h"

namespace {

// A file no larger than this is served wholly from Reader::first, so bytes_at never goes back to
// the disk for it.
constexpr size_t READ_FIRST = 65536;
// Bounds a single bytes_at request for a file on disk: a longer one gets nullptr unless the first
// read already holds it. STRING_MAX and one record of each section must therefore stay within it.
constexpr size_t CHUNK = 65536;
constexpr size_t STRING_MAX = 4096;   // a longer text string is cut here
constexpr int FIGURE_HEADER_END = 400;
constexpr uint32_t REPLACEMENT = 0xFFFD;
constexpr char HEX[] = "0123456789abcdef";
constexpr const char* DRAWING_SUFFIXES[] = {".jwc", ".jwk", ".bak"};
constexpr const char* PAPER_NAMES[13] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7",
                                         "2A", "3A", "4A", "5A", "10m"};
constexpr char LAYER_DIGITS[] = "0123456789ABCDEF";
// The order must match the parts filled in by sections_of, which pairs each offset with its
// section by index.
constexpr int LAYER_OFFSET[4] = {18, 28, 21, 8};   // the layer byte of line, arc, text and point records

// ---------------------------------------------------------------------------
// JSON

void put_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x20 || cp == '"' || cp == '\\') {
        switch (cp) {
        case '"': *out += "\\\""; return;
        case '\\': *out += "\\\\"; return;
        case '\n': *out += "\\n"; return;
        case '\r': *out += "\\r"; return;
        case '\t': *out += "\\t"; return;
        default:
            *out += "\\u00";
            *out += HEX[cp >> 4];
            *out += HEX[cp & 15];
            return;
        }
    }
    if (cp < 0x80) {
        *out += char(cp);
    } else if (cp < 0x800) {
        *out += char(0xC0 | (cp >> 6));
        *out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += char(0xE0 | (cp >> 12));
        *out += char(0x80 | ((cp >> 6) & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    } else {
        *out += char(0xF0 | (cp >> 18));
        *out += char(0x80 | ((cp >> 12) & 0x3F));
        *out += char(0x80 | ((cp >> 6) & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    }
}

// Writes the comma first, so it suits any key but the first of an object. The first keys, "path"
// and "lines", are written by hand for that reason.
void put_key(std::string* out, const char* key) {
    *out += ",\"";
    *out += key;
    *out += "\":";
}

void put_number(std::string* out, uint64_t v) { *out += std::to_string(v); }

void put_float(std::string* out, float v) {
    char buf[32];
    // Nine significant digits are enough for a float to be read back as exactly the same value.
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    // JSON has no infinities or NaN.
    if (!std::strchr("-0123456789", buf[0]) || std::strstr(buf, "inf") || std::strstr(buf, "nan")) *out += "null";
    else *out += buf;
}

// A comment line: 32 bytes, up to a NUL.
void put_comment(std::string* out, const uint8_t* field) {
    // The field need not end in a NUL: with all 32 bytes in use, the count stops at the field's
    // end.
    size_t n = 0;
    while (n < 32 && field[n]) ++n;
    json_put_sjis(out, field, n);
}

// RFC 3339 in UTC, to the nanosecond.
void put_time(std::string* out, int64_t sec, long nsec) {
    time_t t = time_t(sec);
    struct tm tm;
    // gmtime_r fails when the year does not fit in tm_year; the key is already written by then, so
    // a null keeps the object valid.
    if (!gmtime_r(&t, &tm)) {
        *out += "null";
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ\"", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nsec);
    *out += buf;
}

// The scale as the panel shows it: 1/N, N/1 for an enlargement, none when 0.
void put_scale(std::string* out, float denominator) {
    char buf[32];
    // A denominator of 100 gives "1/100" and 0.5 gives "2/1". The first limit is a little below 1,
    // but the value is then truncated, not rounded. Negative values and NaN end as null; NaN is
    // caught by being unequal to itself.
    if (denominator > 0.999f) std::snprintf(buf, sizeof buf, "\"1/%d\"", int(int16_t(int32_t(denominator))));
    else if (denominator < 0.001f || !(denominator == denominator)) std::snprintf(buf, sizeof buf, "null");
    else std::snprintf(buf, sizeof buf, "\"%.0f/1\"", 1.0 / double(denominator));
    *out += buf;
}

// The index is the layer byte of a record: its high half is the group, its low half the layer in
// the group, so 0x1A is listed as "1-A". With hidden_only null each used layer is listed;
// otherwise only those used and marked there. The order is ascending by index.
void put_layer_list(std::string* out, const bool* used, const bool* hidden_only) {
    *out += '[';
    bool first = true;
    for (int i = 0; i < 256; ++i) {
        if (!used[i] || (hidden_only && !hidden_only[i])) continue;
        if (!first) *out += ',';
        first = false;
        *out += '"';
        *out += LAYER_DIGITS[i >> 4];
        *out += '-';
        *out += LAYER_DIGITS[i & 15];
        *out += '"';
    }
    *out += ']';
}

// ---------------------------------------------------------------------------
// Reading

struct Reader {
    int fd;
    // Borrowed, not owned: the buffer must stay unchanged until catalogue_read returns.
    const uint8_t* mem = nullptr;   // the whole file, when it is held in memory (fd then -1)
    HostFileInfo info;
    std::vector<uint8_t> first;   // the file's first bytes
    std::vector<uint8_t> chunk;
    // chunk holds chunk_len valid bytes of the file from offset chunk_at; a length of 0 means it
    // holds nothing usable.
    uint64_t chunk_at = 0;
    size_t chunk_len = 0;
    // Set when a read returns an error and not cleared again. The scanning loops stop on it, and
    // catalogue_read then writes an error object in place of the drawing.
    bool failed = false;
};

// count bytes at offset, from the first read or a chunk read for them;
// nullptr when the file does not hold them all.
const uint8_t* bytes_at(Reader& r, uint64_t offset, size_t count) {
    // The range must lie wholly in one buffer. One that begins in the first read but runs past its
    // end is read again as a chunk starting at offset.
    if (offset + count <= r.first.size()) return r.first.data() + offset;
    if (r.mem) return offset + count <= r.info.size ? r.mem + offset : nullptr;
    if (offset >= r.chunk_at && offset + count <= r.chunk_at + r.chunk_len) return r.chunk.data() + (offset - r.chunk_at);
    if (count > CHUNK || offset + count > r.info.size) return nullptr;
    r.chunk.resize(CHUNK);
    long n = host_file_read_at(r.fd, offset, r.chunk.data(), CHUNK);
    if (n < 0) {
        r.failed = true;
        // The buffer may have been partly overwritten, so its old range must no longer match a
        // later request.
        r.chunk_len = 0;
        return nullptr;
    }
    r.chunk_at = offset;
    r.chunk_len = size_t(n);
    // A read can return fewer bytes than asked for, for instance when the file has shrunk since it
    // was opened. That gives nullptr without setting failed.
    return offset + count <= r.chunk_at + r.chunk_len ? r.chunk.data() : nullptr;
}

// One run of fixed-size records: count records of size bytes each, with the layer byte at layer_at
// within each record.
struct SectionPart { Section section; uint32_t count; int size; int layer_at; };

// The record sections of a file, in its order.
int sections_of(const DrawingHeader& h, SectionPart* parts) {
    parts[0] = {SECTION_LINES, h.line_count, LINE_RECORD_SIZE, LAYER_OFFSET[0]};
    parts[1] = {SECTION_ARCS, h.arc_count, ARC_RECORD_SIZE, LAYER_OFFSET[1]};
    parts[2] = {SECTION_TEXTS, h.text_count, TEXT_RECORD_SIZE, LAYER_OFFSET[2]};
    parts[3] = {SECTION_POINTS, h.point_count, POINT_RECORD_SIZE, LAYER_OFFSET[3]};
    return 4;
}

// The smallest file size that can hold what the header promises: the furthest end among the
// header, the record sections and the string area. The sums are made in 64 bits, since a damaged
// header can give counts whose product with the record size would wrap in 32 bits and look small.
uint64_t file_end_needed(const DrawingHeader& h) {
    uint64_t end = h.kind == 2 ? uint64_t(FIGURE_HEADER_END) : uint64_t(h.data_offset);
    SectionPart parts[4];
    int n = sections_of(h, parts);
    for (int i = 0; i < n; ++i)
        end = std::max(end, uint64_t(section_offset(h, parts[i].section)) + uint64_t(parts[i].count) * parts[i].size);
    end = std::max(end, uint64_t(section_offset(h, SECTION_STRINGS)) + h.string_area_size);
    return end;
}

// Marks the layers of a section's records.
void scan_layers(Reader& r, const DrawingHeader& h, const SectionPart& part, bool* used) {
    uint64_t at = section_offset(h, part.section);
    // Whole records only, so that no record is split between two chunks. With records of 100
    // bytes, for example, 655 would be taken at a time and the 36 bytes left over read again with
    // the next block.
    const size_t per_chunk = CHUNK / size_t(part.size);
    for (uint32_t done = 0; done < part.count && !r.failed;) {
        uint32_t k = uint32_t(std::min<uint64_t>(per_chunk, part.count - done));
        const uint8_t* p = bytes_at(r, at, size_t(k) * size_t(part.size));
        if (!p) return;
        // The layer is a full byte, so it can take any value from 0 to 255 and used needs 256
        // entries.
        for (uint32_t i = 0; i < k; ++i) used[p[size_t(i) * part.size + part.layer_at]] = true;
        at += uint64_t(k) * uint64_t(part.size);
        done += k;
    }
}

// The strings of the text records, in file order, as a JSON array.
void put_texts(Reader& r, const DrawingHeader& h, std::string* out) {
    *out += '[';
    uint64_t at = section_offset(h, SECTION_TEXTS);
    uint64_t area = section_offset(h, SECTION_STRINGS);
    // Strings may not run past the string area, nor past the end of the file.
    uint64_t area_end = std::min<uint64_t>(area + h.string_area_size, r.info.size);
    std::vector<uint8_t> record(TEXT_RECORD_SIZE), text;
    bool first = true;
    for (uint32_t i = 0; i < h.text_count && !r.failed; ++i, at += TEXT_RECORD_SIZE) {
        const uint8_t* p = bytes_at(r, at, TEXT_RECORD_SIZE);
        if (!p) break;
        // The record's string position is taken before the string is fetched, because that fetch
        // may refill the chunk p points into.
        TextRecord t = read_text_record(p);
        uint32_t pos = text_string_position(t, h);
        // A record whose string lies outside the area is passed over, so the array can have fewer
        // entries than counts.texts. An empty string inside the area still gives "".
        if (pos >= h.string_area_size || area + pos >= area_end) continue;
        uint64_t s = area + pos;
        size_t avail = size_t(std::min<uint64_t>(STRING_MAX, area_end - s));
        const uint8_t* q = bytes_at(r, s, avail);
        if (!q) {
            // Near the end of a chunk: read the string by itself.
            text.resize(avail);
            long n = host_file_read_at(r.fd, s, text.data(), avail);
            if (n < 0) {
                r.failed = true;
                break;
            }
            // After a short read only the bytes received are searched for the closing NUL.
            avail = size_t(n);
            q = text.data();
        }
        // The string ends at its NUL or after avail bytes. A cut at STRING_MAX can fall between
        // the two bytes of a character; json_put_sjis then converts the lone lead byte by itself.
        size_t len = 0;
        while (len < avail && q[len]) ++len;
        if (!first) *out += ',';
        first = false;
        json_put_sjis(out, q, len);
    }
    *out += ']';
}

// Writes a complete line for something that could not be catalogued. An empty dos leaves out
// "dos_name", and a null info leaves out "size" and "mtime", as when the file could not be opened.
// The "error" key tells such a line from that of a drawing.
void put_error(std::string* out, const std::string& path, const std::string& dos, const HostFileInfo* info,
               const std::string& error) {
    *out += "{\"path\":";
    json_put_bytes(out, path);
    if (!dos.empty()) {
        put_key(out, "dos_name");
        json_put_sjis(out, reinterpret_cast<const uint8_t*>(dos.data()), dos.size());
    }
    if (info) {
        put_key(out, "size");
        put_number(out, info->size);
        put_key(out, "mtime");
        put_time(out, info->mtime_sec, info->mtime_nsec);
    }
    put_key(out, "error");
    json_put_bytes(out, error);
    *out += "}\n";
}

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters in a
// name stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Keeps .bak files of other programs out of the catalogue without reading them whole.
bool has_drawing_magic(const std::string& path) {
    HostFileInfo info;
    int fd = host_file_open(path.c_str(), &info);
    if (fd < 0) return true;   // an error object says why it cannot be read
    uint8_t magic[20] = {};
    long n = host_file_read_at(fd, 0, magic, sizeof magic);
    host_file_close(fd);
    // drawing_kind is given a header of full size, in which the bytes after the first 20 are zero.
    uint8_t header[HEADER_SIZE] = {};
    if (n > 0) std::memcpy(header, magic, size_t(n));
    return drawing_kind(header) != 0;
}

}  // namespace

// Appends n bytes of Shift JIS as a quoted JSON string. A two-byte character is taken as a unit,
// so a second byte of 0x5C is not mistaken for a backslash and escaped. For example 82 A0 becomes
// U+3042.
void json_put_sjis(std::string* out, const uint8_t* s, size_t n) {
    *out += '"';
    for (size_t i = 0; i < n;) {
        uint8_t b = s[i];
        if (b < 0x80) {
            put_utf8(out, b);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        if (sjis_is_lead(b) && i + 1 < n && sjis_is_trail(s[i + 1])) {
            cp = sjis_code_to_unicode(uint16_t(b << 8 | s[i + 1]));
            i += 2;
        } else {
            // Either a character of one byte or a lead byte with no valid second byte. Only this
            // byte is consumed, so the next one is looked at afresh.
            cp = sjis_code_to_unicode(b);
            ++i;
        }
        put_utf8(out, cp ? cp : REPLACEMENT);
    }
    *out += '"';
}

// Appends a host path or message as a quoted JSON string. Host names can be any bytes, so
// well-formed UTF-8 is copied and each bad byte becomes U+FFFD, which keeps the output valid
// UTF-8. Two different names with bad bytes can therefore look the same.
void json_put_bytes(std::string* out, const std::string& s) {
    *out += '"';
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        uint8_t b = p[i];
        if (b < 0x80) {
            put_utf8(out, b);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence of 2 to 4 bytes (no overlong forms,
        // no surrogates, nothing above U+10FFFF); anything else is one bad byte.
        int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        // The lead byte gives its low bits, and each following byte adds six: E3 81 82 goes 0x3,
        // 0xC1, 0x3042.
        uint32_t cp = len == 4 ? b & 0x07u : len == 3 ? b & 0x0Fu : b & 0x1Fu;
        // The length is checked before the following bytes are read, so a sequence cut off by the
        // end of the string is not read past it.
        bool ok = len > 0 && b <= 0xF4 && i + size_t(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            uint8_t c = p[i + size_t(k)];
            ok = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3Fu);
        }
        ok = ok && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
             !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (ok) {
            out->append(s, i, size_t(len));
            i += size_t(len);
        } else {
            put_utf8(out, REPLACEMENT);
            // Only one byte is skipped, so a good character after a broken sequence is kept: E3 81
            // 41 gives two replacements and then "A".
            ++i;
        }
    }
    *out += '"';
}

// Goes by the last four characters, in either case. A true result means the name has at least
// four, which callers rely on when they take the suffix again.
bool catalogue_is_drawing_name(const std::string& name) {
    if (name.size() < 4) return false;
    std::string suffix = lower(name.substr(name.size() - 4));
    for (const char* s : DRAWING_SUFFIXES)
        if (suffix == s) return true;
    return false;
}

namespace {

// Does nothing for a member in memory, and a second call is harmless because fd is then -1.
void reader_close(Reader& r) {
    if (r.fd >= 0) host_file_close(r.fd);
    r.fd = -1;
}

// The object of a file whose first bytes are read (r.first), from its header on.
int catalogue_read(Reader& r, const std::string& path, const std::string& dos, const CatalogueOptions& options,
                   std::string* out) {
    // A file shorter than the header is padded with zeros, so drawing_kind and the comment fields
    // can be read in full.
    uint8_t header[HEADER_SIZE] = {};
    std::memcpy(header, r.first.data(), std::min(r.first.size(), size_t(HEADER_SIZE)));
    int kind = drawing_kind(header);
    if (kind == 0) {
        put_error(out, path, dos, &r.info, "not a jw_cad drawing");
        reader_close(r);
        return 1;
    }
    DrawingHeader h = parse_summary(header, kind);
    // This check comes before the scans, so counts from a damaged header do not set off long loops
    // over records that are not there. A file longer than needed is accepted.
    uint64_t needed = file_end_needed(h);
    if (needed > r.info.size) {
        char why[160];
        std::snprintf(why, sizeof why, "damaged: its header and records take %llu bytes, the file has %llu",
                      static_cast<unsigned long long>(needed), static_cast<unsigned long long>(r.info.size));
        put_error(out, path, dos, &r.info, why);
        reader_close(r);
        return 1;
    }

    bool used[256] = {};
    SectionPart parts[4];
    int count = sections_of(h, parts);
    for (int i = 0; i < count; ++i) scan_layers(r, h, parts[i], used);
    // The texts are gathered apart and the object is begun only after the last read. A read error
    // halfway thus leaves one error object in out, not half a drawing.
    std::string texts;
    if (options.texts) put_texts(r, h, &texts);
    if (r.failed) {
        // The reader keeps only the fact of a failure, not its code, so the general I/O error is
        // named.
        put_error(out, path, dos, &r.info, std::string("cannot read: ") + host_error_text(EIO));
        reader_close(r);
        return 1;
    }
    reader_close(r);

    *out += "{\"path\":";
    json_put_bytes(out, path);
    if (!dos.empty()) {
        put_key(out, "dos_name");
        json_put_sjis(out, reinterpret_cast<const uint8_t*>(dos.data()), dos.size());
    }
    put_key(out, "kind");
    *out += kind == 1 ? "\"drawing\"" : "\"figure\"";
    put_key(out, "comment1");
    put_comment(out, header + 40);
    put_key(out, "comment2");
    put_comment(out, header + 72);
    put_key(out, "counts");
    *out += "{\"lines\":";
    put_number(out, h.line_count);
    *out += ",\"arcs\":";
    put_number(out, h.arc_count);
    *out += ",\"texts\":";
    put_number(out, h.text_count);
    *out += ",\"points\":";
    // "points" is the sum of both counts in the header, while "point_records" gives only those
    // held as records in the point section. The sum is made in 64 bits so that it cannot wrap.
    put_number(out, uint64_t(h.point_count) + h.second_point_count);
    *out += ",\"point_records\":";
    put_number(out, h.point_count);
    *out += '}';
    put_key(out, "scale");
    put_scale(out, h.scale_denominator);
    put_key(out, "scale_denominator");
    put_float(out, h.scale_denominator);
    // Paper and drawing time are given only for kind 1; a figure has null, so both kinds have
    // these keys. A code of 13 or more takes the last name, and "paper_code" still shows the
    // number itself.
    put_key(out, "paper");
    if (kind == 1) {
        *out += '"';
        *out += PAPER_NAMES[h.paper_code < 13 ? h.paper_code : 12];
        *out += '"';
    } else {
        *out += "null";
    }
    put_key(out, "paper_code");
    if (kind == 1) put_number(out, h.paper_code);
    else *out += "null";
    put_key(out, "drawing_seconds");
    if (kind == 1) put_number(out, h.drawing_seconds);
    else *out += "null";
    put_key(out, "size");
    put_number(out, r.info.size);
    put_key(out, "mtime");
    put_time(out, r.info.mtime_sec, r.info.mtime_nsec);
    put_key(out, "layers");
    put_layer_list(out, used, nullptr);
    if (kind == 1) {
        bool hidden[256];
        // A layer is hidden when its own flag or its group's flag is 0: a zero in group_flags[2]
        // hides 0x20 to 0x2F whatever their own flags are. The list then keeps only those with
        // records on them.
        for (int i = 0; i < 256; ++i) hidden[i] = h.group_flags[i >> 4] == 0 || h.layer_flags[i] == 0;
        put_key(out, "hidden_layers");
        put_layer_list(out, used, hidden);
    }
    if (options.texts) {
        put_key(out, "texts");
        *out += texts;
    }
    *out += "}\n";
    return 0;
}

}  // namespace

// Appends exactly one line to out, a drawing or an error, and returns 0 or 1 to match, so callers
// can add up the results.
int catalogue_file(const std::string& path, const CatalogueOptions& options, std::string* out) {
    std::string dos;
    // Without a DOS name the key is left out; it is not an error. Clearing drops anything a failed
    // call may have left in the string.
    if (options.dos_name && !options.dos_name(path.c_str(), &dos)) dos.clear();
    Reader r;
    r.fd = host_file_open(path.c_str(), &r.info);
    if (r.fd < 0) {
        put_error(out, path, dos, nullptr, std::string("cannot open: ") + host_error_text(-r.fd));
        return 1;
    }
    r.first.resize(size_t(std::min<uint64_t>(READ_FIRST, r.info.size)));
    long n = r.first.empty() ? 0 : host_file_read_at(r.fd, 0, r.first.data(), r.first.size());
    if (n < 0) {
        put_error(out, path, dos, &r.info, std::string("cannot read: ") + host_error_text(int(-n)));
        // catalogue_read closes the file on its own paths, but this one returns before reaching
        // it.
        host_file_close(r.fd);
        return 1;
    }
    // The vector was sized for the whole request. It is cut to what was read so that bytes_at does
    // not serve the zero filling as file contents.
    r.first.resize(size_t(n));
    return catalogue_read(r, path, dos, options, out);
}

namespace {

// Why a member could not be read, as the catalogue says it.
const char* member_error(int why) {
    switch (why) {
    case LZH_TOO_LARGE: return "cannot read: the member is larger than 64 MiB";
    case LZH_BAD_CRC: return "damaged: the member fails its CRC check";
    case LZH_BAD_METHOD: return "cannot read: the member's compression method is not supported";
    case LZH_DAMAGED: return "damaged: the archive ends inside the member";
    case LZH_NO_ROOM: return "cannot read: out of memory";
    default: return "cannot read: the archive cannot be read";
    }
}

// The member's bytes through the DOS services (decompressed into memory); 0 or
// an archive code.
int read_member(const std::string& dos_path, std::vector<uint8_t>* bytes) {
    int why = 0;
    int h = archive_open(dos_path.c_str(), ARCHIVE_PREVIEW_LIMIT, nullptr, &why);
    // A failure with no reason given still needs a code other than 0, since 0 tells the caller
    // that the bytes can be used.
    if (h < 0) return why ? why : ARCHIVE_UNREADABLE;
    // Cleared only once the member is open; after a failed open it still holds the previous
    // member's bytes, and the caller must not use them.
    bytes->clear();
    uint8_t block[CHUNK];
    for (int n; (n = dos_read(h, block, sizeof block)) > 0;) bytes->insert(bytes->end(), block, block + n);
    dos_close(h);
    return 0;
}

// The objects of the drawings inside the LHA archive at host path `path`,
// each named by the archive's path and the member's path in it.
int catalogue_archive(const std::string& path, const CatalogueOptions& options, const CatalogueSink& sink) {
    std::string dos_archive, line;
    std::vector<ArchiveMemberInfo> members;
    bool damaged = false;
    if (!dos_path_of_host(path.c_str(), &dos_archive) ||
        archive_members(dos_archive.c_str(), &members, &damaged) != 0) {
        line.clear();
        put_error(&line, path, std::string(), nullptr, "cannot read: not an LHA archive that can be read");
        sink.line(sink.ctx, line);
        return 1;
    }
    int failed = 0;
    std::vector<uint8_t> bytes;
    for (const ArchiveMemberInfo& m : members) {
        std::string stored;
        // Converted before the separators are changed: in Shift JIS the second byte of a character
        // can be 0x5C, while in UTF-8 that byte is only ever a backslash.
        sjis_to_utf8(m.stored, &stored);
        for (char& c : stored)
            if (c == '\\') c = '/';
        if (!catalogue_is_drawing_name(stored)) continue;
        std::string label = path + "/" + stored;
        std::string dos = m.dos_path.substr(m.dos_path.rfind('\\') + 1);
        HostFileInfo info;
        info.size = m.size;
        info.mtime_sec = m.mtime;
        line.clear();
        int why = read_member(m.dos_path, &bytes);
        if (why != 0) {
            put_error(&line, label, dos, &info, member_error(why));
            ++failed;
        } else {
            bool bak = lower(stored.substr(stored.size() - 4)) == ".bak";
            uint8_t header[HEADER_SIZE] = {};
            std::memcpy(header, bytes.data(), std::min(bytes.size(), size_t(HEADER_SIZE)));
            // A .bak that is no drawing is passed over with no line and no failure counted, as in
            // a folder. One that cannot be read has already been reported above.
            if (bak && drawing_kind(header) == 0) continue;
            Reader r;
            r.fd = -1;
            r.mem = bytes.data();
            r.info = info;
            r.first.assign(bytes.begin(), bytes.begin() + long(std::min<size_t>(READ_FIRST, bytes.size())));
            failed += catalogue_read(r, label, dos, options, &line);
        }
        sink.line(sink.ctx, line);
    }
    // Comes after the lines of the members that were found, and counts as one more failure on top
    // of theirs.
    if (damaged) {
        line.clear();
        put_error(&line, path, std::string(), nullptr, "damaged: the members after the damage are left out");
        sink.line(sink.ctx, line);
        ++failed;
    }
    return failed;
}

}  // namespace

// Walks the folder and its subfolders in the order host_list_folder gives, sending one finished
// line at a time to the sink. The result is the number of failures: files, members, archives and
// folders that could not be fully read.
int catalogue_folder(const std::string& folder, const CatalogueOptions& options, const CatalogueSink& sink) {
    std::vector<HostEntry> entries;
    int e = host_list_folder(folder.c_str(), &entries);
    if (e != 0) {
        sink.folder_failed(sink.ctx, folder, e);
        // A listing can fail partway. The entries obtained are still catalogued, and the folder
        // itself counts as one failure.
        if (entries.empty()) return 1;
    }
    int failed = e != 0 ? 1 : 0;
    std::string base = folder;
    if (base.empty() || base.back() != '/') base += '/';
    std::string line;
    for (const HostEntry& entry : entries) {
        std::string path = base + entry.name;
        if (entry.is_dir) {
            failed += catalogue_folder(path, options, sink);
            continue;
        }
        if (entry.is_file && entry.name.size() > 4 && lower(entry.name.substr(entry.name.size() - 4)) == ".lzh") {
            failed += catalogue_archive(path, options, sink);
            continue;
        }
        if (!entry.is_file || !catalogue_is_drawing_name(entry.name)) continue;
        // A .jwc or .jwk file that is no drawing gets an error object, but .bak is a suffix many
        // programs use, so such a file must first show the magic.
        if (lower(entry.name.substr(entry.name.size() - 4)) == ".bak" && !has_drawing_magic(path)) continue;
        // catalogue_file appends, so without this the line would repeat the objects before it.
        line.clear();
        failed += catalogue_file(path, options, &line);
        sink.line(sink.ctx, line);
    }
    return failed;
}
