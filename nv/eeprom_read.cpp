// Reading the EEPROM: the size rule, saving, comparing, version and CRC,
// board information, checksum, and loading a BIOS file with its PCI IDs.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hw/hw.h"
#include "image/nv_layout.h"
#include "nv/eeprom.h"
#include "nv/nv_pci.h"

namespace {

// Low byte first: the bytes 34 12 give 0x1234.
WORD le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// First offset >= from where the n bytes of pat stand within len bytes, or -1.
long find_bytes(const BYTE* buf, DWORD len, DWORD from, const void* pat, DWORD n)
{
    if (n == 0 || len < n)
        return -1;
    // A match may end exactly at len: with len 10 and n 3 the last start tried is 7.
    for (DWORD i = from; i + n <= len; ++i)
        if (std::memcmp(buf + i, pat, n) == 0)
            return static_cast<long>(i);
    return -1;
}

// Opens the PROM bracket, sizes the ROM and reads it whole. Returns the
// buffer (the caller frees it; the bracket closes with its guard) or null
// after the message.
BYTE* open_whole_rom(PromAccess& prom, TX_EEPROM_ID flash_type, DWORD* size, bool report_counts)
{
    if (!prom.open())
        return nullptr;
    if (get_rom_size(prom.run, flash_type, prom.nvchip_type, size) != NVBOOL_True) {
        std::printf("Error: Getting ROM size.\n");
        return nullptr;
    }
    KESTROM_PRINTF("ROM size = %u bytes\n", *size);
    BYTE* buf = static_cast<BYTE*>(std::malloc(*size));
    if (!buf) {
        std::printf("Error: Cannot allocate memory for ROM image.\n");
        return nullptr;
    }
    DWORD got = read_rom_to_buffer(prom.run, flash_type, prom.nvchip_type, buf, 0, static_cast<int>(*size));
    if (got != *size) {
        std::printf("Error: did not copy entire ROM.\n");
        if (report_counts)
            std::printf("       bytes copied=%u, bytes from ROM[2] = %u.\n", got, *size);
        std::free(buf);
        return nullptr;
    }
    return buf;
}

// One byte of the PROM window (ctx: the run), for the shared size rule.
bool prom_byte(const void* ctx, uint32_t offset, uint8_t* out)
{
    *out = prom_rb(*static_cast<const NvRun*>(ctx), offset);
    return true;
}

} // namespace

void read_prom_64k(const NvRun& run, BYTE* buf)
{
    for (DWORD a = 0; a < FILE_BUFFER_SIZE; ++a)
        buf[a] = prom_rb(run, a);
}

long find_board_record(const BYTE* buf, DWORD len)
{
    const DWORD last_end = 65534 + 3;  // the last record may start at 65534
    // In a 128K image the last start tried is 65534; in a 64K buffer it is 65533, since all three
    // letters must lie inside.
    return find_bytes(buf, len < last_end ? len : last_end, 128, "$HX", 3);
}

// The number is byte 14 of the board record, so the record needs 15 bytes inside the buffer; a
// missing or cut-off record gives 0xFF.
BYTE card_number_of(const BYTE* buf, DWORD len)
{
    long o = find_board_record(buf, len);
    if (o < 0 || static_cast<DWORD>(o) + 15 > len)
        return 0xFF;
    return buf[o + 14];
}

TX_NVBOOL get_rom_size(const NvRun& run, TX_EEPROM_ID, int, DWORD* rom_sizep)
{
    *rom_sizep = 0;
    image::NvRomSize r = image::nv_rom_size(prom_byte, &run);
    if (r.zero_length) {
        std::printf("Error: found zero ROM size.\n");
        return NVBOOL_False;
    }
    *rom_sizep = r.size;
    return NVBOOL_True;
}

DWORD read_rom_to_buffer(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset,
                         int byte_count)
{
    if (flash_type == EEPROM_ID_unknown)
        return 1;
    PromAccess prom(run, nvchip_type);
    if (!prom.open())
        return 1;
    for (int k = 0; k < byte_count; ++k)
        inbuf[k] = prom_rb(run, start_offset + static_cast<DWORD>(k));
    prom.close();
    return static_cast<DWORD>(byte_count);
}

TX_NVBOOL read_rom_to_file(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp)
{
    PromAccess prom(run, nvchip_type);
    DWORD size = 0;
    BYTE* buf = open_whole_rom(prom, flash_type, &size, false);
    if (!buf)
        return NVBOOL_False;
    if (std::fwrite(buf, 1, size, fp) < size) {
        std::printf("Error: file write error.");
        std::free(buf);
        return NVBOOL_False;
    }
    std::free(buf);
    return prom.close();
}

TX_NVBOOL compare_rom_to_file(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp,
                              long int* miscompare_offset)
{
    PromAccess prom(run, nvchip_type);
    DWORD size = 0;
    BYTE* buf = open_whole_rom(prom, flash_type, &size, true);
    if (!buf)
        return NVBOOL_False;
    const uint32_t lPtr = run.lPtr, lImageEnd = run.lImageEnd;
    std::fseek(fp, static_cast<long>(lPtr), SEEK_SET);
    *miscompare_offset = -1;
    DWORD count = 0;
    for (;;) {
        // The images behind the chosen one in a container are no part of it.
        bool image_end = lImageEnd > lPtr && lPtr + count >= lImageEnd;
        int c = image_end ? EOF : std::fgetc(fp);
        if (c == EOF) {
            if (count != size) {
                std::printf("Error: File size < EEPROM size %u\n", size);
                *miscompare_offset = static_cast<long>(count);
            }
            break;
        }
        if (count == size) {
            std::printf("Error: File size > EEPROM size %u\n", size);
            *miscompare_offset = static_cast<long>(count);
            break;
        }
        if (static_cast<BYTE>(c) != buf[count]) {
            std::printf("Error: EEPROM miscompared with file\n");
            *miscompare_offset = static_cast<long>(count);
            break;
        }
        ++count;
    }
    std::free(buf);
    return prom.close();
}

TX_NVBOOL display_rom_rev_and_crc(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type)
{
    PromAccess prom(run, nvchip_type);
    DWORD size = 0;
    BYTE* buf = open_whole_rom(prom, flash_type, &size, false);
    if (!buf)
        return NVBOOL_False;

    image::NvVersion v = image::nv_bios_version(image::Bytes(buf, size));
    if (v.kind == image::NV_VERSION_NONE) {
        std::printf("Error: Did not find EEPROM BIOS Control Block start signature.\n");
        std::free(buf);
        return NVBOOL_False;
    }

    if (v.kind == image::NV_VERSION_BMP0) {
        KESTROM_PRINTF("EEPROM BIOS version is unavailable for Control Block version 0\n");
    } else if (v.kind == image::NV_VERSION_BMP) {
        KESTROM_PRINTF("EEPROM BIOS version is : ");
        KESTROM_PRINTF("%2X.", v.bytes[3]);
        KESTROM_PRINTF("%02X.", v.bytes[2]);
        KESTROM_PRINTF("%02X.", v.bytes[1]);
        KESTROM_PRINTF("%02X\n", v.bytes[0]);
    } else {
        KESTROM_PRINTF("EEPROM BIOS version is : %2X.", v.bytes[3]);
        KESTROM_PRINTF("%02X.", v.bytes[2]);
        KESTROM_PRINTF("%02X.", v.bytes[1]);
        KESTROM_PRINTF("%02X.", v.bytes[0]);
        KESTROM_PRINTF("%02X\n", v.oem);
    }
    KESTROM_PRINTF("EEPROM BIOS ~CRC32  is : %08Xh\n", ~BufCrc32(buf, size));
    std::free(buf);
    return prom.close();
}

TX_NVBOOL get_romfile_to_buffer(NvRun& run, TX_EEPROM_ID flash_type, BYTE* targetbuf, FILE* fp)
{
    if (flash_type == EEPROM_ID_unknown)
        return NVBOOL_False;
    run.bytes_read_from_file = static_cast<int>(std::fread(targetbuf, 1, FILE_BUFFER_SIZE, fp));
    if (run.bytes_read_from_file == 0) {
        std::printf("ERROR! Error reading file into buffer.\n");
        return NVBOOL_False;
    }
    return NVBOOL_True;
}

bool get_rom_image_PCI_devnumber(const BYTE* romimage_p, DWORD len, WORD* devidp, WORD* venidp)
{
    if (len < 0x1A)
        return false;
    // The word at 0x18 points to the PCI data structure. A pointer of 0x0140 puts the vendor ID at
    // 0x144 and the device ID at 0x146, so 0x148 bytes are needed. On failure the outputs keep the
    // caller's values.
    DWORD p = le16(romimage_p + 0x18);
    if (p + 8 > len)
        return false;
    *devidp = le16(romimage_p + p + 6);
    *venidp = le16(romimage_p + p + 4);
    return true;
}

TX_NVBOOL check_romfile_PCI_devnumber(NvRun& run, TX_EEPROM_ID flash_type, FILE* fp, short int device_index,
                                      TX_NVBOOL pause)
{
    if (run.bytes_read_from_file == 0 && get_romfile_to_buffer(run, flash_type, run.file_buffer, fp) != NVBOOL_True)
        return NVBOOL_False;

    // An image whose PCI data structure lies outside the bytes read has no
    // IDs; all ones never match a chip, so the user is asked.
    WORD dev = 0xFFFF, ven = 0xFFFF;
    get_rom_image_PCI_devnumber(run.file_buffer, static_cast<DWORD>(run.bytes_read_from_file), &dev, &ven);
    const TX_PCIDEVINFO& row = device[static_cast<size_t>(device_index)];
    if (ven == row.vendID && dev == row.devID) {
        KESTROM_PRINTF("ROM file and chip PCI Vendor, Device IDs match.\n");
        return NVBOOL_True;
    }
    std::printf("WARNING: ROMfile PCI Vendor, Device ID (%04Xh,%04Xh), doesn't match\n", ven, dev);
    std::printf("            chip PCI Vendor, Device ID (%04Xh,%04Xh)\n", row.vendID, row.devID);
    if (pause != NVBOOL_True)
        return NVBOOL_True;
    std::printf("Continue anyway? [y|n]");
    std::fflush(stdout);
    int key = hw::getche();
    if (key == 0)
        key = hw::getche();  // extended key: its second code decides
    std::printf("\n");
    return (key == 'y' || key == 'Y') ? NVBOOL_True : NVBOOL_False;
}

TX_NVBOOL GetHVInfo(NvRun& run, int nvchip_type)
{
    PromAccess prom(run, nvchip_type);
    if (!prom.open())
        return NVBOOL_False;
    std::vector<BYTE> copy(FILE_BUFFER_SIZE);
    const BYTE* rom = copy.data();
    read_prom_64k(run, copy.data());
    const DWORD len = FILE_BUFFER_SIZE;

    // Board record; one whose fields would lie past the bytes read counts
    // as absent.
    long o = find_board_record(rom, len);
    BYTE rv = 0;
    if (o >= 0) {
        rv = static_cast<DWORD>(o) + 4 <= len ? rom[o + 3] : 0;
        DWORD need = rv >= 22 ? 190 : rv >= 18 ? 40 : 15;
        if (static_cast<DWORD>(o) + need > len)
            o = -1;
    }
    if (o >= 0) {
        const BYTE* r = rom + o;
        char model[17] = {};
        std::memcpy(model, r + 4, 8);
        if (rv >= 18)
            std::memcpy(model + 8, r + 32, 8);
        // What comes from the ROM is shown safely on a terminal (rom_printf).
        hw::rom_printf("\nVGA card Model name: %s\n", model);
        if (rv >= 22)
            hw::rom_printf("\nBIOS version: %c%d%c\n", r[12], r[13], r[189]);
        else
            hw::rom_printf("\nBIOS version: %c%d\n", r[12], r[13]);
    } else {
        std::printf("\nVGA card Model name: UNKNOWN\n");
        std::printf("\nBIOS version: UNKNOWN\n");
    }

    // Without a "Version" text the older sign-on rule applies.
    const image::NvSignOn s = image::nv_sign_on(image::Bytes(rom, len));
    hw::rom_printf("\nSign On Message: %s", s.text);
    if (s.newer)
        hw::rom_printf("\n\nNvidia source BIOS version %s\n", s.source_version);
    else
        hw::rom_printf("\n                 %s\n", s.second);
    return prom.close();
}

TX_NVBOOL GetHVChecksum(NvRun& run, int nvchip_type)
{
    PromAccess prom(run, nvchip_type);
    if (!prom.open())
        return NVBOOL_False;
    DWORD length = prom_rb(run, 2) * 512u;
    DWORD sum = 0;
    for (DWORD a = 0; a < length; ++a)
        sum += prom_rb(run, a);
    for (DWORD a = length; a < FILE_BUFFER_SIZE; ++a)
        sum += 0xFF;
    std::printf("\nROM Check Sum (fill unused with ffh) = %04X\n", sum & 0xFFFF);
    return prom.close();
}
