// mkbios: makes BIOS image files and BIOS file containers for quorvel,
// for tests, demos and the simulator's cards. A thin command line over
// image/builder.h.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "image/builder.h"
#include "image/files.h"
#include "image/layout.h"
#include "tools/mkbios/nv_options.h"

namespace {

// Turns the command line into an Args record, builds the whole output in memory and only then
// writes it. read_args tries each argument as a general option, then through image_option, which
// passes on to board_option, then through nv_option, and last as a slot file. main then calls
// build_container or build_one, inverts the bytes if asked and hands them to write_file. The steps
// answer TAKEN to go on or an exit status to stop, so a refused input leaves OUT untouched. Args
// must stay in place until the build is done, because its image description points into its own
// strings.
const char* const USAGE =
    "Usage: mkbios [options] -o OUT              make one BIOS image\n"
    "       mkbios --container SLOT... -o OUT    make a container of up to 8 images\n"
    "\n"
    "Image options (defaults give an image that passes every check on a\n"
    "board with the same IDs):\n"
    "  --size N            image size in bytes, a multiple of 512 up to 130560;\n"
    "                      a k suffix counts kilobytes (64k) (default 64k)\n"
    "  --length-byte N     write N (0-255) at offset 2 instead of size / 512\n"
    "  --vendor ID         PCI vendor ID (0x1002)\n"
    "  --device ID         PCI device ID (0x4E44)\n"
    "  --no-pcir           no PCI data structure; the pointer at 0x18 is 0\n"
    "  --part TEXT         part-number text, holding \"113-\" and nine more\n"
    "                      characters (113-70342-118)\n"
    "  --no-part           no ATI ROM header: the image has no part number\n"
    "  --signon TEXT       bytes at offset 130, at most 128 (\"HX-R9700PRO 128MB DDR VGA BIOS\\n\")\n"
    "  --no-signon         nothing at offset 130\n"
    "  --no-board          no board record \"$HX\" (a legacy image)\n"
    "  --board-version N   record version (22); 18+ adds the second name part,\n"
    "                      22+ the version suffix\n"
    "  --board-offset N    offset of the record (0x180)\n"
    "  --model TEXT        model name, up to 16 characters: 8 at +4, 8 at +32\n"
    "                      (R9700PRO-128MB)\n"
    "  --letter C          BIOS version letter (F)\n"
    "  --number N          BIOS version number, 0-255 (1)\n"
    "  --suffix C          BIOS version suffix (a)\n"
    "  --card N            card number, 0-255 (0)\n"
    "  --marker TEXT       a legacy marker in offsets 0x240 to 0x27F (repeatable),\n"
    "                      e.g. 4x16, 8x16, $KQ48RW, hv832, lcemu1pn.hv4\n"
    "  --put OFF=TEXT      raw bytes at offset OFF, placed last (repeatable)\n"
    "  --bad-checksum      make the 8-bit image sum 1 instead of 0\n"
    "  --no-checksum       leave the last byte as the layout put it\n"
    "  --inverted          write what a parallel part behind inverted address and\n"
    "                      data lines holds to show the image (whole 64 KB blocks):\n"
    "                      content for a simulated card, not a file to flash\n"
    "\n"
    "Container: each SLOT is an image file for the next slot (0 to 7), or \"-\"\n"
    "for an empty slot. Images are stored in slot order after the \"$HX0\"\n"
    "header.\n"
    "\n"
    "Common:\n"
    "  -o OUT              output file (required)\n"
    "  -h, --help          this text\n"
    "  --version           the name and version\n"
    "\n"
    "TEXT may hold the escapes \\n \\r \\t \\\\ and \\xHH. Numbers are decimal or 0x hex.\n\n";

// fmt is a real printf format and must take exactly one string. A message without a name to fill
// in is therefore passed as the argument of a plain "%s". The result is the exit status, so
// callers can return the call itself.
int fail(const char* fmt, const char* what) {
    std::fprintf(stderr, "mkbios: ");
    std::fprintf(stderr, fmt, what);
    std::fprintf(stderr, "\nTry 'mkbios --help'.\n");
    return 2;
}

// A refusal of the inputs themselves (not of how they were given): one line.
int refuse(const char* fmt, const char* what) {
    std::fprintf(stderr, "mkbios: ");
    std::fprintf(stderr, fmt, what);
    std::fprintf(stderr, "\n");
    return 2;
}

// Accepts a number only if the whole string is one and it is at most max; on refusal *out keeps
// its old value. The first character is tested for a sign because strtoul takes "-1" and wraps it
// to a huge value instead of failing.
bool parse_number(const char* s, unsigned long max, unsigned long* out) {
    if (!s || !*s || *s == '-' || *s == '+') return false;
    // strtoul sets errno on overflow but does not clear it on success, so a leftover error would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 0);
    // *end is the first character not used, so "12x" is refused for its x.
    if (errno != 0 || *end != 0 || v > max) return false;
    *out = v;
    return true;
}

// "64k" becomes 64 * 1024 = 65536. Only the upper limit is checked here, not that the size is a
// multiple of 512.
bool parse_size(const char* s, unsigned long* out) {
    std::string t = s ? s : "";
    unsigned long mul = 1;
    if (!t.empty() && (t.back() == 'k' || t.back() == 'K')) {
        mul = 1024;
        // A lone "k" leaves an empty string, which parse_number refuses.
        t.pop_back();
    }
    unsigned long v = 0;
    // The number is limited before it is multiplied as well as after, so the product cannot
    // overflow and slip under the limit.
    if (!parse_number(t.c_str(), image::MAX_IMAGE, &v) || v * mul > image::MAX_IMAGE) return false;
    *out = v * mul;
    return true;
}

// The -1 keeps a character that is no hex digit, the closing NUL included, apart from the digit 0.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns false at the first unknown or incomplete escape, with *out holding what came before it,
// so callers must not use the text then. A \x00 is kept as a real zero byte: the std::string holds
// it, but readers of its c_str() stop there.
bool unescape(const char* s, std::string* out) {
    out->clear();
    for (size_t i = 0; s[i]; ++i) {
        if (s[i] != '\\') {
            out->push_back(s[i]);
            continue;
        }
        // A backslash at the very end makes c the closing NUL, which falls to default and returns
        // before the loop could step past the string.
        char c = s[++i];
        switch (c) {
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case '\\': out->push_back('\\'); break;
        // Takes exactly two digits, unlike a C literal: \x41B gives 4 * 16 + 1 = 65, the letter A,
        // and then a plain B.
        case 'x': {
            int h = s[i + 1] ? hexval(s[i + 1]) : -1;
            // The second digit is looked at only when the first was good, so the read never passes
            // the closing NUL. For "\x4" at the end of the text, h is 4, l is -1 and the escape is
            // refused.
            int l = h >= 0 && s[i + 2] ? hexval(s[i + 2]) : -1;
            if (l < 0) return false;
            out->push_back(static_cast<char>(h * 16 + l));
            // i stands on the x; this moves it to the second digit and the loop's own step goes
            // past it.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// A slot's image file, only when it is a regular file of a ROM's size:
// a device or a pipe would never end (or never open).
const char* read_file(const char* name, std::vector<uint8_t>* out) {
    // Returns null on success, else a format with one %s for the file name, which build_container
    // hands to refuse.
    image::Input why = image::Input::ok;
    if (image::read_input(name, image::ROM_FILE_MAX, out, &why)) return nullptr;
    if (why == image::Input::not_regular || why == image::Input::too_large)
        return "'%s' is not an image file (a regular file of at most 16 MB)";
    return "cannot read '%s'";
}

// Writes the finished image so that OUT is either the old file or the
// whole new one (see image/files.h).
bool write_file(const char* out, const std::vector<uint8_t>& data) {
    image::NewFile nf;
    if (!image::new_file_open(out, image::Special::in_place, &nf)) return false;
    if (std::fwrite(data.data(), 1, data.size(), nf.fp) != data.size()) {
        // Abandoning the file may change errno, and main prints the reason from it after this
        // returns.
        const int e = errno;
        image::new_file_abandon(&nf);
        errno = e;
        return false;
    }
    return image::new_file_commit(&nf);
}

// What the command line asks for.
struct Args {
    image::ImageSpec sheet;
    std::deque<std::string> texts;  // storage behind the image description's text pointers: a deque keeps them put
    // Storage behind the board record's two model pointers. Copying or moving Args would leave
    // those pointers on the old object's strings.
    std::string model1, model2;
    const char* out = nullptr;
    bool container = false;
    bool inverted = false;
    // Kept in slot order with "-" entries included, so the position in this list is the slot
    // number.
    std::vector<const char*> slot_files;
    NvOptions nvopts;
};

// An option reader's answer: taken (read on), not its option, or else
// the status to end with.
constexpr int TAKEN = -1;
// Both marks are negative so that they cannot be mistaken for an exit status, where 0 also means
// stop, as after --help.
constexpr int NOT_MINE = -2;

// The arguments, read one at a time.
struct Cursor {
    int argc;
    char** argv;
    // The argument being read. Taking a value moves it onto that value, so the loop's step then
    // lands on the next option.
    int i;
    // The option's value: the next argument.
    bool value(const char** v) {
        // Only a missing argument is refused. One that starts with a dash is taken as the value,
        // so a text may begin with one.
        if (i + 1 >= argc) return false;
        *v = argv[++i];
        return true;
    }
};

// An escaped TEXT, kept in `o` for the image description's pointer `dst`.
bool text(const char* v, const char** dst, Args* o) {
    std::string t;
    // On a bad escape nothing is stored and *dst keeps what it had.
    if (!unescape(v, &t)) return false;
    o->texts.push_back(t);
    *dst = o->texts.back().c_str();
    return true;
}

// The board record's options.
int board_option(const std::string& a, Cursor& c, Args* o) {
    image::ImageSpec& sheet = o->sheet;
    const char* v = nullptr;
    unsigned long n = 0;
    std::string t;
    if (a == "--no-board") {
        // No other board option sets this back, so --no-board holds wherever it stands on the
        // command line.
        sheet.board.present = false;
    } else if (a == "--board-version") {
        if (!c.value(&v) || !parse_number(v, 255, &n)) return fail("bad value for %s", "--board-version");
        sheet.board.version = static_cast<uint8_t>(n);
    } else if (a == "--board-offset") {
        if (!c.value(&v) || !parse_number(v, image::MAX_IMAGE, &n)) return fail("bad value for %s", "--board-offset");
        sheet.board.offset = static_cast<uint32_t>(n);
    } else if (a == "--model") {
        // The length is counted after the escapes are resolved, so \x41 is one character and not
        // four.
        if (!c.value(&v) || !unescape(v, &t) || t.size() > 2 * image::MODEL_PART)
            return fail("bad value for %s (at most 16 characters)", "--model");
        o->model1 = t.substr(0, image::MODEL_PART);
        // With parts of 8, "R9700PRO-128MB" splits into "R9700PRO" and "-128MB". The size test is
        // needed because substr throws when the start lies beyond the end, as it would for a name
        // of three characters.
        o->model2 = t.size() > image::MODEL_PART ? t.substr(image::MODEL_PART) : "";
        // The pointers are set again at each --model, since assigning the strings may have moved
        // their text.
        sheet.board.model1 = o->model1.c_str();
        sheet.board.model2 = o->model2.c_str();
    } else if (a == "--letter" || a == "--suffix") {
        // Here too an escape counts as the one character it stands for.
        if (!c.value(&v) || !unescape(v, &t) || t.size() != 1) return fail("%s needs one character", c.argv[c.i - 1]);
        (a == "--letter" ? sheet.board.letter : sheet.board.suffix) = t[0];
    } else if (a == "--number" || a == "--card") {
        if (!c.value(&v) || !parse_number(v, 255, &n)) return fail("bad value for %s", c.argv[c.i - 1]);
        (a == "--number" ? sheet.board.number : sheet.board.card_number) = static_cast<uint8_t>(n);
    } else {
        // The last reader of the image options: this answer goes back through image_option and
        // lets read_args try nv_option.
        return NOT_MINE;
    }
    return TAKEN;
}

// The image's other options: its size, IDs, texts and checksum.
int image_option(const std::string& a, Cursor& c, Args* o) {
    image::ImageSpec& sheet = o->sheet;
    const char* v = nullptr;
    unsigned long n = 0;
    if (a == "--size") {
        if (!c.value(&v) || !parse_size(v, &n)) return fail("bad value for %s", "--size");
        sheet.size = static_cast<uint32_t>(n);
    } else if (a == "--length-byte") {
        if (!c.value(&v) || !parse_number(v, 255, &n)) return fail("bad value for %s", "--length-byte");
        sheet.length_byte = static_cast<int>(n);
    } else if (a == "--vendor" || a == "--device") {
        if (!c.value(&v) || !parse_number(v, 0xFFFF, &n)) return fail("bad value for %s", c.argv[c.i - 1]);
        (a == "--vendor" ? sheet.vendor : sheet.device) = static_cast<uint16_t>(n);
    } else if (a == "--no-pcir") {
        sheet.pci_structure = false;
    } else if (a == "--part") {
        if (!c.value(&v) || !text(v, &sheet.part_text, o)) return fail("bad value for %s", "--part");
    } else if (a == "--no-part") {
        // Null means no part number. The last of --part and --no-part wins, and the same goes for
        // the sign-on pair below.
        sheet.part_text = nullptr;
    } else if (a == "--signon") {
        // The order of the tests matters: after --no-signon the pointer is null, and strlen may
        // run only once text has stored a new one.
        if (!c.value(&v) || !text(v, &sheet.signon, o) || std::strlen(sheet.signon) > image::SIGNON_MAX)
            return fail("bad value for %s (at most 128 characters)", "--signon");
    } else if (a == "--no-signon") {
        sheet.signon = nullptr;
    } else if (a == "--marker") {
        const char* m = nullptr;
        if (!c.value(&v) || !text(v, &m, o) || !*m) return fail("bad value for %s", "--marker");
        // The list holds the pointer only; the characters stay in o->texts, so m may go out of
        // scope.
        sheet.markers.push_back(m);
    } else if (a == "--put") {
        // Splits at the first equals sign, so the text may hold more of them: "0x240=a=b" puts
        // "a=b" at 0x240.
        const char* eq = c.value(&v) ? std::strchr(v, '=') : nullptr;
        // With no value v is null, and with no equals sign the length is 0; either way this is an
        // empty string and the test on eq below refuses the option.
        std::string off(v ? v : "", eq ? static_cast<size_t>(eq - v) : 0);
        std::string t;
        if (!eq || !parse_number(off.c_str(), image::MAX_IMAGE, &n) || !unescape(eq + 1, &t))
            return fail("bad value for %s (OFF=TEXT)", "--put");
        // Copied by length, not as a C string, so zero bytes written as \x00 reach the image.
        sheet.extra.push_back({static_cast<uint32_t>(n), std::vector<uint8_t>(t.begin(), t.end())});
    } else if (a == "--bad-checksum") {
        sheet.checksum = image::CHECKSUM_BAD;
    } else if (a == "--no-checksum") {
        sheet.checksum = image::CHECKSUM_NONE;
    } else {
        return board_option(a, c, o);
    }
    return TAKEN;
}

// The command line, read into `o`: TAKEN when all is read, else the
// status to end with (0 after --help or --version).
int read_args(int argc, char** argv, Args* o) {
    // The readers below move c.i themselves when they take a value, so the step here must stay a
    // single one.
    for (Cursor c{argc, argv, 1}; c.i < argc; ++c.i) {
        const std::string a = argv[c.i];
        if (a == "-h" || a == "--help") {
            // Help ends the run at once, before any check that an output file was named.
            std::fputs(USAGE, stdout);
            std::fputs(NV_USAGE, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("mkbios %s\n", QV_VERSION);
            return 0;
        }
        const char* v = nullptr;
        if (a == "-o") {
            if (!c.value(&v)) return fail("%s needs a file name", "-o");
            o->out = v;
        } else if (a == "--container") {
            o->container = true;
        } else if (a == "--inverted") {
            o->inverted = true;
        } else if (int r = image_option(a, c, o); r != NOT_MINE) {
            // NOT_MINE is ruled out by the condition, so anything but TAKEN is the status of a
            // message already printed.
            if (r != TAKEN) return r;
        } else if (int r = nv_option(argc, argv, &c.i, &o->nvopts); r != 0) {
            // nv_option answers differently from the other readers: 0 is not its option, a
            // negative number is a bad value and a positive one means taken. It gets the address
            // of the index so that it can step over values.
            if (r < 0) return fail("bad value for %s", argv[c.i]);
        } else if (o->container && (a == "-" || a[0] != '-')) {
            // The "-" of an empty slot is tested by name, or its dash would send it to the unknown
            // options. Slot files count only after --container has been read.
            o->slot_files.push_back(argv[c.i]);
        } else if (a[0] != '-') {
            return fail("unexpected argument '%s' (slot files need --container first)", argv[c.i]);
        } else {
            return fail("unknown option '%s'", argv[c.i]);
        }
    }
    // Checked after the loop because -o may stand anywhere.
    if (!o->out) return fail("%s", "no output file: give -o OUT");
    return TAKEN;
}

// The container of the slot files: TAKEN, else the status to end with.
int build_container(const Args& o, std::vector<uint8_t>* data) {
    // Must come before the loop below, which uses the position in the list as an index into the
    // eight slots.
    if (o.slot_files.size() > image::SLOTS) return fail("%s", "a container has at most 8 slots");
    std::array<std::vector<uint8_t>, 8> slots;
    for (size_t s = 0; s < o.slot_files.size(); ++s) {
        // The slot stays an empty vector, which is how an empty slot is told. "a.rom - b.rom"
        // fills slots 0 and 2 and leaves 1 and 3 to 7 empty.
        if (std::strcmp(o.slot_files[s], "-") == 0) continue;
        if (const char* why = read_file(o.slot_files[s], &slots[s])) return refuse(why, o.slot_files[s]);
        // Without this an empty file would pass for an empty slot unnoticed.
        if (slots[s].empty()) return fail("'%s' is empty (use - for an empty slot)", o.slot_files[s]);
    }
    bool any = false;
    for (const auto& slot : slots) any = any || !slot.empty();
    // Catches both a command line without slot files and one where each slot is "-".
    if (!any) return refuse("%s", "a container needs at least one image file (SLOT... before -o)");
    *data = image::build_container(slots);
    return TAKEN;
}

// The one image, ATI or NVIDIA: TAKEN, else the status to end with.
int build_one(Args& o, std::vector<uint8_t>* data) {
    // Both roads start from the same image description, and each runs its own check first so that
    // a refusal can name its reason.
    if (o.nvopts.on) {
        if (const char* why = nv_check(o.sheet, o.nvopts)) return fail("%s", why);
        *data = nv_image(o.sheet, o.nvopts);
    } else {
        if (const char* why = image::check_spec(o.sheet)) return fail("%s", why);
        *data = image::build_image(o.sheet);
    }
    // Never an empty file for a refusal that slipped through.
    if (data->empty()) return fail("%s", "the image cannot be built from these options");
    return TAKEN;
}

}  // namespace

// Exit status 0 means OUT was written, or help or version shown; 1 means the writing failed; 2
// means the options or input files were refused.
int main(int argc, char** argv) {
    Args o;
    if (int r = read_args(argc, argv, &o); r != TAKEN) return r;
    std::vector<uint8_t> data;
    if (int r = o.container ? build_container(o, &data) : build_one(o, &data); r != TAKEN) return r;
    // Works on the finished bytes, after any checksum was placed, and so applies to a container as
    // well as to a single image.
    if (o.inverted) data = image::inverted_part(data);
    if (!write_file(o.out, data)) {
        std::fprintf(stderr, "mkbios: cannot write '%s': %s\n", o.out, std::strerror(errno));
        return 1;
    }
    return 0;
}
