// The catalogue of an archive of drawings: one JSON object a line (JSON Lines,
// UTF-8) for each drawing or figure file, with what the information panel
// shows of it (kind, comment lines, counts, scale, paper, drawing time), the
// host file's size and modification time, the layers its records use and, on
// request, every text string in file order. A file that cannot be read gives
// an object with its error instead.
//
// Operations:
//   catalogue_file     the object of one host file
//   catalogue_folder   the objects of every drawing below a host folder
//   catalogue_is_drawing_name   whether a name has a suffix the walk looks at
//   json_put_sjis / json_put_bytes   JSON string literals of drawing and host texts
#pragma once
#include <cstdint>
#include <string>

struct CatalogueOptions {
    bool texts = false;   // every text string of the file, in file order
    // The DOS name of a host file, in Shift-JIS; false when it has none.
    bool (*dos_name)(const char* host_path, std::string* name) = nullptr;
};

// Where the objects go: one line each (ending in '\n'); and the folders that
// could not be listed, with the host's error number.
struct CatalogueSink {
    void (*line)(void* ctx, const std::string& json);
    void (*folder_failed)(void* ctx, const std::string& folder, int error);
    void* ctx;
};

// Appends the object of host file `path` to out (with its '\n'). 0 for a
// drawing or figure file, 1 when the object is an error object.
int catalogue_file(const std::string& path, const CatalogueOptions& options, std::string* out);

// Walks `folder` and its subfolders (links to folders are not followed, names
// starting with '.' are left out), in name order: an object for each file
// named .JWC, .JWK or .BAK in any case (a .BAK only when it is a drawing or
// figure file: other programs' backups are no concern here). An LHA archive
// (.LZH) is walked too: its drawings are named by the archive's path and the
// member's path inside it (OLD.LZH/PLANS/SITE.JWC), with the member's DOS
// name, size and time; a member that cannot be read, or a damaged archive,
// gives an error object. Returns the
// number of failures: error objects and folders that could not be read.
int catalogue_folder(const std::string& folder, const CatalogueOptions& options, const CatalogueSink& sink);

bool catalogue_is_drawing_name(const std::string& name);

// JSON string literals (with their quotes): Shift-JIS text, whose bytes that
// are no character become U+FFFD; host bytes taken as UTF-8, the same for
// bytes that are not.
void json_put_sjis(std::string* out, const uint8_t* s, size_t n);
void json_put_bytes(std::string* out, const std::string& s);
