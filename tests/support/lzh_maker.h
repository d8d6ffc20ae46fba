// Test archives made with jlha (the writer of the jlha-utils package).
//
// Operations:
//   lzh_have_tools   whether jlha is on PATH (the reason when not)
//   lzh_make         run jlha in a folder: an archive of the given files (host
//                    paths relative to the folder), names stored in Shift-JIS
//   lzh_fix_level0   rewrite the name of a level 0 header in place (same length)
//                    and its checksum, for names no archiver writes (".." parts)
#pragma once
#include <string>
#include <vector>

bool lzh_have_tools(std::string* reason);
// options: jlha's letters after "a": "0", "1", "2" header level, "o5"/"o6"/"o7"
// method (-lh5-/-lh6-/-lh7-), "z" stored. True when jlha made the archive.
bool lzh_make(const std::string& folder, const std::string& archive, const std::string& options,
              const std::vector<std::string>& files);
bool lzh_fix_level0(const std::string& archive, const std::string& old_name, const std::string& new_name);
