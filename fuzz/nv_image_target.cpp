// Fuzz target: the NVIDIA road's image readers over hostile content. The
// first byte picks a group of readers; the rest is the EEPROM as the PROM
// window shows it (the chip's register window lives in host memory here,
// so the readers run unchanged): the size rule with the display
// configuration block, the BMP and BIT walk with the CRC, board
// information with both sign-on rules and the "Version" text, the
// checksum; or the same bytes as a BIOS file: its PCI IDs (read as the
// program reads the file) and its card number.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/support.h"
#include "nv/eeprom.h"
#include "nv/nv_pci.h"

namespace {

// What the EEPROM can show: the part's bytes, all ones above them.
constexpr DWORD PROM_SPAN = 0x20000;
// Largest size the size rule can give: 255 blocks of 512 bytes (a display
// configuration block stretches it to at most 0xFFFF + 255 x 128, less).
constexpr DWORD MAX_ROM_SIZE = 255u * 512u;

std::vector<uint8_t>& window()
{
    static std::vector<uint8_t> w(NV_PROM_WINDOW + PROM_SPAN);
    return w;
}

// The chip's register window over the host memory above.
hw::Window register_window()
{
    std::vector<uint8_t>& w = window();
    hw::Window nv_base;
    nv_base.phys = 0xC0000000u;
    nv_base.len = static_cast<uint32_t>(w.size());
    nv_base.host = w.data();
    return nv_base;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quiet_stdout();
    window();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size)
{
    // The first byte picks one group of readers: each group walks the
    // whole EEPROM, so one group per run keeps the runs short. The walk of
    // group 0 over a ROM of up to 130560 bytes, a memory comparison at
    // every offset, costs as much as the three others together: only the
    // picks below 64 run it, the others stand for groups 1 to 3.
    if (input_size == 0)
        return 0;
    int group = input[0] % 4;
    if (group == 0 && input[0] >= 64)
        group = 1 + input[0] % 3;
    const uint8_t* data = input + 1;
    const size_t size = input_size - 1;

    std::vector<uint8_t>& w = window();
    uint8_t* prom = w.data() + NV_PROM_WINDOW;
    const size_t held = size < PROM_SPAN ? size : PROM_SPAN;
    if (held)
        std::memcpy(prom, data, held);
    std::memset(prom + held, 0xFF, PROM_SPAN - held);
    const std::unique_ptr<NvRun> fresh = new_nv_run(CardScan{});
    NvRun& run = *fresh;
    run.nv_base = register_window();
    run.nv_base.wd(NV_PROM_ACCESS, 1);
    const int chip = 0x0322;

    switch (group) {
    case 0: {  // size rule, BMP and BIT walk, CRC
        DWORD rom_size = 0;
        if (get_rom_size(run, EEPROM_ID_SST_39VF512, chip, &rom_size) == NVBOOL_True)
            fuzz::check(rom_size > 0 && rom_size <= MAX_ROM_SIZE, "ROM size outside the size rule");
        else
            fuzz::check(rom_size == 0, "failed size rule left a size");
        (void)display_rom_rev_and_crc(run, EEPROM_ID_SST_39VF512, chip);
        break;
    }
    case 1:  // board information, both sign-on rules, the "Version" text
        (void)GetHVInfo(run, chip);
        break;
    case 2:
        (void)GetHVChecksum(run, chip);
        break;
    default: {  // the same bytes as a BIOS file
        const DWORD len = static_cast<DWORD>(size);
        const long rec = find_board_record(data, len);
        if (rec >= 0)
            fuzz::check(rec >= 128 && rec <= 65534 && static_cast<DWORD>(rec) + 3 <= len &&
                            std::memcmp(data + rec, "$HX", 3) == 0,
                        "board record search hit outside its window");
        (void)card_number_of(data, len);
        WORD dev = 0, ven = 0;
        if (get_rom_image_PCI_devnumber(data, len, &dev, &ven)) {
            const DWORD p = static_cast<DWORD>(data[0x18] | (data[0x19] << 8));
            fuzz::check(p + 8 <= len, "PCI IDs read past the file");
        }
        if (size == 0)
            break;
        FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (!fp)
            break;
        (void)check_romfile_PCI_devnumber(run, EEPROM_ID_SST_39VF512, fp, 0, NVBOOL_False);
        fuzz::check(run.bytes_read_from_file >= 0 && static_cast<DWORD>(run.bytes_read_from_file) <= FILE_BUFFER_SIZE,
                    "file read past its buffer");
        std::fclose(fp);
        break;
    }
    }
    fuzz::check(run.nv_base.rd(NV_PROM_ACCESS) == 1, "PROM pins left with the host");
    return 0;
}
