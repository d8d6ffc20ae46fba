// Cache files of the kanji patterns on the host: a folder under the user's
// cache directory, files mapped read-only, built under a temporary name and
// renamed into place so that a reader never sees half a file.
//
// Operations:
//   font_store_dir     the cache folder ($XDG_CACHE_HOME/zep, else ~/.cache/zep), created when missing
//   font_store_map     map an existing cache file of an exact size read-only
//   font_store_build   write a cache file through a fill callback, rename it into place, map it
//   font_store_unmap   release a mapping
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// False when there is no usable home for the cache or the folder cannot be made.
bool font_store_dir(std::string* dir);

// nullptr when the file is missing, unreadable or not exactly size bytes long.
const uint8_t* font_store_map(const char* name, size_t size);

// fill receives size zeroed bytes to write the contents into; returning false
// abandons the build. Returns the mapping of the finished file, or nullptr when
// the folder cannot be written (nothing is left behind then).
typedef bool (*FontStoreFill)(uint8_t* data, size_t size, void* context);
const uint8_t* font_store_build(const char* name, size_t size, FontStoreFill fill, void* context);

void font_store_unmap(const uint8_t* data, size_t size);
