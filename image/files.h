// How the files of a run are opened: the BIOS files, saved ROMs,
// kilnmark.cfg and machine files it reads, and the ROM files it saves.
//
// An input is read only when it is a regular file of a bounded size, and
// it is opened without blocking: a name that leads to a device (/dev/zero
// never ends), a pipe (its open waits for a writer) or a file of gigabytes
// would hang the run, and hold whatever lock it holds, without a word.
//
// A saved file replaces the old one only when it is complete: it is
// written to a temporary beside it, flushed to the disk and renamed over
// it, so a full disk or a failed read leaves the old file (or none) under
// the name, never a truncated one. A symbolic link is written through (its
// target is replaced, made when the link dangles; the link stays). The
// replaced file's owner, group and mode stay; where the owner cannot be
// kept the set-ID bits go (the file must not become set-ID for another
// owner). A name that is a device, a pipe or a folder is what the caller's
// `Special` says.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace image {

// The largest inputs: a text file (kilnmark.cfg, a machine file) and a
// file of ROM bytes (a BIOS file or container: eight images of at most
// 128 KB and their header, a saved ROM).
constexpr uint64_t TEXT_FILE_MAX = 1u << 20;
constexpr uint64_t ROM_FILE_MAX = 16u << 20;

enum class Input {
    ok,
    cannot_open,  // errno says why
    not_regular,  // a folder, a device, a pipe, a socket
    too_large,    // more than the kind's largest
    cannot_read,  // opened, but a read failed
};

// Opens `path` for reading ("rb") when it is a regular file of at most
// `max` bytes; null otherwise, with the reason in *why (when given).
FILE* open_input(const char* path, uint64_t max, Input* why = nullptr);
// The whole of such a file into *out; false with the reason otherwise.
bool read_input(const char* path, uint64_t max, std::vector<uint8_t>* out, Input* why = nullptr);

// What a save does with a name that leads to no regular file.
enum class Special {
    // Refused (errno EISDIR for a folder, EINVAL for the rest), nothing
    // written: as root, a file "over" /dev/null would replace the device.
    refuse,
    // Written to as it is (a device, /dev/stdout, a pipe someone reads),
    // opened without blocking: a pipe nobody reads is refused (ENXIO) at
    // once instead of waiting for ever; a folder refused by its open.
    in_place,
};

// A saved file being written. Plain data: the paths live here.
struct NewFile {
    FILE* fp = nullptr;   // write the content here
    char target[4096] = {};  // what is replaced at the end ("": written in place)
    char temp[4096] = {};    // the temporary beside it ("": none held)
    bool existed = false;    // a regular file was there before
    unsigned mode = 0, uid = 0, gid = 0;  // what it had (mode: the new file's when none was there)
    unsigned refused = 0;    // the file type (st_mode) Special::refuse refused, else 0
};

// The file a name leads to: symbolic links followed to the end, a last
// one that dangles included, and the folders resolved (as far as they
// exist); an absolute name. "" when the links loop.
std::string link_target(const std::string& path);
// The folder that holds a name ("." for a bare one).
std::string folder_of(const std::string& path);
// True when the name itself is a folder's ("dir/", ".", ".."): no file goes there.
bool names_a_folder(const std::string& path);

// Starts the file that will replace `path`. false (errno set, nothing
// created) when it cannot be made. A temporary that is never put in place
// is removed, also when the run ends (exit) before that.
bool new_file_open(const char* path, Special special, NewFile* nf);
// Writes out and closes the file, a temporary flushed to the disk; it is
// not in place yet (a writer of several files finishes them all first).
// false (the temporary removed, the old file as it was, errno set) when a
// write or the close failed.
bool new_file_finish(NewFile* nf);
// Renames a finished temporary over its target and flushes the folder;
// nothing for a file written in place. false (errno set, the temporary
// removed) when the rename fails.
bool new_file_place(NewFile* nf);
// Finish and place in one.
bool new_file_commit(NewFile* nf);
// Drops the file: the temporary removed, the old file as it was.
void new_file_abandon(NewFile* nf);

} // namespace image
