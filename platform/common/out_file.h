// The files the front doors write for their user (machine files, ROM
// files, a card's flash content): written by the one saver of
// image/files.h (each replaced whole, never half, at the end of its
// symbolic links, with the old file's owner, group and mode), and never
// over a device, a pipe or a folder (Special::refuse: as root, writing
// "over" /dev/null would replace the device with a file).
//
//   common::Staged s;
//   if (!common::stage_file("card.toml", text, &s, &why)) ...  // nothing changed yet
//   if (!common::commit_file(&s, &why)) ...                    // now in place
//
// A staged file lies beside its target as a temporary file until it is
// committed (renamed over the target) or discarded, so a writer of several
// files stages them all before it puts any in place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image/files.h"

namespace common {

using image::link_target;

// True when both names name one file: the same inode where both exist,
// else the same place once every link (a dangling one too) is followed.
bool same_file(const std::string& a, const std::string& b);

// "" when `path` may take a new file (after its links: nothing there yet in
// an existing folder, or a regular file); else why not, e.g. "a character
// device, not a regular file" or "cannot write: No such file or directory".
std::string why_not_writable(const std::string& path);

struct Staged {
    std::string path;  // the name as given
    image::NewFile file;  // where it leads (target), its temporary (temp)
};

// Writes bytes to a temporary file in the target's folder (owner, group and
// mode of the file it replaces, or 0666 less the umask for a new one) and
// flushes it to the disk. False with "PATH: why" in *why, nothing left.
bool stage_file(const std::string& path, std::string_view bytes, Staged* s, std::string* why);

// Renames the staged file over its target and flushes the folder.
bool commit_file(Staged* s, std::string* why);

// Removes a staged file that is not committed (nothing when there is none).
void discard_file(Staged* s);

// Stage and commit in one.
bool replace_file(const std::string& path, std::string_view bytes, std::string* why);

// Files a command writes together: all staged, then all committed. A
// failure at either step leaves none of the new files (and the files they
// would replace as they were, but for a commit that failed half-way);
// what is not committed is discarded at the end of the scope.
struct StagedFiles {
    std::vector<Staged> files;

    // Stages one more; false with *why (the others stay staged).
    bool add(const std::string& path, std::string_view bytes, std::string* why);
    bool commit(std::string* why);

    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    ~StagedFiles();
};

} // namespace common
