// The NVIDIA road's command driver: one command from the command line, run
// on the board's EEPROM (and on a second board in turn when programming).
#include "nv/kestrom.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "hw/flash_write.h"
#include "hw/run_options.h"
#include "image/files.h"
#include "nv/eeprom.h"
#include "nv/nv_pci.h"

DWORD dw_save_host_clk = 0;
// The scan of the kestrom call in progress.
static CardScan card_scan;

// The 36-byte file header: identifier and eight image offsets.
struct FILEHEADER1 {
    char ID[4];
    DWORD MemTypeOffset[8];
};
FILEHEADER1 FileHeader1;

namespace {

constexpr DWORD CMD_UNCHECKED = 0x1;
constexpr DWORD CMD_CHECKSUM = 0x2;
constexpr DWORD CMD_PROGRAM = 0x80;
constexpr DWORD CMD_SAVE = 0x800;
constexpr DWORD CMD_IDENTITY = 0x8000;
constexpr DWORD CMD_HELP = 0x40000000;

void display_warning()
{
    KESTROM_PRINTF("The attached monitor may flicker\n");
    KESTROM_PRINTF("as the PROM pins are enabled and disabled!\n");
    KESTROM_PRINTF("\n");
}

void display_usage()
{
    std::printf("\nExample of use: QRV13 -p BIOS.ROM\n");
    std::printf(" -p <filename>  Flash the ROM using <filename>, then do compare and checksum.\n");
    std::printf(" -s <filename>  Read ROM and save to <filename>.\n");
    std::printf(" -v            Display VGA card model name and BIOS version.\n");
    std::printf(" -c            Display ROM check sum.\n");
}

void read_chip_flag() { chip_flag = (nv_base.rd(NV_STRAP) & NV_STRAP_SERIAL) ? 1 : 0; }

void override_host_clock()
{
    if (card_scan.host_clk_override_flag == 1) {
        dw_save_host_clk = nv_base.rd(NV_HOST_CLOCK);
        nv_base.wd(NV_HOST_CLOCK, dw_save_host_clk & 0xCFFFFFFF);
    }
}

void restore_host_clock()
{
    if (card_scan.host_clk_override_flag == 1)
        nv_base.wd(NV_HOST_CLOCK, dw_save_host_clk);
}

DWORD le32(const BYTE* p) { return static_cast<DWORD>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24)); }

// Fills file_buffer with the 65536 bytes at off; what the file lacks reads 0.
void load_candidate(FILE* fp, DWORD off)
{
    std::memset(file_buffer, 0, FILE_BUFFER_SIZE);
    if (std::fseek(fp, static_cast<long>(off), SEEK_SET) == 0)
        std::fread(file_buffer, 1, FILE_BUFFER_SIZE, fp);
}

// Where the image at off ends in the container: the nearest image
// offset above it, or 0 (the end of the file).
DWORD image_end(DWORD off)
{
    DWORD end = 0;
    for (DWORD o : FileHeader1.MemTypeOffset)
        if (o > off && (end == 0 || o < end))
            end = o;
    return end;
}

// Picks the image to program and leaves its file offset in lPtr (and in
// lImageEnd where it ends, for a container).
void choose_image(FILE* fp, WORD nvchip_type)
{
    BYTE head[36] = {};
    std::fseek(fp, 0, SEEK_SET);
    std::fread(head, 1, sizeof head, fp);
    std::memcpy(FileHeader1.ID, head, 4);
    for (int k = 0; k < 8; ++k)
        FileHeader1.MemTypeOffset[k] = le32(head + 4 + 4 * k);

    lPtr = 0;
    lImageEnd = 0;
    if (head[0] == 0x55 && head[1] == 0xAA) {
        std::fseek(fp, 0, SEEK_SET);
    } else if (std::memcmp(head, "$HX0", 4) == 0) {
        for (DWORD off : FileHeader1.MemTypeOffset) {
            if (off == 0)
                continue;
            lPtr = off;
            load_candidate(fp, off);
            if (check_cardno(nvchip_type, file_buffer) == NVBOOL_True) {
                lImageEnd = image_end(off);
                for (DWORD i = 0x80; i + 3 <= FILE_BUFFER_SIZE; ++i) {
                    if (std::memcmp(file_buffer + i, "$HX", 3) == 0) {
                        std::printf("\nThe current BIOS version is the newest.\n");
                        break;
                    }
                }
                break;
            }
        }
    } else {
        std::printf("The file is not for Halvorn VGA BIOS !!!\n");
    }
}

// Programs the card mapped now with the file at lPtr; false after the
// failure has been reported.
bool program_card(FILE* fp, const char* fname, WORD nvchip_type, short device_index)
{
    TX_EEPROM_ID flash_type = EEPROM_ID_unknown;
    long miscompare_offset = -1;

    std::fseek(fp, static_cast<long>(lPtr), SEEK_SET);
    KESTROM_PRINTF("Opened %s successfully.\n", fname);
    KESTROM_PRINTF("Checking for supported EEPROM...\n");
    if (checkFOR_EEPROM(nvchip_type, &flash_type) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        std::printf("Error: accessing EEPROM\n");
        return false;
    }
    if (flash_type == EEPROM_ID_unknown) {
        multibeep_err(2, 10, 300);
        std::printf("ERROR: Supported EEPROM not found.\n");
        return false;
    }
    if (check_romfile_PCI_devnumber(flash_type, fp, device_index, NVBOOL_True) != NVBOOL_True)
        return false;
    // Before anything is erased: a parallel byte part is empty right after
    // chip_erase.
    if (check_cardno(nvchip_type, file_buffer) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        std::printf("\nFlash Update Failed.\n");
        return false;
    }
    hw::FlashWriteGuard writing;  // up to the end of the compare
    user_signal(US_init);
    if (chip_erase(flash_type, nvchip_type, NVBOOL_False) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        std::printf("\nEEPROM erase Failed.\n");
        return false;
    }
    KESTROM_PRINTF("Writing Flash with file %s.\n", fname);
    if (WriteFileToFlash(flash_type, nvchip_type, fp) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        std::printf("\nFlash Update Failed.\n");
        return false;
    }
    KESTROM_PRINTF("\nFlash Update Successful.\n");
    user_signal(US_deinit);

    KESTROM_PRINTF("Comparing entire ROM.\n");
    std::rewind(fp);
    if (compare_rom_to_file(flash_type, nvchip_type, fp, &miscompare_offset) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        std::printf("ERROR: Comparing EEPROM with file.\n");
        return false;
    }
    if (miscompare_offset != -1) {
        std::printf("Error: Miscompare at offset %ld\n", miscompare_offset);
        multibeep_err(2, 10, 300);
        return false;
    }
    KESTROM_PRINTF("Compared EEPROM with %s successfully, no miscompares.\n", fname);
    KESTROM_PRINTF("Getting ROM version and checksum.\n");
    if (display_rom_rev_and_crc(flash_type, nvchip_type) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        return false;
    }
    return true;
}

// The save is kept only when it is complete: until then the name holds
// the old file (or none).
int run_save(const char* fname, WORD nvchip_type, short device_index)
{
    display_PCI_device_info(device_index);
    image::NewFile nf;
    if (!image::new_file_open(fname, &nf)) {
        multibeep_err(3, 10, 300);
        std::printf("Cannot open file: %s.\n", fname);
        return 1;
    }
    KESTROM_PRINTF("Opened %s successfully.\n", fname);
    KESTROM_PRINTF("Checking for supported EEPROM...\n");
    TX_EEPROM_ID flash_type = EEPROM_ID_unknown;
    if (checkFOR_EEPROM(nvchip_type, &flash_type) != NVBOOL_True) {
        image::new_file_abandon(&nf);
        multibeep_err(2, 10, 300);
        std::printf("Error: accessing EEPROM\n");
        return 1;
    }
    if (flash_type == EEPROM_ID_unknown) {
        image::new_file_abandon(&nf);
        multibeep_err(2, 10, 300);
        std::printf("ERROR: Supported EEPROM not found.\n");
        return 1;
    }
    if (read_rom_to_file(flash_type, nvchip_type, nf.fp) != NVBOOL_True) {
        image::new_file_abandon(&nf);
        multibeep_err(2, 10, 300);
        std::printf("ERROR: Reading EEPROM to file.\n");
        return 1;
    }
    if (!image::new_file_commit(&nf)) {
        multibeep_err(3, 10, 300);
        std::printf("ERROR: Closing image file.\n");
        return 1;
    }
    KESTROM_PRINTF("Successfully created %s.\n", fname);
    return 0;
}

int run_program(const char* fname, WORD* nvchip_type, short* device_index)
{
    display_PCI_device_info(*device_index);
    FILE* fp = image::open_input(fname, image::ROM_FILE_MAX);
    if (!fp) {
        std::printf("Cannot open file: %s.\n", fname);
        return 1;
    }
    choose_image(fp, *nvchip_type);

    if (card_scan.DualVGA == 1) {
        nIndex = 0;
        if (!program_card(fp, fname, *nvchip_type, *device_index))
            return 1;
        nIndex = 1;
        restore_host_clock();
        if (mapNV(nvchip_type, device_index) != NVBOOL_True) {
            multibeep_err(3, 10, 300);
            return 1;
        }
        // The second board may carry the other kind of EEPROM.
        read_chip_flag();
        override_host_clock();
    }
    if (!program_card(fp, fname, *nvchip_type, *device_index))
        return 1;
    if (std::fclose(fp) != 0) {
        multibeep_err(3, 10, 300);
        std::printf("ERROR: Closing file %s.\n", fname);
        return 1;
    }
    beep(10);
    return 0;
}

} // namespace

int kestrom(int argc, char** argv, const CardScan& scan)
{
    card_scan = scan;
    DWORD cmdline_flags = 0;
    WORD cmdline_flag_count = 0;
    const char* filename = nullptr;
    const char* fparm_p = nullptr;
    const char* bparm_p = nullptr;
    WORD nvchip_type = 0;
    short device_index = 0;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool option = arg[0] == '-' || arg[0] == '/';
        // Here "/" also starts an absolute path. Right behind a command
        // that takes a file, in the file's place, no option is looked at:
        // such an argument names the file (/p and the other letters still
        // select commands in the command's place).
        if (arg[0] == '/' && cmdline_flag_count > 0 && (cmdline_flags & (CMD_SAVE | CMD_PROGRAM | CMD_UNCHECKED)))
            option = false;
        if (!option)
            filename = arg;
        if (cmdline_flag_count > 0)
            break;
        if (!option)
            continue;
        switch (std::tolower(static_cast<unsigned char>(arg[1]))) {
        case 'u':
            cmdline_flags |= CMD_UNCHECKED;
            uncheck = 1;
            // Like -p: an attached name (-uBIOS.ROM) is the file, none is empty.
            if (!filename)
                fparm_p = arg + 2;
            break;
        case 'c':
            cmdline_flags |= CMD_CHECKSUM;
            break;
        case 'v':
            cmdline_flags |= CMD_IDENTITY;
            break;
        case '?':
            cmdline_flags |= CMD_HELP;
            break;
        case 's':
            cmdline_flags |= CMD_SAVE;
            if (!filename)
                bparm_p = arg + 2;
            break;
        case 'p':
            cmdline_flags |= CMD_PROGRAM;
            if (!filename)
                fparm_p = arg + 2;
            break;
        default:
            filename = arg;
            continue;
        }
        ++cmdline_flag_count;
    }

    if (argc <= 1 || (cmdline_flags & CMD_HELP)) {
        display_usage();
        return 1;
    }
    display_warning();
    if (mapNV(&nvchip_type, &device_index) != NVBOOL_True) {
        multibeep_err(3, 10, 300);
        return 1;
    }
    read_chip_flag();
    override_host_clock();

    if (cmdline_flags & CMD_IDENTITY) {
        if (GetHVInfo(nvchip_type) != NVBOOL_True) {
            multibeep_err(2, 10, 300);
            std::printf("Error: accessing EEPROM\n");
            return 1;
        }
    } else if (cmdline_flags & CMD_CHECKSUM) {
        if (GetHVChecksum(nvchip_type) != NVBOOL_True) {
            multibeep_err(2, 10, 300);
            std::printf("Error: accessing EEPROM\n");
            return 1;
        }
    } else if (cmdline_flags & CMD_SAVE) {
        const char* name = filename ? filename : bparm_p;
        if (run_save(name ? name : "", nvchip_type, device_index) != 0)
            return 1;
    } else if (cmdline_flags & (CMD_PROGRAM | CMD_UNCHECKED)) {
        const char* name = filename ? filename : fparm_p;
        if (run_program(name ? name : "", &nvchip_type, &device_index) != 0)
            return 1;
    }

    restore_host_clock();
    return 0;
}
