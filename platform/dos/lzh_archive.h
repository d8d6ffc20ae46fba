// Reading LHA archives (.LZH) with liblhasa: the list of members and one
// member decompressed into memory, a DOS handle or a private copy.
//
// Archives are opened through the DOS file services (read-only, beneath the
// drive's folder). A member's name is taken from its header's own bytes
// (Shift-JIS as the archiver stored it, not case-folded), its folders split
// at '\', '/' and FFh with double-byte characters stepped over; "." and ".."
// parts and empty parts are dropped, so no member names a place outside the
// archive's own tree. Every decompression is bounded by the member's header
// length and a caller's limit and checked against the header's CRC.
//
// Operations:
//   lzh_list            the members of an archive (a DOS path)
//   lzh_list_memory     the same of an archive held in memory
//   lzh_extract         one member into a buffer (limit, CRC check, stop test)
//   lzh_extract_memory  the same from an archive held in memory
//   lzh_open_member     one member as a read-only DOS handle over memory, with
//                       the member's time and names
//   lzh_private_copy    one member written to the private folder of this run
//                       ($XDG_RUNTIME_DIR/zep/PID, else the cache; mode 0700)
//   lzh_private_remove  remove the copies made (also done when the process ends),
//                       but those changed since (the work of the program they
//                       were handed to stays, with their folder)
//   lzh_private_keep    leave the copies for a program that outlives this one
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Results of the extraction (negative: a DOS error opening the archive).
constexpr int LZH_OK = 0;
constexpr int LZH_TOO_LARGE = 1;   // longer than the limit
constexpr int LZH_BAD_CRC = 2;     // decompressed bytes fail the header's CRC
constexpr int LZH_BAD_METHOD = 3;  // a compression method liblhasa does not know
constexpr int LZH_DAMAGED = 4;     // the data is cut short or does not decompress
constexpr int LZH_STOPPED = 5;     // the stop test said so
constexpr int LZH_CHANGED = 6;     // the archive is not the one listed
constexpr int LZH_NO_ROOM = 7;     // no memory or no place to write to

struct LzhMember {
    std::string folder;     // Shift-JIS folder parts joined by '\' ("" at the top)
    std::string name;       // Shift-JIS name ("" for a folder's own entry)
    bool is_dir = false;    // a folder entry (-lhd-)
    char method[6] = {};    // "-lh5-"
    uint8_t level = 0;      // header level
    uint16_t crc = 0;
    uint16_t date = 0, time = 0;   // DOS packed forms, local time
    int64_t mtime = 0;      // host seconds
    uint32_t size = 0;      // decompressed length
    uint32_t packed = 0;    // compressed length
    uint64_t data_offset = 0;
    bool cut_short = false; // the archive ends inside its data
};

struct LzhList {
    std::vector<LzhMember> members;
    bool damaged = false;   // a header could not be read: the members before it are listed
    // The archive file the list was read from.
    uint64_t dev = 0, ino = 0, file_size = 0;
    int64_t mtime_ns = 0;
};

// Called between blocks of the decompression; true stops it.
typedef bool (*LzhStopTest)();

// 0, or -(DOS error) when the archive cannot be opened. A file that is no LHA
// archive gives an empty, damaged list.
int lzh_list(const char* dos_path, LzhList* out);
void lzh_list_memory(const uint8_t* data, size_t size, LzhList* out);

// LZH_* result; out holds the member's bytes on LZH_OK.
int lzh_extract(const char* dos_path, const LzhList& list, const LzhMember& m, uint32_t limit,
                LzhStopTest stop, std::vector<uint8_t>* out);
int lzh_extract_memory(const uint8_t* data, size_t size, const LzhMember& m, uint32_t limit,
                       std::vector<uint8_t>* out);

// On LZH_OK *handle is a DOS handle (read-only) over the decompressed bytes,
// which dos_read, dos_seek and the date services treat as a file of that
// length and time; its names are dos_name and the member's name on the host.
int lzh_open_member(const char* dos_path, const LzhList& list, const LzhMember& m, const char* dos_name,
                    uint32_t limit, LzhStopTest stop, int* handle);

// Writes the member as dos_name (an 8.3 name: no separators) into the private
// folder; on LZH_OK *host_path names the copy, with the member's time.
int lzh_private_copy(const char* dos_path, const LzhList& list, const LzhMember& m, const char* dos_name,
                     uint32_t limit, std::string* host_path);
// kept, when given, names the copies left because they were changed.
void lzh_private_remove(std::vector<std::string>* kept);
void lzh_private_keep();
