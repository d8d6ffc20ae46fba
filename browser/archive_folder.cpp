// LHA archives walked as folders (see archive_folder.h).
//
// The kept archive is a tree of nodes made from its list: node 0 is the top,
// every folder named by a member's path is a node (whether or not the archive
// holds an entry of its own for it), every member a leaf. Each folder's names
// get their DOS names together, as a host folder's do.
#include "browser/archive_folder.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos_write.h"
#include "platform/dos/sjis.h"

namespace {

constexpr char ARCHIVE_EXTENSION[] = ".LZH";

constexpr char TEXT_TOO_LARGE[] = "書庫内のﾌｧｲﾙが大きすぎて開けません";
constexpr char TEXT_BAD_CRC[] = "書庫内のﾌｧｲﾙが壊れています (CRCｴﾗｰ)";
constexpr char TEXT_BAD_METHOD[] = "書庫内のﾌｧｲﾙの圧縮形式には対応していません";
constexpr char TEXT_DAMAGED[] = "書庫が壊れています";
constexpr char TEXT_NO_ROOM[] = "書庫内のﾌｧｲﾙを展開できません (ﾒﾓﾘ又はﾃﾞｨｽｸ不足)";
constexpr char TEXT_UNREADABLE[] = "書庫が読めません";
constexpr char TEXT_NESTED[] = "書庫の中の書庫は開けません";
constexpr char TEXT_NOT_FOUND[] = "ﾌｧｲﾙが開けません";

struct Node {
    int parent;
    std::string sjis;      // the name in the archive
    std::string dos;       // its DOS name ("" none: not listed)
    bool dir;
    int member;            // index in the list, -1 for a folder without an entry of its own
    std::vector<int> kids;
};

struct Kept {
    bool valid = false;
    std::string key;       // the archive's DOS path without blanks, letters in upper case
    std::string path;      // as given
    LzhList list;
    std::vector<Node> nodes;
    uint16_t date = 0, time = 0;   // the archive file's own
};

Kept kept;

// Blanks removed and ASCII letters in upper case, double-byte characters kept.
std::string key_of(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint8_t c = uint8_t(s[i]);
        if (sjis_is_lead(c) && i + 1 < s.size()) {
            out.append(s, i, 2);
            ++i;
        } else if (c != ' ') {
            out += char(c >= 'a' && c <= 'z' ? c - 0x20 : c);
        }
    }
    return out;
}

bool ends_with_archive_extension(const std::string& name) {
    std::string k = key_of(name);
    size_t n = sizeof ARCHIVE_EXTENSION - 1;
    return k.size() > n && k.compare(k.size() - n, n, ARCHIVE_EXTENSION) == 0;
}

// The parts of a path between backslashes (double-byte characters stepped over).
void split_parts(const std::string& s, std::vector<std::string>* parts, bool keep_empty) {
    parts->clear();
    std::string cur;
    for (size_t i = 0; i < s.size(); ++i) {
        uint8_t c = uint8_t(s[i]);
        if (sjis_is_lead(c) && i + 1 < s.size()) {
            cur.append(s, i, 2);
            ++i;
        } else if (c == '\\') {
            if (keep_empty || !cur.empty()) parts->push_back(cur);
            cur.clear();
        } else {
            cur += char(c);
        }
    }
    if (keep_empty || !cur.empty()) parts->push_back(cur);
}

int add_node(int parent, const std::string& sjis, bool dir, int member) {
    kept.nodes.push_back(Node{parent, sjis, std::string(), dir, member, {}});
    int id = int(kept.nodes.size()) - 1;
    kept.nodes[size_t(parent)].kids.push_back(id);
    return id;
}

void build_tree() {
    kept.nodes.clear();
    kept.nodes.push_back(Node{-1, std::string(), std::string(), true, -1, {}});
    std::map<std::pair<int, std::string>, int> index;   // (folder, name) -> node
    std::vector<std::string> parts;
    for (size_t m = 0; m < kept.list.members.size(); ++m) {
        const LzhMember& mem = kept.list.members[m];
        split_parts(mem.folder, &parts, false);
        int at = 0;
        for (const std::string& p : parts) {
            auto it = index.find({at, p});
            if (it == index.end()) {
                int id = add_node(at, p, true, -1);
                index.emplace(std::make_pair(at, p), id);
                at = id;
            } else if (kept.nodes[size_t(it->second)].dir) {
                at = it->second;
            } else {
                at = -1;   // a file of that name holds the place: the member is left out
                break;
            }
        }
        if (at < 0) continue;
        if (mem.is_dir) {
            if (at != 0 && kept.nodes[size_t(at)].member < 0) kept.nodes[size_t(at)].member = int(m);
            continue;
        }
        if (index.count({at, mem.name})) continue;   // the first of two members of one name is kept
        index.emplace(std::make_pair(at, mem.name), add_node(at, mem.name, false, int(m)));
    }
    // DOS names, a folder's worth at a time.
    std::vector<std::string> names, dos;
    for (Node& folder : kept.nodes) {
        if (!folder.dir || folder.kids.empty()) continue;
        names.clear();
        for (int k : folder.kids) names.push_back(kept.nodes[size_t(k)].sjis);
        dos_names_of(names, &dos);
        for (size_t i = 0; i < folder.kids.size(); ++i) kept.nodes[size_t(folder.kids[i])].dos = dos[i];
    }
}

// The archive file's own date and time, from a search of its name.
void archive_stamp(const std::string& path) {
    DosFind f{};
    kept.date = kept.time = 0;
    if (dos_findfirst(path.c_str(), 0, &f) == 0) {
        kept.date = f.date;
        kept.time = f.time;
        while (dos_findnext(&f) == 0) {
        }
    }
}

// The list of the archive at path, read again when fresh is set or when
// another archive is kept. False when it cannot be read.
bool load(const std::string& path, bool fresh) {
    std::string key = key_of(path);
    if (!fresh && kept.valid && kept.key == key) return true;
    kept.valid = false;
    if (kept.key != key) {
        // Another archive: the last one's list goes (its room too).
        kept.list = LzhList();
        std::vector<Node>().swap(kept.nodes);
    }
    if (lzh_list(path.c_str(), &kept.list) != 0) return false;
    kept.key = key;
    kept.path = path;
    build_tree();
    archive_stamp(path);
    kept.valid = true;
    return true;
}

int child_named(int folder, const std::string& part) {
    std::string k = key_of(part);
    for (int id : kept.nodes[size_t(folder)].kids)
        if (!kept.nodes[size_t(id)].dos.empty() && kept.nodes[size_t(id)].dos == k) return id;
    return -1;
}

// The node that rest names (parts between backslashes, blanks of the list
// form allowed); -1 when there is none. *parts_used counts the parts walked.
int resolve(const std::string& rest) {
    std::vector<std::string> parts;
    split_parts(rest, &parts, false);
    int at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!kept.nodes[size_t(at)].dir) return -1;
        std::string k = key_of(parts[i]);
        if (k == ".") continue;
        if (k == "..") {
            if (at != 0) at = kept.nodes[size_t(at)].parent;
            continue;
        }
        at = child_named(at, parts[i]);
        if (at < 0) return -1;
    }
    return at;
}

DosFind find_of(const char* name, bool dir, uint16_t date, uint16_t time, uint32_t size) {
    DosFind f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.attr = dir ? DOS_ATTR_DIR : 0;
    f.date = date;
    f.time = time;
    f.size = dir ? 0 : size;
    f.search = -1;
    return f;
}

// The member of a file node, or nullptr.
const LzhMember* member_of(int node) {
    if (node <= 0 || kept.nodes[size_t(node)].dir) return nullptr;
    return &kept.list.members[size_t(kept.nodes[size_t(node)].member)];
}

// The kept archive's member for path (read when needed); ARCHIVE_* code.
int member_for(const char* path, bool fresh, int* node) {
    std::string archive, rest;
    if (!archive_split(path, &archive, &rest)) return ARCHIVE_NOT_FOUND;
    if (!load(archive, fresh)) return ARCHIVE_UNREADABLE;
    *node = resolve(rest);
    return member_of(*node) ? 0 : ARCHIVE_NOT_FOUND;
}

}  // namespace

bool archive_split(const char* path, std::string* archive, std::string* rest) {
    // Fast way out for the paths of plain folders.
    if (!path || !std::strchr(path, '.')) return false;
    const std::string s(path);
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        uint8_t c = uint8_t(s[i]);
        if (sjis_is_lead(c) && i + 1 < s.size()) {
            ++i;
            continue;
        }
        if (c != '\\') continue;
        std::string part = s.substr(start, i - start);
        start = i + 1;
        if (!ends_with_archive_extension(part)) continue;
        std::string prefix = s.substr(0, i);
        bool is_archive = kept.valid && kept.key == key_of(prefix);
        if (!is_archive) {
            int attr = dos_get_attributes(prefix.c_str());
            is_archive = attr >= 0 && !(attr & DOS_ATTR_DIR);
        }
        if (!is_archive) continue;
        if (archive) *archive = prefix;
        if (rest) *rest = s.substr(i + 1);
        return true;
    }
    return false;
}

bool archive_inside(const char* path) { return archive_split(path, nullptr, nullptr); }

bool archive_is_file(const char* path) {
    if (!path || !ends_with_archive_extension(path) || archive_inside(path)) return false;
    std::string plain = key_of(path);
    int attr = dos_get_attributes(plain.c_str());
    return attr >= 0 && !(attr & DOS_ATTR_DIR);
}

int archive_folder_find(char* dir_path, std::vector<DosFind>* found, bool* damaged) {
    found->clear();
    *damaged = false;
    std::string archive, rest;
    if (!archive_split(dir_path, &archive, &rest)) return ARCHIVE_NOT_FOUND;
    if (!load(archive, true)) return ARCHIVE_UNREADABLE;
    *damaged = kept.list.damaged;
    int node = resolve(rest);
    if (node < 0) return ARCHIVE_NOT_FOUND;
    if (!kept.nodes[size_t(node)].dir) {
        // A member named: its folder is listed (the path cut after its last backslash).
        node = kept.nodes[size_t(node)].parent;
        std::string path(dir_path);
        size_t cut = 0;
        for (size_t i = 0; i < path.size(); ++i) {
            uint8_t c = uint8_t(path[i]);
            if (sjis_is_lead(c) && i + 1 < path.size()) ++i;
            else if (c == '\\') cut = i + 1;
        }
        dir_path[cut] = 0;
    }
    const Node& folder = kept.nodes[size_t(node)];
    uint16_t date = kept.date, time = kept.time;
    if (folder.member >= 0) {
        date = kept.list.members[size_t(folder.member)].date;
        time = kept.list.members[size_t(folder.member)].time;
    }
    found->push_back(find_of(".", true, date, time, 0));
    found->push_back(find_of("..", true, date, time, 0));
    for (int id : folder.kids) {
        const Node& n = kept.nodes[size_t(id)];
        if (n.dos.empty()) continue;
        uint16_t d = kept.date, t = kept.time;
        uint32_t size = 0;
        if (n.member >= 0) {
            const LzhMember& m = kept.list.members[size_t(n.member)];
            d = m.date;
            t = m.time;
            size = m.size;
        }
        found->push_back(find_of(n.dos.c_str(), n.dir, d, t, size));
    }
    return 0;
}

int archive_open(const char* path, uint32_t limit, LzhStopTest stop, int* why) {
    *why = 0;
    if (!archive_inside(path)) return dos_open(path, DOS_O_RDONLY);
    int node = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int r = member_for(path, attempt > 0, &node);
        if (r == ARCHIVE_UNREADABLE) {
            *why = r;
            return -DOS_ENOFILE;
        }
        if (r != 0) {
            if (attempt == 0 && kept.valid) continue;   // perhaps added since the list was read
            return -DOS_ENOFILE;
        }
        int handle = -1;
        r = lzh_open_member(kept.path.c_str(), kept.list, *member_of(node), kept.nodes[size_t(node)].dos.c_str(),
                            limit, stop, &handle);
        if (r == LZH_OK) return handle;
        if (r == LZH_CHANGED && attempt == 0) continue;
        *why = r == LZH_CHANGED ? ARCHIVE_UNREADABLE : r;
        return -1;
    }
    return -DOS_ENOFILE;
}

int archive_copy_out(const char* path, std::string* host_path) {
    int node = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int r = member_for(path, attempt > 0, &node);
        if (r != 0) {
            if (attempt == 0 && r == ARCHIVE_NOT_FOUND && kept.valid) continue;
            return r;
        }
        const Node& n = kept.nodes[size_t(node)];
        if (ends_with_archive_extension(n.dos)) return ARCHIVE_NESTED;
        r = lzh_private_copy(kept.path.c_str(), kept.list, *member_of(node), n.dos.c_str(), ARCHIVE_COPY_LIMIT,
                             host_path);
        if (r == LZH_CHANGED && attempt == 0) continue;
        return r == LZH_CHANGED ? ARCHIVE_UNREADABLE : r;
    }
    return ARCHIVE_UNREADABLE;
}

bool archive_member_path(const char* archive_dos, const std::string& member, std::string* dos_path) {
    if (!load(archive_dos, false)) return false;
    std::string parts_text = member;
    for (size_t i = 0; i < parts_text.size(); ++i) {
        if (sjis_is_lead(uint8_t(parts_text[i])) && i + 1 < parts_text.size()) ++i;
        else if (parts_text[i] == '/') parts_text[i] = '\\';
    }
    std::vector<std::string> parts;
    split_parts(parts_text, &parts, false);
    std::string path = archive_dos;
    int at = 0;
    for (const std::string& p : parts) {
        if (!kept.nodes[size_t(at)].dir) return false;
        int next = child_named(at, p);
        if (next < 0) {
            // The stored name, ASCII letters in either case.
            std::string k = key_of(p);
            for (int id : kept.nodes[size_t(at)].kids)
                if (!kept.nodes[size_t(id)].dos.empty() && key_of(kept.nodes[size_t(id)].sjis) == k) next = id;
        }
        if (next < 0) return false;
        at = next;
        path += "\\" + kept.nodes[size_t(at)].dos;
    }
    if (!member_of(at)) return false;
    *dos_path = path;
    return true;
}

namespace {

void collect(int folder, const std::string& stored, const std::string& dos, std::vector<ArchiveMemberInfo>* out) {
    std::vector<int> kids = kept.nodes[size_t(folder)].kids;
    std::sort(kids.begin(), kids.end(),
              [](int a, int b) { return kept.nodes[size_t(a)].sjis < kept.nodes[size_t(b)].sjis; });
    for (int pass = 0; pass < 2; ++pass) {
        for (int id : kids) {
            const Node& n = kept.nodes[size_t(id)];
            if (n.dos.empty() || n.dir != (pass == 1)) continue;
            std::string s = stored.empty() ? n.sjis : stored + "\\" + n.sjis;
            std::string d = dos + "\\" + n.dos;
            if (n.dir) {
                collect(id, s, d, out);
            } else {
                const LzhMember& m = kept.list.members[size_t(n.member)];
                out->push_back(ArchiveMemberInfo{s, d, m.size, m.mtime});
            }
        }
    }
}

}  // namespace

int archive_members(const char* archive_dos, std::vector<ArchiveMemberInfo>* out, bool* damaged) {
    out->clear();
    *damaged = false;
    if (!load(archive_dos, true)) return ARCHIVE_UNREADABLE;
    *damaged = kept.list.damaged;
    collect(0, std::string(), kept.path, out);
    return 0;
}

const char* archive_failure_text(int why) {
    switch (why) {
    case LZH_TOO_LARGE: return TEXT_TOO_LARGE;
    case LZH_BAD_CRC: return TEXT_BAD_CRC;
    case LZH_BAD_METHOD: return TEXT_BAD_METHOD;
    case LZH_DAMAGED: return TEXT_DAMAGED;
    case LZH_NO_ROOM: return TEXT_NO_ROOM;
    case ARCHIVE_NESTED: return TEXT_NESTED;
    case ARCHIVE_UNREADABLE:
    case LZH_CHANGED: return TEXT_UNREADABLE;
    default: return TEXT_NOT_FOUND;
    }
}
