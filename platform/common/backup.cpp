// The backup before a flash write: which cards the command would write,
// the whole part of each read twice through the road's own reads, the
// comparison, the hidden copy on the disk, and the copy kept under its
// card's name and the time when the program first writes that card.
#include "platform/common/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ati/ati.h"
#include "ati/whole.h"
#include "hw/card_scan.h"
#include "hw/flash_write.h"
#include "nv/eeprom.h"
#include "nv/nv_pci.h"
#include "platform/common/ati_tables.h"
#include "platform/common/quiet.h"

namespace qv {

namespace {

constexpr const char* TEMP_PREFIX = ".quorvel-backup-";
constexpr const char* TEMP_SUFFIX = ".tmp";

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

// The kept copy must be on the disk before the flash is touched.
bool sync_folder(const std::string& dir, std::string* why)
{
    const std::string path = dir.empty() ? "." : dir;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool write_all(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool reads_back(int fd, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> back(bytes.size() + 1);
    size_t got = 0;
    while (got < back.size()) {
        const ssize_t n = ::pread(fd, back.data() + got, back.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got == bytes.size() && std::equal(bytes.begin(), bytes.end(), back.begin());
}

// The pid a hidden copy's name carries (.quorvel-backup-BB-DD-PID[-N].tmp),
// or 0 for another name.
pid_t temp_owner(const std::string& name)
{
    const size_t pre = std::strlen(TEMP_PREFIX), suf = std::strlen(TEMP_SUFFIX);
    if (name.size() <= pre + suf || name.compare(0, pre, TEMP_PREFIX) != 0 ||
        name.compare(name.size() - suf, suf, TEMP_SUFFIX) != 0)
        return 0;
    const std::string mid = name.substr(pre, name.size() - pre - suf);  // BB-DD-PID[-N]
    if (mid.size() < 7 || mid[2] != '-' || mid[5] != '-')
        return 0;
    const std::string rest = mid.substr(6);
    const std::string pid = rest.substr(0, rest.find('-'));
    if (pid.empty() || pid.size() > 9 || !std::all_of(pid.begin(), pid.end(), ::isdigit))
        return 0;
    return static_cast<pid_t>(std::atol(pid.c_str()));
}

bool process_lives(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// ---- The two roads' reads -------------------------------------------------------

struct AtiCard {
    AtiRun* run;
    int adapter;
};

bool ati_read(void* ctx, std::vector<uint8_t>* out, std::string* why)
{
    const auto* card = static_cast<const AtiCard*>(ctx);
    out->assign(ATI_ROM_WINDOW, 0);
    Quiet q;
    if (const char* err = ati_read_window(*card->run, card->adapter, out->data())) {
        *why = err;
        return false;
    }
    return true;
}

struct NvCard {
    NvRun* run;  // its register window mapped
    TX_EEPROM_ID flash;
    WORD type;
};

bool nv_read(void* ctx, std::vector<uint8_t>* out, std::string* why)
{
    const auto* card = static_cast<const NvCard*>(ctx);
    out->assign(eeprom_size(card->flash), 0);
    Quiet q;
    if (out->empty() || !read_whole_eeprom(*card->run, card->flash, card->type, out->data())) {
        *why = last_line(q.text());
        return false;
    }
    return true;
}

// ---- The copies of this run, kept at the first write of their card --------------

std::vector<PendingBackup> g_pending;  // in the order the program writes the cards
size_t g_next = 0;                     // the next one to keep
std::string g_who = "quorvel";

void drop_all()
{
    for (PendingBackup& b : g_pending)
        drop_backup(&b);
    g_pending.clear();
    g_next = 0;
}

// The program is about to write a card: keep its copy first. The program
// writes the cards in the order they were read, one guard each.
void keep_next()
{
    if (g_next >= g_pending.size())
        return;
    PendingBackup& b = g_pending[g_next++];
    std::string kept, why;
    if (!keep_backup(&b, &kept, &why)) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: nothing written: no backup of the card at %02X:%02X: %s\n", g_who.c_str(), b.bus,
                     b.device, why.c_str());
        std::exit(BACKUP_REFUSED);
    }
    std::fprintf(stderr, "%s: backup of the card at %02X:%02X in %s (%zu bytes)\n", g_who.c_str(), b.bus, b.device,
                 kept.c_str(), b.size);
}

int refuse(const char* who, uint8_t b, uint8_t d, const std::string& why)
{
    std::fprintf(stderr, "%s: nothing written: no backup of the card at %02X:%02X: %s\n", who, b, d, why.c_str());
    return BACKUP_REFUSED;
}

int prepare(const std::string& dir, uint8_t b, uint8_t d, PartFn part, const std::string& stamp, ReadFn read,
            void* ctx, const char* who)
{
    static bool registered = false;
    if (!registered) {
        std::atexit(drop_all);
        registered = true;
    }
    PendingBackup p;
    std::string why;
    if (!read_backup(dir, b, d, part, stamp, read, ctx, &p, &why))
        return refuse(who, b, d, why);
    g_who = who;
    g_pending.push_back(p);
    hw::set_flash_write_hook(keep_next);
    return 0;
}

// The BIOS part number the program reads in an ATI ROM: in the image the
// ROM declares (byte 2).
std::string ati_part_number(const std::vector<uint8_t>& window)
{
    const size_t len = std::min<size_t>(window.size(), window.size() > 2 ? window[2] * 512u : 0);
    char part[14] = {};
    uint16_t header = 0;
    image::PartNumSearch(std::span<const uint8_t>(window.data(), len), part, &header);
    return std::strstr(part, "113-") ? std::string(part) : std::string();
}

int backup_ati(AtiRun& run, const std::string& dir, int adapter, const std::string& stamp, const char* who)
{
    const uint8_t b = run.bus[adapter], d = static_cast<uint8_t>(run.dev[adapter] >> 3);
    AtiCard card{&run, adapter};
    return prepare(dir, b, d, ati_part_number, stamp, ati_read, &card, who);
}

int backup_ati_command(const std::string& dir, int adapter, const std::string& stamp, const char* who)
{
    AtiRun run;
    AtiTables tables;
    {
        Quiet q;  // -d is never on here; readconfig prints nothing, but keep stdout clean
        if (!tables.load(run))
            return 0;  // the program stops before its command: nothing to back up
        FindAdapter(run);
    }
    if (adapter < 0 || adapter >= run.na)
        return 0;  // the program finds no such adapter and writes nothing
    return backup_ati(run, dir, adapter, stamp, who);
}

// The copy of the mapped NVIDIA card; *known false when the program would
// stop at it (no part it knows).
int backup_nv_mapped(NvRun& run, const std::string& dir, WORD type, uint8_t b, uint8_t d, const std::string& stamp,
                     const char* who, bool* known)
{
    read_chip_flag(run);
    override_host_clock(run);
    NvCard card{&run, EEPROM_ID_unknown, type};
    {
        Quiet q;
        *known = checkFOR_EEPROM(run, type, &card.flash) == NVBOOL_True && eeprom_size(card.flash) != 0;
    }
    int status = 0;
    if (*known)
        status = prepare(dir, b, d, nullptr, stamp, nv_read, &card, who);
    restore_host_clock(run);
    return status;
}

int backup_nv_command(const std::string& dir, const CardScan& scan, const std::string& stamp, const char* who)
{
    const std::unique_ptr<NvRun> run = new_nv_run(scan);
    const int cards = scan.DualVGA == 1 ? 2 : 1;
    int status = 0;
    for (int k = 0; k < cards && status == 0; ++k) {
        WORD type = 0;
        uint8_t b = 0, d = 0;
        bool mapped;
        {
            Quiet q;
            mapped = map_nv_card(*run, k, &type, &b, &d);
        }
        if (!mapped)
            break;  // the program cannot map this card either: it writes no further card
        bool known = false;
        status = backup_nv_mapped(*run, dir, type, b, d, stamp, who, &known);
        if (!known)
            break;  // the program stops at this card before writing it
    }
    return status;
}

// Dead runs' hidden copies go at the first run that backs up here.
void clean_folder(const char* dir)
{
    const std::string folder = dir ? dir : "";
    struct stat st;
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        clean_stale_backups(folder);
}

} // namespace

std::string backup_name(uint8_t bus, uint8_t device, const std::string& part, const std::string& stamp, int copy)
{
    std::string name = "quorvel-backup-" + hex2(bus) + "-" + hex2(device) + "-";
    if (!part.empty()) {
        for (char c : part)
            name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
        name += "-";
    }
    name += stamp;
    if (copy > 1)
        name += "-" + std::to_string(copy);
    return name + ".rom";
}

bool backup_slot(const std::string& path, uint8_t* bus, uint8_t* device)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string lead = "quorvel-backup-";
    if (name.size() < lead.size() + 6 || name.compare(0, lead.size(), lead) != 0)
        return false;
    const char* p = name.c_str() + lead.size();
    if (!std::isxdigit(static_cast<unsigned char>(p[0])) || !std::isxdigit(static_cast<unsigned char>(p[1])) ||
        p[2] != '-' || !std::isxdigit(static_cast<unsigned char>(p[3])) ||
        !std::isxdigit(static_cast<unsigned char>(p[4])) || p[5] != '-')
        return false;
    *bus = static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
    *device = static_cast<uint8_t>(std::strtoul(std::string(p + 3, 2).c_str(), nullptr, 16));
    return *device < 32;
}

int clean_stale_backups(const std::string& dir)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return 0;
    int removed = 0;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
        names.push_back(e->d_name);
    ::closedir(d);
    for (const std::string& name : names) {
        const pid_t owner = temp_owner(name);
        if (owner <= 0)
            continue;
        if (owner == ::getpid()) {
            // Ours only if this run made it; else a dead run of the same pid left it.
            bool mine = false;
            for (const PendingBackup& b : g_pending)
                mine = mine || b.temp == join(dir, name);
            if (mine)
                continue;
        } else if (process_lives(owner)) {
            continue;
        }
        const std::string path = join(dir, name);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A live run holds a lock on its copy: a pid that lives again under
        // another run's name never loses it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

bool read_backup(const std::string& dir, uint8_t bus, uint8_t device, PartFn part, const std::string& stamp,
                 ReadFn read, void* ctx, PendingBackup* out, std::string* why)
{
    if (!make_folders(dir, why))
        return false;
    clean_stale_backups(dir);

    std::vector<uint8_t> a, b;
    std::string reason;
    if (!read(ctx, &a, &reason) || !read(ctx, &b, &reason)) {
        *why = "the ROM cannot be read: " + reason;
        return false;
    }
    if (a.empty()) {
        *why = "the ROM read gave no bytes";
        return false;
    }
    if (a != b) {
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at])
            ++at;
        *why = "the two reads of the ROM differ (first at offset " + std::to_string(at) +
               "): the card does not read back steadily";
        return false;
    }

    PendingBackup p;
    p.dir = dir;
    p.bus = bus;
    p.device = device;
    p.part = part ? part(a) : std::string();
    p.stamp = stamp;
    p.size = a.size();
    p.temp = join(dir, std::string(TEMP_PREFIX) + hex2(bus) + "-" + hex2(device) + "-" +
                           std::to_string(::getpid()) + TEMP_SUFFIX);
    for (int attempt = 0; attempt < 2 && p.fd < 0; ++attempt) {
        p.fd = ::open(p.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a dead run of this same pid can have left one of this name.
        if (p.fd < 0 && errno == EEXIST && attempt == 0)
            clean_stale_backups(dir);
    }
    if (p.fd < 0) {
        *why = "cannot write " + p.temp + ": " + std::strerror(errno);
        return false;
    }
    ::flock(p.fd, LOCK_EX);
    const std::string where = dir.empty() ? std::string(".") : dir;
    if (!write_all(p.fd, a) || ::fsync(p.fd) != 0 || !reads_back(p.fd, a)) {
        struct stat st;
        const long long have = ::fstat(p.fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        *why = "the copy in " + where + " is shorter than the ROM (" + std::to_string(have) + " of " +
               std::to_string(a.size()) + " bytes): no room?";
        drop_backup(&p);
        return false;
    }
    *out = p;
    return true;
}

bool keep_backup(PendingBackup* b, std::string* kept, std::string* why)
{
    for (int copy = 1; copy <= 99; ++copy) {
        const std::string name = join(b->dir, backup_name(b->bus, b->device, b->part, b->stamp, copy));
        if (rename_new(b->temp, name)) {
            b->temp.clear();
            ::close(b->fd);
            b->fd = -1;
            if (!sync_folder(b->dir, why)) {
                std::remove(name.c_str());
                return false;
            }
            *kept = name;
            return true;
        }
        if (errno != EEXIST) {
            *why = "cannot write " + name + ": " + std::strerror(errno);
            drop_backup(b);
            return false;
        }
    }
    *why = "99 backups of this card in the same second already";
    drop_backup(b);
    return false;
}

void drop_backup(PendingBackup* b)
{
    if (!b->temp.empty())
        ::unlink(b->temp.c_str());
    b->temp.clear();
    if (b->fd >= 0)
        ::close(b->fd);
    b->fd = -1;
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

int backup_before_write(const char* dir, int argc, char** argv, const char* who)
{
    const std::string folder = dir ? dir : "";
    clean_folder(dir);
    CardScan scan;
    int road;
    {
        Quiet q;
        road = CheckVGABIOS(&scan);
    }
    int status = 0;
    int adapter = 0;
    const std::string stamp = local_stamp();
    if (road == 0 && ati_command_writes(argc, argv, &adapter))
        status = backup_ati_command(folder, adapter, stamp, who);
    else if (road == 1 && nv_command_writes(argc, argv))
        status = backup_nv_command(folder, scan, stamp, who);
    return status;
}

int backup_card(const char* dir, int road, const CardScan& scan, uint8_t b, uint8_t d, const char* who)
{
    const std::string folder = dir ? dir : "";
    clean_folder(dir);
    const std::string stamp = local_stamp();
    if (road == 0) {
        AtiRun run;
        AtiTables tables;
        {
            Quiet q;
            if (!tables.load(run))
                return refuse(who, b, d, "no kilnmark.cfg the program can read");
            FindAdapter(run);
        }
        for (int k = 0; k < run.na; ++k)
            if (run.bus[k] == b && (run.dev[k] >> 3) == d)
                return backup_ati(run, folder, k, stamp, who);
    } else if (road == 1) {
        const std::unique_ptr<NvRun> run = new_nv_run(scan);
        WORD type = 0;
        int k;
        {
            Quiet q;
            k = find_nv_card(*run, b, d, &type);
        }
        if (k >= 0) {
            bool known = false;
            const int status = backup_nv_mapped(*run, folder, type, b, d, stamp, who, &known);
            if (!known)
                return refuse(who, b, d, "the program knows no EEPROM on it");
            return status;
        }
    }
    return refuse(who, b, d, "no card the program would write there");
}

} // namespace qv
