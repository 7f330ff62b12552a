// bios-inspect: shows what quorvel will see in a BIOS file or a saved ROM,
// before anything is flashed. The report comes from the program's own
// readers (tools/inspect/report.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/files.h"
#include "image/layout.h"
#include "tools/inspect/report.h"

namespace {

// Reads all options first, then handles the files one by one: load fetches the bytes, main turns
// away what is empty or of no BIOS kind, and inspect_file prints the report on stdout. A refusal
// goes to stderr through unreadable and the loop moves on, so one bad file does not hide the
// reports of the others. The exit status keeps the worst outcome, 2 over 1 over 0.
const char* const USAGE =
    "Usage: bios-inspect [--nvidia] FILE...\n"
    "\n"
    "Shows what quorvel sees in each BIOS file (a single image or a \"$HX0\"\n"
    "container) or saved ROM: the expansion-ROM header and length, the image\n"
    "checksum and whether the image is valid, the ROM checksum that -c shows,\n"
    "the PCI vendor and device ID by the pointer at 0x18 and by the \"PCIR\"\n"
    "search, the HDCP limit on boards with an HDCP chip (0x5157, 0x4C57), the\n"
    "BIOS part number and its version number, the board record\n"
    "(version, model name, BIOS version, card number) or the legacy board\n"
    "table's answer, the sign-on message and the legacy markers; for a\n"
    "container each slot with its card number, then each slot's image.\n"
    "Images with the NVIDIA vendor ID 0x10DE also show the NVIDIA road's sign-on\n"
    "lines, the ROM size rule, the BIOS version of the BMP block or BIT header\n"
    "and the CRC-32.\n"
    "\n"
    "  --nvidia     show the NVIDIA fields whatever the vendor ID\n"
    "  -h, --help   this text\n"
    "  --version    the name and version\n"
    "\n"
    "Exit status: 0 every image is valid; 1 an image fails the image check,\n"
    "or a container holds no image; 2 a file cannot be read or is not a BIOS\n"
    "file, or the command line is wrong.\n";

int unreadable(const char* name, const char* why)
{
    // stdout is buffered when it goes to a file or pipe and stderr is not, so without the flush
    // this message could come out ahead of reports printed earlier.
    std::fflush(stdout);
    std::fprintf(stderr, "bios-inspect: %s: %s\n", name, why);
    // The caller stores this as its exit status.
    return 2;
}

// The whole file, or false with a reason. Only a regular file of a sane
// size is read, so a device, a pipe or a huge file cannot hang the tool.
bool load(const char* name, std::vector<uint8_t>* out, const char** why)
{
    // Starts as ok so that any answer other than the three named below falls through to the errno
    // text.
    image::Input refusal = image::Input::ok;
    if (image::read_input(name, image::ROM_FILE_MAX, out, &refusal))
        return true;
    *why = refusal == image::Input::not_regular ? "not a regular file"
           : refusal == image::Input::too_large ? "too large for a BIOS file (more than 16 MB)"
           : refusal == image::Input::cannot_read ? "cannot read"
                                                  : std::strerror(errno);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    InspectOptions opt;
    std::vector<const char*> files;
    // After "--" each argument is a file name, so "-- --nvidia" inspects a file called --nvidia.
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!options_done && std::strcmp(a, "--") == 0) {
            options_done = true;
        } else if (!options_done && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (!options_done && std::strcmp(a, "--version") == 0) {
            std::printf("bios-inspect %s\n", QV_VERSION);
            return 0;
        } else if (!options_done && std::strcmp(a, "--nvidia") == 0) {
            // Applies to files named before it too, since no file is read until the whole command
            // line is.
            opt.nvidia = true;
        } else if (!options_done && a[0] == '-' && a[1] != 0) {
            std::fprintf(stderr, "bios-inspect: unknown option '%s'\nTry 'bios-inspect --help'.\n", a);
            return 2;
        } else {
            // A lone "-" also lands here, because the option test above wants a second character.
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs("bios-inspect: no file given\nTry 'bios-inspect --help'.\n", stderr);
        return 2;
    }

    int status = 0;
    bool printed = false;
    for (size_t k = 0; k < files.size(); ++k) {
        const char* name = files[k];
        std::vector<uint8_t> data;
        const char* why = nullptr;
        if (!load(name, &data, &why)) {
            // Overwrites a 1 from an earlier invalid image: 2 outranks it.
            status = unreadable(name, why);
            continue;
        }
        if (data.empty()) {
            status = unreadable(name, "empty file");
            continue;
        }
        // inspect_file relies on this check, as it accepts only a single image or a container.
        if (image::file_kind(data) == image::FILE_NOT_BIOS) {
            status = unreadable(name, "not a BIOS file: it starts neither with 55 AA nor with \"$HX0\"");
            continue;
        }
        // The blank line goes between reports, so refused files leave none behind.
        if (printed)
            std::fputc('\n', stdout);
        printed = true;
        // inspect_file must stay left of the &&: on the right, it would be skipped once status is
        // set. The status test keeps an earlier 2 from dropping to 1.
        if (inspect_file(stdout, name, data, opt) != INSPECT_VALID && status == 0)
            status = 1;
    }
    return status;
}
