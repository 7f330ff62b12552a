// The NVIDIA road's command driver: one command from the command line, run
// on the board's EEPROM (and on a second board in turn when programming).
#include "nv/kestrom.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hw/flash_write.h"
#include "image/files.h"
#include "image/layout.h"
#include "nv/eeprom.h"
#include "nv/nv_pci.h"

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

// The top byte is widened to DWORD before the shift, which keeps values such as 0x80000000 out of
// the sign bit of an int.
DWORD le32(const BYTE* p) { return static_cast<DWORD>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24)); }

// Fills file_buffer with the 65536 bytes at off; what the file lacks reads 0.
void load_candidate(NvRun& run, FILE* fp, DWORD off)
{
    std::memset(run.file_buffer, 0, FILE_BUFFER_SIZE);
    if (std::fseek(fp, static_cast<long>(off), SEEK_SET) == 0)
        std::fread(run.file_buffer, 1, FILE_BUFFER_SIZE, fp);
}

// Where the image at off ends in the container: the nearest image
// offset above it, or 0 (the end of the file).
DWORD image_end(const FILEHEADER1& header, DWORD off)
{
    DWORD end = 0;
    for (DWORD o : header.MemTypeOffset)
        if (o > off && (end == 0 || o < end))
            end = o;
    return end;
}

// Picks the image to program and leaves its file offset in lPtr (and in
// lImageEnd where it ends, for a container).
void choose_image(NvRun& run, FILE* fp, WORD nvchip_type)
{
    BYTE head[36] = {};
    std::fseek(fp, 0, SEEK_SET);
    std::fread(head, 1, sizeof head, fp);
    FILEHEADER1& header = run.FileHeader1;
    std::memcpy(header.ID, head, 4);
    for (int k = 0; k < 8; ++k)
        header.MemTypeOffset[k] = le32(head + 4 + 4 * k);

    run.lPtr = 0;
    run.lImageEnd = 0;
    if (image::has_rom_signature(head)) {
        std::fseek(fp, 0, SEEK_SET);
    } else if (std::memcmp(head, "$HX0", 4) == 0) {
        for (DWORD off : header.MemTypeOffset) {
            if (off == 0)
                continue;
            run.lPtr = off;
            load_candidate(run, fp, off);
            if (check_cardno(run, nvchip_type, run.file_buffer) == NVBOOL_True) {
                run.lImageEnd = image_end(header, off);
                for (DWORD i = 0x80; i + 3 <= FILE_BUFFER_SIZE; ++i) {
                    if (std::memcmp(run.file_buffer + i, "$HX", 3) == 0) {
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
bool program_card(NvRun& run, FILE* fp, const char* fname, WORD nvchip_type, short device_index)
{
    TX_EEPROM_ID flash_type = EEPROM_ID_unknown;
    long miscompare_offset = -1;

    std::fseek(fp, static_cast<long>(run.lPtr), SEEK_SET);
    KESTROM_PRINTF("Opened %s successfully.\n", fname);
    KESTROM_PRINTF("Checking for supported EEPROM...\n");
    if (checkFOR_EEPROM(run, nvchip_type, &flash_type) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        std::printf("Error: accessing EEPROM\n");
        return false;
    }
    if (flash_type == EEPROM_ID_unknown) {
        multibeep_err(2, 10, 300);
        std::printf("ERROR: Supported EEPROM not found.\n");
        return false;
    }
    if (check_romfile_PCI_devnumber(run, flash_type, fp, device_index, NVBOOL_True) != NVBOOL_True)
        return false;
    // Before anything is erased: a parallel byte part is empty right after
    // chip_erase.
    if (check_cardno(run, nvchip_type, run.file_buffer) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        std::printf("\nFlash Update Failed.\n");
        return false;
    }
    hw::FlashWriteGuard writing;  // up to the end of the compare
    user_signal(US_init);
    if (chip_erase(run, flash_type, nvchip_type, NVBOOL_False) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        std::printf("\nEEPROM erase Failed.\n");
        return false;
    }
    KESTROM_PRINTF("Writing Flash with file %s.\n", fname);
    if (WriteFileToFlash(run, flash_type, nvchip_type, fp) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        std::printf("\nFlash Update Failed.\n");
        return false;
    }
    KESTROM_PRINTF("\nFlash Update Successful.\n");
    user_signal(US_deinit);

    KESTROM_PRINTF("Comparing entire ROM.\n");
    std::rewind(fp);
    if (compare_rom_to_file(run, flash_type, nvchip_type, fp, &miscompare_offset) != NVBOOL_True) {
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
    if (display_rom_rev_and_crc(run, flash_type, nvchip_type) != NVBOOL_True) {
        multibeep_err(2, 10, 300);
        return false;
    }
    return true;
}

// The save is kept only when it is complete: until then the name holds
// the old file (or none).
int run_save(NvRun& run, const char* fname, WORD nvchip_type, short device_index)
{
    display_PCI_device_info(device_index);
    image::NewFile nf;
    if (!image::new_file_open(fname, image::Special::in_place, &nf)) {
        multibeep_err(3, 10, 300);
        std::printf("Cannot open file: %s.\n", fname);
        return 1;
    }
    KESTROM_PRINTF("Opened %s successfully.\n", fname);
    KESTROM_PRINTF("Checking for supported EEPROM...\n");
    TX_EEPROM_ID flash_type = EEPROM_ID_unknown;
    if (checkFOR_EEPROM(run, nvchip_type, &flash_type) != NVBOOL_True) {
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
    if (read_rom_to_file(run, flash_type, nvchip_type, nf.fp) != NVBOOL_True) {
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

// The BIOS file of a program command, closed with its guard unless the
// command closes it itself to hear how that went.
struct InputFile {
    FILE* fp = nullptr;
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile()
    {
        if (fp)
            std::fclose(fp);
    }
    int close()
    {
        FILE* f = fp;
        fp = nullptr;
        return std::fclose(f);
    }
};

int run_program(NvRun& run, const char* fname, WORD* nvchip_type, short* device_index)
{
    display_PCI_device_info(*device_index);
    InputFile in;
    in.fp = image::open_input(fname, image::ROM_FILE_MAX);
    if (!in.fp) {
        std::printf("Cannot open file: %s.\n", fname);
        return 1;
    }
    choose_image(run, in.fp, *nvchip_type);

    if (run.scan.DualVGA == 1) {
        run.nIndex = 0;
        if (!program_card(run, in.fp, fname, *nvchip_type, *device_index))
            return 1;
        run.nIndex = 1;
        restore_host_clock(run);
        if (mapNV(run, nvchip_type, device_index) != NVBOOL_True) {
            multibeep_err(3, 10, 300);
            return 1;
        }
        // The second board may carry the other kind of EEPROM.
        read_chip_flag(run);
        override_host_clock(run);
    }
    if (!program_card(run, in.fp, fname, *nvchip_type, *device_index))
        return 1;
    if (in.close() != 0) {
        multibeep_err(3, 10, 300);
        std::printf("ERROR: Closing file %s.\n", fname);
        return 1;
    }
    beep(10);
    return 0;
}

// What the command line asks for: the commands named (the first one
// counts), and the file as a separate argument or attached to its letter.
struct CommandLine {
    DWORD cmdline_flags = 0;
    const char* filename = nullptr;
    const char* fparm_p = nullptr;  // attached to -p or -u
    const char* bparm_p = nullptr;  // attached to -s
};

CommandLine read_command_line(NvRun& run, int argc, char** argv)
{
    CommandLine c;
    WORD cmdline_flag_count = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool option = arg[0] == '-' || arg[0] == '/';
        // Here "/" also starts an absolute path. Right behind a command
        // that takes a file, in the file's place, no option is looked at:
        // such an argument names the file (/p and the other letters still
        // select commands in the command's place).
        if (arg[0] == '/' && cmdline_flag_count > 0 && (c.cmdline_flags & (CMD_SAVE | CMD_PROGRAM | CMD_UNCHECKED)))
            option = false;
        if (!option)
            c.filename = arg;
        if (cmdline_flag_count > 0)
            break;
        if (!option)
            continue;
        switch (std::tolower(static_cast<unsigned char>(arg[1]))) {
        case 'u':
            c.cmdline_flags |= CMD_UNCHECKED;
            run.options.uncheck = 1;
            // Like -p: an attached name (-uBIOS.ROM) is the file, none is empty.
            if (!c.filename)
                c.fparm_p = arg + 2;
            break;
        case 'c':
            c.cmdline_flags |= CMD_CHECKSUM;
            break;
        case 'v':
            c.cmdline_flags |= CMD_IDENTITY;
            break;
        case '?':
            c.cmdline_flags |= CMD_HELP;
            break;
        case 's':
            c.cmdline_flags |= CMD_SAVE;
            if (!c.filename)
                c.bparm_p = arg + 2;
            break;
        case 'p':
            c.cmdline_flags |= CMD_PROGRAM;
            if (!c.filename)
                c.fparm_p = arg + 2;
            break;
        default:
            c.filename = arg;
            continue;
        }
        ++cmdline_flag_count;
    }
    return c;
}

// The command on the card mapped now; 0 when it went well.
int run_command(NvRun& run, const CommandLine& c, WORD* nvchip_type, short* device_index)
{
    if (c.cmdline_flags & CMD_IDENTITY) {
        if (GetHVInfo(run, *nvchip_type) != NVBOOL_True) {
            multibeep_err(2, 10, 300);
            std::printf("Error: accessing EEPROM\n");
            return 1;
        }
    } else if (c.cmdline_flags & CMD_CHECKSUM) {
        if (GetHVChecksum(run, *nvchip_type) != NVBOOL_True) {
            multibeep_err(2, 10, 300);
            std::printf("Error: accessing EEPROM\n");
            return 1;
        }
    } else if (c.cmdline_flags & CMD_SAVE) {
        const char* name = c.filename ? c.filename : c.bparm_p;
        return run_save(run, name ? name : "", *nvchip_type, *device_index);
    } else if (c.cmdline_flags & (CMD_PROGRAM | CMD_UNCHECKED)) {
        const char* name = c.filename ? c.filename : c.fparm_p;
        return run_program(run, name ? name : "", nvchip_type, device_index);
    }
    return 0;
}

} // namespace

int kestrom(int argc, char** argv, const CardScan& scan)
{
    const std::unique_ptr<NvRun> fresh = new_nv_run(scan);
    NvRun& run = *fresh;
    const CommandLine c = read_command_line(run, argc, argv);
    if (argc <= 1 || (c.cmdline_flags & CMD_HELP)) {
        display_usage();
        return 1;
    }
    display_warning();
    WORD nvchip_type = 0;
    short device_index = 0;
    if (mapNV(run, &nvchip_type, &device_index) != NVBOOL_True) {
        multibeep_err(3, 10, 300);
        return 1;
    }
    read_chip_flag(run);
    override_host_clock(run);
    if (run_command(run, c, &nvchip_type, &device_index) != 0)
        return 1;
    restore_host_clock(run);
    return 0;
}
