#pragma once
// File operations of the update engine. Paths may use '\' as a separator, as
// the launcher's destinations are written; it is turned into '/' before any
// system call, so a file lands where it would on Windows.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

// The path as the system takes it: every '\' turned into '/'.
std::string NativePath(std::string_view path);

// Creates one folder (its parent must exist) with `mode` before the umask.
base::Error MakeFolder(const std::string& path, mode_t mode);

// Creates the folder with every missing parent, each with `mode` before the
// umask. An existing folder is no failure; a file in the way is.
base::Error MakeFolders(const std::string& path, mode_t mode);

// Removes a file or an empty folder, adding write permission first (the
// counterpart of clearing a read-only attribute).
base::Error RemovePath(const std::string& path);

// Renames `from` to `to`, atomically replacing an existing file at `to`.
base::Error RenameReplacing(const std::string& from, const std::string& to);

// Gives the file `from` the second name `to` (a hard link), atomically
// replacing a file already at `to`; `from` stays as it is. `linksRefused`
// tells whether the failure means that no second name can be made here (a
// file system without hard links, such as exFAT, another file system, a file
// with all the links it may have), rather than a fault of the paths.
base::Error LinkReplacing(const std::string& from, const std::string& to, bool& linksRefused);

// Writes exactly `bytes` to the file: created with `mode` before the umask
// when missing, truncated otherwise.
base::Error WriteWholeFile(const std::string& path, std::string_view bytes, mode_t mode);

// Reads the whole file into `content`. On a failure `content` keeps what was
// read before it (nothing when the file cannot be opened).
base::Error ReadWholeFile(const std::string& path, std::string& content);

// Windows has no execute bit: a file whose first bytes are an ELF header or
// "#!" gets execute permission wherever it has read permission, so that a
// downloaded game or launcher can be started. Other files are left as they are.
base::Error MarkProgramExecutable(const std::string& path);

// Gives `to` the permission bits of `from`, so that a file that takes another's
// place can be used as that one was.
base::Error CopyPermissions(const std::string& from, const std::string& to);

}  // namespace platform
