// Putting a backup back: the card its name carries, the file checked to be
// a whole copy of that card's part, a backup of what the card holds now,
// then the road's own writing over the whole part and the comparison.
#include "platform/common/restore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ati/ati.h"
#include "ati/whole.h"
#include "hw/card_scan.h"
#include "hw/flash_write.h"
#include "image/files.h"
#include "nv/eeprom.h"
#include "nv/nv_pci.h"
#include "platform/common/ati_tables.h"
#include "platform/common/backup.h"
#include "platform/common/quiet.h"

namespace qv {

namespace {

// No part of either road is larger than this.
constexpr size_t LARGEST_COPY = 0x20000;

int refuse(const char* who, const char* file, const std::string& why)
{
    std::fprintf(stderr, "%s: %s: nothing written: %s\n", who, file, why.c_str());
    return RESTORE_REFUSED;
}

// A refusal that names the slot the backup's name gave.
int refuse_at(const char* who, const char* file, const char* what, uint8_t b, uint8_t d)
{
    char slot[8];
    std::snprintf(slot, sizeof slot, "%02X:%02X", b, d);
    return refuse(who, file, std::string(what) + " " + slot);
}

// The whole file, when it is a regular one no larger than any copy.
bool read_copy(const char* file, std::vector<uint8_t>* out, std::string* why)
{
    image::Input refusal = image::Input::ok;
    if (image::read_input(file, LARGEST_COPY, out, &refusal))
        return true;
    *why = refusal == image::Input::cannot_open   ? std::strerror(errno)
           : refusal == image::Input::cannot_read ? "cannot be read whole"
                                                  : "not a backup: a backup is a regular file of at most 131072 bytes";
    return false;
}

// The end of a restore: written and verified, refused before the first
// write, or failed once the flash was touched. Each road holds stop
// signals (until_reported) from its write to this line, as the program
// command holds them to its report: a stop taken at the end of the write
// would leave the user without the comparison's result.
int outcome(const char* who, const char* file, uint8_t b, uint8_t d, const char* err, uint32_t verified,
            size_t size)
{
    if (!err) {
        std::printf("Restored %s to the card at %02X:%02X: %u of %zu bytes verified.\n", file, b, d, verified, size);
        return 0;
    }
    if (hw::flash_writes_begun() == 0)
        return refuse(who, file, err);
    std::fprintf(stderr, "%s: %s: not restored: %s\n", who, file, err);
    return 1;
}

constexpr int NO_ATI_TABLES = -2;

// The index of the ATI adapter at bus:device in a fresh list, -1 when
// none, NO_ATI_TABLES when there is no kilnmark.cfg to list them by.
int ati_adapter_at(uint8_t b, uint8_t d)
{
    AtiRun run;
    AtiTables tables;
    Quiet q;
    if (!tables.load(run))
        return NO_ATI_TABLES;
    FindAdapter(run);
    for (int k = 0; k < run.na; ++k)
        if (run.bus[k] == b && (run.dev[k] >> 3) == d)
            return k;
    return -1;
}

int restore_ati(const char* file, const std::vector<uint8_t>& copy, uint8_t b, uint8_t d, const char* dir,
                const char* who)
{
    if (copy.size() != ATI_ROM_WINDOW)
        return refuse(who, file,
                      "not a backup of an ATI card: it holds " + std::to_string(copy.size()) +
                          " bytes, a backup the whole ROM window (131072)");
    // The backup loads the tables into a run of its own: the adapter is
    // looked up before it and again after.
    const int listed = ati_adapter_at(b, d);
    if (listed == NO_ATI_TABLES)
        return refuse(who, file, "no kilnmark.cfg with the ATI chips and flash parts to read");
    if (listed < 0) {
        return refuse_at(who, file, "no ATI adapter the program lists at", b, d);
    }
    if (dir && backup_card(dir, 0, CardScan{}, b, d, who) != 0)
        return RESTORE_REFUSED;
    AtiRun run;
    AtiTables tables;
    int adapter = -1;
    {
        Quiet q;
        if (tables.load(run)) {
            FindAdapter(run);
            for (int k = 0; k < run.na && adapter < 0; ++k)
                if (run.bus[k] == b && (run.dev[k] >> 3) == d)
                    adapter = k;
        }
    }
    if (adapter < 0)
        return refuse(who, file, "the adapter is gone");
    uint32_t verified = 0;
    const char* err;
    const hw::FlashProbeGuard until_reported;
    {
        Quiet q;
        err = ati_write_whole(run, adapter, copy, &verified);
    }
    return outcome(who, file, b, d, err, verified, copy.size());
}

int restore_nv(const char* file, std::vector<uint8_t>& copy, const CardScan& scan, uint8_t b, uint8_t d,
               const char* dir, const char* who)
{
    const std::unique_ptr<NvRun> run = new_nv_run(scan);
    WORD type = 0;
    int k;
    {
        Quiet q;
        k = find_nv_card(*run, b, d, &type);
    }
    if (k < 0)
        return refuse_at(who, file, "no NVIDIA card the program maps at", b, d);
    if (dir && backup_card(dir, 1, scan, b, d, who) != 0)
        return RESTORE_REFUSED;
    {
        Quiet q;
        k = find_nv_card(*run, b, d, &type);  // the backup mapped the cards in turn: this one again
    }
    read_chip_flag(*run);
    override_host_clock(*run);
    TX_EEPROM_ID flash = EEPROM_ID_unknown;
    std::string err;
    DWORD verified = 0;
    const hw::FlashProbeGuard until_reported;
    {
        Quiet q;
        if (checkFOR_EEPROM(*run, type, &flash) != NVBOOL_True || eeprom_size(flash) == 0) {
            err = "the program knows no EEPROM on the card";
        } else if (eeprom_size(flash) != copy.size()) {
            err = "not a backup of this card: it holds " + std::to_string(copy.size()) + " bytes, its EEPROM " +
                  std::to_string(eeprom_size(flash));
        } else {
            hw::FlashWriteGuard writing;
            if (!write_whole_eeprom(*run, flash, type, copy.data(), &verified))
                err = last_line(q.text());
            else if (verified != copy.size())
                err = "Verify Error: " + std::to_string(verified) + " of " + std::to_string(copy.size()) +
                      " bytes verified";
        }
    }
    restore_host_clock(*run);
    return outcome(who, file, b, d, err.empty() ? nullptr : err.c_str(), verified, copy.size());
}

} // namespace

int restore_backup(const char* file, const char* backup_dir, const char* who)
{
    uint8_t b = 0, d = 0;
    if (!backup_slot(file, &b, &d))
        return refuse(who, file,
                      "not a backup's name (quorvel-backup-BB-DD-...): the card it came from is not known");
    std::vector<uint8_t> copy;
    std::string why;
    if (!read_copy(file, &copy, &why))
        return refuse(who, file, why);
    CardScan scan;
    int road;
    {
        Quiet q;
        road = CheckVGABIOS(&scan);
    }
    if (road == 0)
        return restore_ati(file, copy, b, d, backup_dir, who);
    if (road == 1)
        return restore_nv(file, copy, scan, b, d, backup_dir, who);
    return refuse(who, file, "no ATI or NVIDIA card the program would write");
}

} // namespace qv
