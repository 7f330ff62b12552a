// The backup before a flash write: which cards the command would write,
// the program's own save command run twice for each, the comparison, and
// the copy kept under its card's name and the time.
#include "platform/common/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "ati/ati.h"
#include "ati/aticmd.h"
#include "front/flashcfg.h"
#include "nv/eeprom.h"
#include "nv/nv_pci.h"
#include "platform/common/ati_tables.h"
#include "platform/common/quiet.h"

namespace qv {

namespace {

std::string hex2(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// An empty folder means the working directory, so the bare name is used; a leading slash would
// point at the root instead.
std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// mkdir -p: every missing folder of the path, each checked to be a folder.
bool make_folders(const std::string& dir, std::string* why)
{
    if (dir.empty())
        return true;
    // Each slash and the end of the string close one prefix: "a/b" gives "a", then "a/b". Starting
    // at 1 keeps the leading slash of an absolute path from giving an empty prefix.
    for (size_t end = 1; end <= dir.size(); ++end) {
        if (end < dir.size() && dir[end] != '/')
            continue;
        const std::string part = dir.substr(0, end);
        // EEXIST is also what mkdir reports for an ordinary file of that name, so stat decides
        // whether the path can go on through it.
        if (::mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) {
            struct stat st;
            if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            *why = "cannot create the folder " + dir + ": " + part + " is not a folder";
            return false;
        }
        *why = "cannot create the folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool read_whole(const std::string& path, std::vector<uint8_t>* out, std::string* why)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells a complete
    // read from a broken one.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        *why = "cannot read " + path;
    return ok;
}

// The kept copy must be on the disk before the flash is touched.
bool sync_path(const std::string& path, int flags, std::string* why)
{
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // a folder fsync may be refused
    if (!ok)
        *why = "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

// Renames without replacing: false with errno EEXIST when `to` exists.
bool rename_new(const std::string& from, const std::string& to)
{
    // The check for an existing name and the rename are one step in the kernel, so no other
    // process can slip a file in between and lose it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EEXIST and real failures leave here with errno untouched; keep_backup reads it to choose
    // between trying the next name and giving up.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    // The result of unlink does not matter: both names lead to the same file, and the Cleanup in
    // keep_backup removes the temporary one again.
    return true;
}

std::string local_stamp()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y%m%d-%H%M%S", &tm);
    return b;
}

// The number after `label` in the save command's output; false when absent.
bool number_after(const std::string& text, const char* label, uint32_t* out)
{
    // The last occurrence counts, so earlier output that contains the same label does not hide the
    // final figure.
    size_t at = text.rfind(label);
    if (at == std::string::npos)
        return false;
    const char* p = text.c_str() + at + std::strlen(label);
    // strtoul would skip blanks, accept a sign and return 0 for plain text; demanding a digit
    // right behind the label turns those cases into "absent".
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    *out = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
    return true;
}

// ---- The two roads' save commands ---------------------------------------------

struct AtiCard {
    int adapter;
};

// A SaveFn for keep_backup: ctx is an AtiCard. Success needs both a result of 0 and a reported
// size, because keep_backup checks the file's length against that size.
bool ati_save(void* ctx, const std::string& path, uint32_t* size, std::string* why)
{
    const auto* card = static_cast<const AtiCard*>(ctx);
    char num[16];
    std::snprintf(num, sizeof num, "%d", card->adapter);
    // ComLnSave is handed writable character arrays, so the path is copied and given its
    // terminating zero here.
    std::vector<char> fn(path.begin(), path.end());
    fn.push_back(0);
    Quiet q;
    const int result = ComLnSave(num, fn.data(), nullptr);
    const std::string out = q.text();
    if (result != 0) {
        *why = last_line(out);
        return false;
    }
    if (!number_after(out, "Size = ", size)) {
        *why = "the save command did not report a size";
        return false;
    }
    return true;
}

struct NvCard {
    TX_EEPROM_ID flash;
    WORD type;
};

// The SaveFn of the other road, with an NvCard as ctx. It opens the file itself, since
// read_rom_to_file takes a stream and not a path.
bool nv_save(void* ctx, const std::string& path, uint32_t* size, std::string* why)
{
    const auto* card = static_cast<const NvCard*>(ctx);
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    Quiet q;
    // NVBOOL_True is 0, so the result must be compared by name; testing it as a plain truth value
    // would swap success and failure.
    const bool read = read_rom_to_file(card->flash, card->type, fp) == NVBOOL_True;
    // Buffered bytes may reach the disk only in fclose, so a full disk can show up here after a
    // read that went well.
    const bool closed = std::fclose(fp) == 0;
    const std::string out = q.text();
    if (!read) {
        *why = last_line(out);
        return false;
    }
    if (!closed) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!number_after(out, "ROM size = ", size)) {
        *why = "the save command did not report a size";
        return false;
    }
    return true;
}


void report_kept(const char* who, uint8_t b, uint8_t d, const std::string& kept, const std::string& path_note)
{
    std::fprintf(stderr, "%s: backup of the card at %02X:%02X in %s%s\n", who, b, d, kept.c_str(),
                 path_note.c_str());
}

int refuse(const char* who, uint8_t b, uint8_t d, const std::string& why)
{
    std::fprintf(stderr, "%s: nothing written: no backup of the card at %02X:%02X: %s\n", who, b, d,
                 why.c_str());
    return BACKUP_REFUSED;
}

// A failed stat only drops the size from the report; the backup itself is already kept by then.
std::string size_note(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "";
    return " (" + std::to_string(static_cast<unsigned long long>(st.st_size)) + " bytes)";
}

int backup_ati(const std::string& dir, int adapter, const std::string& stamp, const char* who)
{
    // Declared outside the inner block so that the tables stay loaded while keep_backup runs the
    // save, whereas the output capture ends before ati_save starts its own.
    AtiTables tables;
    {
        Quiet q;  // -d is never on here; readconfig prints nothing, but keep stdout clean
        if (!tables.load())
            return 0;  // the program stops before its command: nothing to back up
        FindAdapter();
    }
    if (adapter < 0 || adapter >= na)
        return 0;  // the program finds no such adapter and writes nothing
    // The low three bits of the PCI device byte are the function number: 0x08 becomes device 1.
    const uint8_t b = bus[adapter], d = static_cast<uint8_t>(dev[adapter] >> 3);
    AtiCard card{adapter};
    std::string kept, why;
    if (!keep_backup(dir, b, d, stamp, ati_save, &card, &kept, &why))
        return refuse(who, b, d, why);
    report_kept(who, b, d, kept, size_note(kept));
    return 0;
}

int backup_nv(const std::string& dir, const std::string& stamp, const char* who)
{
    const int cards = DualVGA == 1 ? 2 : 1;
    int status = 0;
    // A refusal for the first card ends the loop, so the second is not read once the write is off.
    for (int k = 0; k < cards && status == 0; ++k) {
        nIndex = k;
        WORD type = 0, bd = 0, t = 0;
        short index = 0;
        bool mapped, found;
        {
            Quiet q;
            mapped = mapNV(&type, &index) == NVBOOL_True;
            // index is used only after mapNV has succeeded; the && keeps a failed mapping from
            // looking up the device table.
            found = mapped && get_pci_busDeviceNo(device[static_cast<size_t>(index)].vendID,
                                                  device[static_cast<size_t>(index)].devID, &bd, &t) == 1;
        }
        if (!found)
            break;  // the program cannot map this card either: it writes no further card
        // bd holds the bus in its high byte, and the device and function in its low byte: 0x0108
        // is bus 1, device 1.
        const uint8_t b = static_cast<uint8_t>(bd >> 8), d = static_cast<uint8_t>((bd & 0xFF) >> 3);
        // Has to follow mapNV, which provides the window read here, and is set anew for each card
        // because the strap belongs to the board.
        chip_flag = (nv_base.rd(NV_STRAP) & 0x60000000) ? 1 : 0;
        DWORD saved_clock = 0;
        if (host_clk_override_flag == 1) {
            saved_clock = nv_base.rd(NV_HOST_CLOCK);
            // Clears bits 28 and 29 and leaves the rest: 0x30001234 becomes 0x00001234. The full
            // old value is held in saved_clock until the card is done.
            nv_base.wd(NV_HOST_CLOCK, saved_clock & 0xCFFFFFFF);
        }
        NvCard card{EEPROM_ID_unknown, type};
        bool known;
        {
            Quiet q;
            known = checkFOR_EEPROM(type, &card.flash) == NVBOOL_True && card.flash != EEPROM_ID_unknown;
        }
        std::string kept, why;
        if (known) {
            if (keep_backup(dir, b, d, stamp, nv_save, &card, &kept, &why))
                report_kept(who, b, d, kept, size_note(kept));
            else
                status = refuse(who, b, d, why);
        }
        // Placed before the break below and reached after a refusal too, so the card gets its
        // clock register back on each path that changed it.
        if (host_clk_override_flag == 1)
            nv_base.wd(NV_HOST_CLOCK, saved_clock);
        if (!known)
            break;  // the program stops at this card before writing it
    }
    // Later device searches start from the first card again, whichever way the loop ended.
    nIndex = 0;
    return status;
}

} // namespace

// The first copy has no number: bus 1, device 0 gives quorvel-backup-01-00-, the stamp and .rom;
// copy 2 puts -2 before the extension.
std::string backup_name(uint8_t bus, uint8_t device, const std::string& stamp, int copy)
{
    std::string name = "quorvel-backup-" + hex2(bus) + "-" + hex2(device) + "-" + stamp;
    if (copy > 1)
        name += "-" + std::to_string(copy);
    return name + ".rom";
}

// Saves twice to temporary files, checks both lengths, compares the bytes, and only then gives the
// first file its lasting name. On success *kept holds that name; on failure *why holds the reason
// and *kept is left alone.
bool keep_backup(const std::string& dir, uint8_t bus, uint8_t device, const std::string& stamp, SaveFn save,
                 void* ctx, std::string* kept, std::string* why)
{
    if (!make_folders(dir, why))
        return false;
    // The temporary files lie in the target folder because a rename cannot cross file systems; the
    // process number keeps two runs on the same card apart.
    const std::string base = ".quorvel-backup-" + hex2(bus) + "-" + hex2(device) + "-" + std::to_string(::getpid());
    const std::string first = join(dir, base + "-1.tmp"), second = join(dir, base + "-2.tmp");
    // Created before the first save so that each return below removes both files. After a
    // successful rename the first name is gone and its remove simply fails.
    struct Cleanup {
        std::string a, b;
        ~Cleanup()
        {
            std::remove(a.c_str());
            std::remove(b.c_str());
        }
    } cleanup{first, second};

    uint32_t size1 = 0, size2 = 0;
    std::string reason;
    if (!save(ctx, first, &size1, &reason) || !save(ctx, second, &size2, &reason)) {
        *why = "the save command failed: " + reason;
        return false;
    }
    std::vector<uint8_t> a, b;
    if (!read_whole(first, &a, why) || !read_whole(second, &b, why))
        return false;
    // Compares the size each save reported with what can be read back from the disk, which catches
    // a copy cut short although the command claimed success.
    if (a.size() != size1 || b.size() != size2) {
        *why = "the saved copy in " + (dir.empty() ? std::string(".") : dir) + " is shorter than the ROM (" +
               std::to_string(std::min(a.size(), b.size())) + " of " + std::to_string(size1) +
               " bytes): no room?";
        return false;
    }
    if (a.empty()) {
        // What -s saves of a ROM whose length byte is 0: nothing to put back.
        *why = "the ROM declares a length of 0 (byte 2): a save of it holds nothing to put back";
        return false;
    }
    if (a != b) {
        size_t at = 0;
        // Stops at the first differing byte or at the end of the shorter copy, so copies that
        // differ only in length report the shorter length as the offset.
        while (at < a.size() && at < b.size() && a[at] == b[at])
            ++at;
        *why = "the two reads of the ROM differ (first at offset " + std::to_string(at) +
               "): the card does not read back steadily";
        return false;
    }
    // The contents are flushed before the rename, so a file under the lasting name is one whose
    // data was already synced.
    if (!sync_path(first, O_RDONLY, why))
        return false;
    for (int copy = 1; copy <= 99; ++copy) {
        const std::string name = join(dir, backup_name(bus, device, stamp, copy));
        if (rename_new(first, name)) {
            // The new name is an entry in the folder and needs a flush of its own. If that fails
            // the name is removed, so that a refusal leaves no file that looks like a finished
            // backup.
            if (!sync_path(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY, why)) {
                std::remove(name.c_str());
                return false;
            }
            *kept = name;
            return true;
        }
        if (errno != EEXIST) {
            *why = "cannot write " + name + ": " + std::strerror(errno);
            return false;
        }
    }
    *why = "99 backups of this card in the same second already";
    return false;
}

// Decides from the arguments alone whether the command writes, and for which adapter; *adapter has
// meaning only when the result is true.
bool ati_command_writes(int argc, char* const* argv, int* adapter)
{
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // These switches may stand anywhere and are dropped first, so "-f -p" is judged by "-p".
        if (!std::strcmp(a, "-ps") || !std::strcmp(a, "-nw") || !std::strcmp(a, "-d") || !std::strcmp(a, "-f"))
            continue;
        if (!std::strcmp(a, "-nl"))
            return false;  // the program lists its error IDs and stops
        args.push_back(a);
    }
    if (args.empty() || (args[0][0] != '-' && args[0][0] != '/'))
        return false;
    const size_t len = std::strlen(args[0]);
    // Covers a lone "-" as well: its second character is the terminator, which matches neither
    // letter. The short form accepts both cases and means adapter 0.
    if (len <= 2) {
        const int letter = std::tolower(static_cast<unsigned char>(args[0][1]));
        *adapter = 0;
        return letter == 'p' || letter == 'u';
    }
    if (len == 3 && args[0][1] == 'p' && args[0][2] == 'm') {
        *adapter = AdapterNumber(args.size() > 1 ? args[1] : nullptr);
        // A negative adapter number counts as no write, so no backup is tried for it.
        return *adapter >= 0;
    }
    return false;
}

bool nv_command_writes(int argc, char* const* argv)
{
    // The driver's scan: the first option with a command letter is the
    // command; nothing behind the argument after it is looked at.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' && a[0] != '/')
            continue;
        // Only the character behind the dash or slash is looked at, in either case, so "-Program"
        // counts as p.
        switch (std::tolower(static_cast<unsigned char>(a[1]))) {
        case 'p':
        case 'u':
            return true;
        case 'c':
        case 'v':
        case 's':
        case '?':
            return false;
        default:
            // Unknown letters do not end the scan: in "-x -p" the first is passed over and the
            // second decides.
            continue;
        }
    }
    return false;
}

// Picks the road, then backs up only if that road's command would write. The result is 0 when
// there was nothing to back up or the copies were kept, and BACKUP_REFUSED when the write must not
// go ahead.
int backup_before_write(const char* dir, int argc, char** argv, const char* who)
{
    const std::string folder = dir ? dir : "";
    front_reset();
    int road;
    {
        Quiet q;
        road = CheckVGABIOS();
    }
    int status = 0;
    int adapter = 0;
    // Taken once, so both cards of a dual run carry the same stamp and their names differ by bus
    // and device.
    const std::string stamp = local_stamp();
    if (road == 0 && ati_command_writes(argc, argv, &adapter))
        status = backup_ati(folder, adapter, stamp, who);
    else if (road == 1 && nv_command_writes(argc, argv))
        status = backup_nv(folder, stamp, who);
    // Reached on each path, refusals included, so that the state built up for the backup is reset
    // before the caller goes on.
    front_reset();
    return status;
}

} // namespace qv
