#pragma once
// Path texts joined with '/', and the two depth-first folder walks.
//
// A walk lists each folder once, sorted by the bytes of the entries' names,
// and never descends a symbolic link, whatever it points to: a link is
// handed over like a file, so a walk cannot loop. A folder that cannot be
// listed, in whole, contributes nothing and is not reported.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace file_utils {

// The callback of a walk: the root handed to the walk, exactly as given, and
// the entry's path below it ('/'-separated, no leading "./").
using ProcessFun = std::function<void(const std::string& root_path, const std::string& relative_path)>;

// Joins the two texts with '/' and normalises the result lexically: empty
// and "." parts dropped, ".." cancelling the part before it, no trailing
// '/'; "." when nothing remains, empty text when both texts are empty.
// Backslashes are ordinary characters here.
std::string SlashJoin(std::string_view first, std::string_view second);

// Hands every entry below SlashJoin(root_path, prefix) that is not a folder
// to process_fun; a subfolder's entries come at the subfolder's place.
void Iterate_File(const std::string& root_path, const std::string& prefix, const ProcessFun& process_fun);

// Hands every entry below SlashJoin(root_path, prefix) to process_fun, a
// folder after everything inside it; the root itself is never handed over.
void Iterate_Path(const std::string& root_path, const std::string& prefix, const ProcessFun& process_fun);

struct FolderEntry {
  std::string name;
  bool isFolder = false;  // a real folder; a link to one is not
};

// The folder's entries without "." and "..", sorted by the bytes of their
// names. False, with no entries, when the folder cannot be listed in whole
// (missing, denied, or failing part-way).
bool listFolder(const std::string& path, std::vector<FolderEntry>& entries);

}  // namespace file_utils
