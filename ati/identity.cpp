// Board identity (-v), ROM checksum (-c), and the choice of a BIOS file's
// image with the card-number check that the program commands run.
#include <cstdlib>
#include <cstring>

#include "ati/aticmd.h"
#include "ati/ati.h"
#include "hw/hw.h"
#include "image/layout.h"

namespace {

// Bytes of the mapped ROM the identity readers look at: the board record
// search ends at 65534 and a record there has fields up to +189 further.
constexpr uint32_t ROM_COPY = 0x10000 + 0x100;

// A copy of the start of the ROM window, so the bounded image readers can
// work on it. Returns the number of bytes copied.
uint32_t copy_rom(hw::Window rom, uint8_t* out, uint32_t cap)
{
    // The window may be shorter than the buffer, so callers must use the returned count and not
    // cap.
    const uint32_t n = rom.len < cap ? rom.len : cap;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = rom.rb(i);
    return n;
}

// Opens an access without the presence test on adapter 0 for -v and -c.
// false (and a message printed) when there is none.
bool open_first_adapter(AtiRun& run, hw::Window* rom)
{
    FindAdapter(run);
    if (run.na == 0) {
        std::printf("ATI video adapter not found.\n");
        return false;
    }
    hw::Window reg;
    const char* err = SetupAccess(run, run.bus[0], run.dev[0], &run.asicinfo[run.asictype[0]], &reg, rom, 2);
    if (err) {
        std::printf("%s.\n", err);
        return false;
    }
    return true;
}

void print_identity(std::span<const uint8_t> img)
{
    const image::BoardRecord r = image::read_board_record(img);
    // What comes from the ROM is shown safely on a terminal (rom_printf).
    if (r.found) {
        hw::rom_printf("\nVGA card Model name: %s\n", r.model);
        if (r.version >= image::REC_SUFFIX_VERSION)
            hw::rom_printf("\nBIOS version: %c%d%c\n", r.letter, r.number, r.suffix);
        else
            hw::rom_printf("\nBIOS version: %c%d\n", r.letter, r.number);
    } else {
        const image::LegacyBoard lb = image::legacy_board(img);
        if (lb.model)
            std::printf("VGA card Model name: %s\n", lb.model);
        if (lb.version)
            std::printf("\nBIOS version: %s\n", lb.version);
    }
    const image::SignOn s = image::read_sign_on(img);
    hw::rom_printf("\nSign On Message: %s", s.text);
}

} // namespace

int ComHVInfo(AtiRun& run)
{
    hw::Window rom;
    if (!open_first_adapter(run, &rom))
        return 1;
    AccessGuard access{run};
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(ROM_COPY));
    if (!copy) {
        access.close();
        std::printf("Memory allocation error\n");
        return 1;
    }
    const uint32_t n = copy_rom(rom, copy, ROM_COPY);
    print_identity(std::span<const uint8_t>(copy, n));
    std::free(copy);
    return 0;
}

int ComHVChecksum(AtiRun& run)
{
    hw::Window rom;
    if (!open_first_adapter(run, &rom))
        return 1;
    AccessGuard access{run};
    const uint32_t length = rom.rb(2) * 512u;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += rom.rb(i);
    for (uint32_t i = length; i < 0x10000; ++i)
        sum += 0xFF;
    access.close();
    std::printf("\nROM Check Sum (fill unused with ffh) = %04X\n", sum & 0xFFFF);
    return 0;
}

int PartNumSearch(AtiRun& run, std::span<const uint8_t> rombuf, char* BiosPartNum)
{
    uint16_t p = 0;
    const int r = image::PartNumSearch(rombuf, BiosPartNum, &p);
    run.ATiROMpointer = p;
    return r;
}

uint8_t GetCardNoForNoTable(std::span<const uint8_t> buf) { return image::GetCardNoForNoTable(buf); }

namespace {

// The hand-over of the card-number check: the run's access, whichever it
// is, makes way for the check's own on adapter a (no presence test). The
// caller takes the windows from the run afterwards. Ends the program when
// the adapter cannot be opened.
hw::Window take_over_access(AtiRun& run, int a)
{
    CloseAccess(run);
    hw::Window reg, rom;
    const char* err = SetupAccess(run, run.bus[a], run.dev[a], &run.asicinfo[run.asictype[a]], &reg, &rom, 2);
    if (err) {
        std::printf("%s.\n", err);
        std::exit(1);
    }
    return rom;
}

} // namespace

int CheckCardNo(AtiRun& run, std::span<const uint8_t> buf, uint8_t* CardNo)
{
    FindAdapter(run);
    const int a = run.cardno_adapter;
    if (a < 0 || a >= run.na) {
        std::printf("Adapter %d not found.\n", a);
        std::exit(1);
    }
    const hw::Window rom = take_over_access(run, a);

    uint8_t board = image::NO_CARD_NUMBER;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(ROM_COPY));
    if (!copy) {
        CloseAccess(run);
        std::printf("Memory allocation error\n");
        std::exit(1);
    }
    const uint32_t n = copy_rom(rom, copy, ROM_COPY);
    board = image::read_board_record(std::span<const uint8_t>(copy, n)).card_number;
    std::free(copy);

    // A serial board's command opens its own access with its ROM control.
    if (CheckParSer(run, run.bus[a], run.dev[a]) == 0)
        CloseAccess(run);

    const uint8_t file = image::file_card_number(buf);
    const int result = image::card_number_fits(board, file, run.options.uncheck != 0) ? 0 : 1;
    *CardNo = static_cast<uint8_t>(result);
    return result;
}

void GetFileInfo(AtiRun& run, FILE* fp)
{
    constexpr size_t BUFSZ = image::IDENTITY_READ;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(BUFSZ));
    if (!buf) {
        std::printf("Memory allocation error\n");
        std::fclose(fp);
        std::exit(1);
    }

    uint8_t head[image::FILEHEADER_SIZE] = {};
    const size_t nh = std::fread(head, 1, sizeof head, fp);
    run.FileHeader = image::read_file_header(std::span<const uint8_t>(head, nh));

    if (image::has_rom_signature(std::span<const uint8_t>(head, nh))) {
        run.lPtr = 0;
        std::fseek(fp, 0, SEEK_SET);
        const size_t n = std::fread(buf, 1, BUFSZ, fp);
        run.iSize = n >= 3 ? buf[2] * 512 : 0;
        CheckCardNo(run, std::span<const uint8_t>(buf, n), &run.cCardNo);
        std::free(buf);
        return;
    }
    if (nh < 4 || std::memcmp(head, "$HX0", 4) != 0) {
        std::printf("The file is not for Halvorn VGA BIOS !!!\n");
        std::free(buf);
        std::fclose(fp);
        std::exit(1);
    }
    for (size_t slot = 0; slot < image::SLOTS; ++slot) {
        const uint32_t off = run.FileHeader.MemTypeOffset[slot];
        if (off == 0)
            continue;
        run.lPtr = off;
        size_t n = 0;
        if (std::fseek(fp, static_cast<long>(off), SEEK_SET) == 0)
            n = std::fread(buf, 1, BUFSZ, fp);
        const std::span<const uint8_t> img(buf, n);
        run.iSize = n >= 3 ? buf[2] * 512 : 0;
        CheckCardNo(run, img, &run.cCardNo);
        if (run.cCardNo != 0)
            continue;
        if (image::find_board_record(img) != image::NOT_FOUND)
            std::printf("\nThe current BIOS version is the newest.\n");
        break;
    }
    std::free(buf);
}
