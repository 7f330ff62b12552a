// How the files of a run are opened: the BIOS files, saved ROMs,
// kilnmark.cfg and machine files it reads, and the ROM files it saves.
//
// An input is read only when it is a regular file of a bounded size, and
// it is opened without blocking: a name that leads to a device (/dev/zero
// never ends), a pipe (its open waits for a writer) or a file of gigabytes
// would hang the run, and hold whatever lock it holds, without a word.
//
// A saved file replaces the old one only when it is complete: it is
// written to a temporary beside it and renamed over it, so a full disk or
// a failed read leaves the old file (or none) under the name, never a
// truncated one. A symbolic link is written through (its target is
// replaced, the link stays); a name that is a device or a pipe is written
// in place, opened without blocking (a pipe nobody reads is refused).
#pragma once

#include <cstdint>
#include <cstdio>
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

// A saved file being written. Plain data: the paths live here.
struct NewFile {
    FILE* fp = nullptr;   // write the content here
    char target[4096] = {};  // what is replaced at the end ("": written in place)
    char temp[4096] = {};    // the temporary beside it
};

// Starts the file that will replace `path`. false (errno set, nothing
// created) when it cannot be made. A temporary that is never committed is
// removed, also when the run ends (exit) before its commit.
bool new_file_open(const char* path, NewFile* nf);
// Closes the file and puts it under its name. false (the temporary
// removed, the old file as it was, errno set) when a write or the close
// failed.
bool new_file_commit(NewFile* nf);
// Drops the file: the temporary removed, the old file as it was.
void new_file_abandon(NewFile* nf);

} // namespace image
