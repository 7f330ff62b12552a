// A flash part's content file: read at boot (exactly the part's size, and
// only a regular file), written back at exit so that a crash leaves the
// old content or the new one and no name of the file is cut loose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Content { missing, ok, error };

// *why says what is wrong on Content::error.
Content read_content(const std::string& path, uint32_t size, std::vector<uint8_t>* out, std::string* why);

// A fixed ROM's file (key `rom`): a regular file of 1 to max bytes, read
// whole. False with *why on anything else, a missing file included.
bool read_rom_file(const std::string& path, uint32_t max, std::vector<uint8_t>* out, std::string* why);

// Through symbolic links to their target (replaced by a temporary file and
// a rename in the target's folder, with its owner, group and mode), in
// place when the file has hard links; a new file gets 0666 less the umask.
// *err names the file and the reason.
bool write_content(const std::string& path, const std::vector<uint8_t>& bytes, std::string* err);

} // namespace sim
