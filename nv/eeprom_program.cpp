// Programming and erase of the EEPROM, by programming class, and the
// check that a BIOS file belongs to this board.
#include <cstring>
#include <initializer_list>

#include "facts/jedec_flash.h"
#include "facts/spi_flash.h"
#include "hw/run_options.h"
#include "nv/eeprom.h"

int user_update_frequency = 0;
BYTE bSuccess = 0;
int nAttempts = 0;

namespace {

constexpr DWORD PAGE = 128;

// The toggle bit of a parallel part: two reads in a row differ while it works.
bool part_ready() { return prom_rb(0) == prom_rb(0); }

// The three-second pause before a parallel part is erased or written
// (the screen goes blank meanwhile). With fast waits it ends once the
// part, already reachable, says it is ready.
void blank_pause()
{
    if (hw::fast_waits()) {
        hw::poll_edges(3 * 66667, part_ready);
        return;
    }
    for (int i = 0; i < 3; ++i)
        hw::wait15microsec(66666);
}

void progress_step()
{
    KESTROM_PRINTF(".");
    std::fflush(stdout);
    user_signal(US_update);
}

// One step per 2048 bytes, the first after 2048.
void progress_rule1()
{
    ++user_update_frequency;
    if (user_update_frequency % 2048 == 0)
        progress_step();
}

// One step per `period` units, the first at once.
void progress_every(int period)
{
    user_update_frequency %= period;
    if (user_update_frequency == 0)
        progress_step();
    ++user_update_frequency;
}

// The serial byte part's chip erase: the setup byte, three address bytes,
// the confirm byte and one more.
constexpr BYTE BYTE_PART_CHIP_ERASE[] = {spi::CHIP_ERASE_60, 0x00, 0x00, 0x00, spi::SST45_ERASE_CONFIRM, 0x00};

void serial_write_enable()
{
    AssertChipSelect();
    SendSerialData(spi::WREN);
    DeassertChipSelect();
}

void send_address(DWORD offset)
{
    DWORD a = NV_PROM_WINDOW + offset;
    SendSerialData(static_cast<BYTE>(a >> 16));
    SendSerialData(static_cast<BYTE>(a >> 8));
    SendSerialData(static_cast<BYTE>(a));
}

DWORD program_serial_aai(BYTE* inbuf, DWORD start_offset, int byte_count)
{
    // Status register to 0 (no block protection).
    BypassEnable();
    serial_write_enable();
    AssertChipSelect();
    SendSerialData(spi::EWSR);
    DeassertChipSelect();
    AssertChipSelect();
    SendSerialData(spi::WRSR);
    SendSerialData(0x00);
    DeassertChipSelect();
    WaitForReady(5000, 2000);
    BypassDisable();

    BypassEnable();
    serial_write_enable();
    AssertChipSelect();
    SendSerialData(spi::CHIP_ERASE_60);
    DeassertChipSelect();
    WaitForReady(50000, 30000);
    BypassDisable();

    DWORD count = 0;
    BypassEnable();
    serial_write_enable();
    if (byte_count > 0) {
        AssertChipSelect();
        SendSerialData(spi::AAI);
        send_address(start_offset);
        SendSerialData(inbuf[0]);
        DeassertChipSelect();
        WaitForReady(20, 2);
        count = 1;
        for (int k = 1; k < byte_count; ++k) {
            AssertChipSelect();
            SendSerialData(spi::AAI);
            SendSerialData(inbuf[k]);
            DeassertChipSelect();
            WaitForReady(20, 2);
            progress_rule1();
            ++count;
        }
    }
    AssertChipSelect();
    SendSerialData(spi::WRDI);  // write disable ends the auto-increment mode
    DeassertChipSelect();
    BypassDisable();
    return count;
}

DWORD program_serial_byte(BYTE* inbuf, DWORD start_offset, int byte_count)
{
    BypassEnable();
    serial_write_enable();
    AssertChipSelect();
    for (BYTE b : BYTE_PART_CHIP_ERASE)
        SendSerialData(b);
    DeassertChipSelect();
    WaitForReady1();
    if (hw::fast_waits())
        hw::poll_edges(6667, ByteSerialReady);
    else
        hw::wait15microsec(6666);
    BypassDisable();

    DWORD count = 0;
    BypassEnable();
    for (int k = 0; k < byte_count; ++k) {
        AssertChipSelect();
        SendSerialData(spi::SST45_PROGRAM);
        send_address(start_offset + static_cast<DWORD>(k));
        SendSerialData(inbuf[k]);
        SendSerialData(0x00);
        DeassertChipSelect();
        WaitForReady1();
        progress_rule1();
        ++count;
    }
    BypassDisable();
    return count;
}

DWORD program_serial_page(TX_EEPROM_ID flash_type, BYTE* inbuf, DWORD start_offset, int byte_count)
{
    const bool atmel = flash_type == EEPROM_ID_ATMEL_AT25F512 || flash_type == EEPROM_ID_ATMEL_AT25F1024;
    BYTE erase = atmel ? spi::CHIP_ERASE_62 : spi::BULK_ERASE;
    BypassEnable();
    serial_write_enable();
    AssertChipSelect();
    SendSerialData(erase);
    DeassertChipSelect();
    WaitForReady(50000, 30000);
    BypassDisable();

    DWORD count = 0;
    DWORD total = byte_count > 0 ? static_cast<DWORD>(byte_count) : 0;
    for (DWORD done = 0; done < total; done += PAGE) {
        // The last page is always written whole; what lies past the
        // caller's bytes is sent as erased (0xFF), never read.
        BYTE page[PAGE];
        DWORD n = total - done < PAGE ? total - done : PAGE;
        std::memcpy(page, inbuf + done, n);
        std::memset(page + n, 0xFF, PAGE - n);
        DWORD adr = start_offset + done;

        bSuccess = 0;
        for (nAttempts = 0; nAttempts < 3 && !bSuccess; ++nAttempts) {
            BypassEnable();
            serial_write_enable();
            AssertChipSelect();
            SendSerialData(spi::PP);
            send_address(adr);
            for (DWORD i = 0; i < PAGE; ++i)
                SendSerialData(page[i]);
            progress_every(16);
            DeassertChipSelect();
            WaitForReady(5000, 2000);
            BypassDisable();

            bSuccess = 1;
            for (DWORD i = 0; i < PAGE; ++i) {
                if (prom_rb(adr + i) != page[i]) {
                    bSuccess = 0;
                    if (nAttempts == 2)
                        std::printf("Mismatch in byte page-mode programming");
                }
            }
        }
        count += PAGE;
    }
    return count;
}

DWORD program_parallel_page(TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset, int byte_count)
{
    KESTROM_PRINTF("\nThe screen will go *BLANK* for several seconds during EEPROM write.\n");
    beep_progress(60);
    blank_pause();
    if (byte_count % static_cast<int>(PAGE) != 0) {
        std::printf("ERROR! Call to program a buffer NOT on 128 byte boundary ... Aborting.\n");
        return 0;
    }
    DWORD count = 0;
    for (int k = 0; k < byte_count / static_cast<int>(PAGE); ++k) {
        DWORD off = static_cast<DWORD>(k) * PAGE;
        if (Kestrom_Program128ByteSector(flash_type, nvchip_type, inbuf + off, start_offset + off) != NVBOOL_True) {
            std::printf("ERROR! 128 byte Sector programming failed ... Aborting.\n");
            break;
        }
        count += PAGE;
        progress_every(16);
    }
    return count;
}

DWORD program_parallel_byte(TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset, int byte_count)
{
    DWORD count = 0;
    for (int k = 0; k < byte_count; ++k) {
        if (Kestrom_ProgramByte(flash_type, nvchip_type, start_offset + static_cast<DWORD>(k), inbuf[k]) != NVBOOL_True) {
            std::printf("ERROR! Byte programming failed ... Aborting.\n");
            break;
        }
        ++count;
        progress_every(2048);
    }
    return count;
}

} // namespace

TX_NVBOOL Kestrom_ProgramByte(TX_EEPROM_ID flash_type, int, DWORD adr, BYTE data_byte)
{
    if (flash_type == EEPROM_ID_unknown)
        return NVBOOL_False;
    unlock_cycles(jedec::BYTE_PROGRAM);
    prom_wb(adr, data_byte);
    BYTE got;
    if (hw::fast_waits()) {  // data polling over the span of the waits below
        unsigned reads = 0;
        const auto landed = [&] {
            ++reads;
            return (got = prom_rb(adr)) == data_byte;
        };
        // A part still busy reports its toggling status; the fixed form
        // reads 1001 times, so an odd count shows the same status byte.
        if (!hw::poll_edges(4 + 1000 * 2, landed) && reads % 2 == 0)
            landed();
    } else {
        hw::wait15microsec(3);
        got = prom_rb(adr);
        for (int i = 0; i < 1000 && got != data_byte; ++i) {
            hw::wait15microsec(1);
            got = prom_rb(adr);
        }
    }
    if (got != data_byte) {
        std::printf("failure at 0x%04x, expected 0x%02x, got 0x%02x\n", adr, data_byte, got);
        return NVBOOL_False;
    }
    return NVBOOL_True;
}

TX_NVBOOL Kestrom_Program128ByteSector(TX_EEPROM_ID flash_type, int, BYTE* inbuf, DWORD adr)
{
    if (flash_type == EEPROM_ID_unknown)
        return NVBOOL_False;
    unlock_cycles(jedec::BYTE_PROGRAM);
    for (DWORD i = 0; i < PAGE; ++i)
        prom_wb(adr + i, inbuf[i]);
    BYTE last;
    if (hw::fast_waits()) {
        hw::poll_edges(1000 * 14, [&] { return (last = prom_rb(adr + PAGE - 1)) == inbuf[PAGE - 1]; });
    } else {
        last = prom_rb(adr + PAGE - 1);
        for (int i = 0; i < 1000 && last != inbuf[PAGE - 1]; ++i) {
            hw::wait15microsec(13);
            last = prom_rb(adr + PAGE - 1);
        }
    }
    if (last != inbuf[PAGE - 1]) {
        std::printf("\nError: Exceeded Max wait time to program a single page: %u msec\n", 1000u * 13u * 15u / 1000u);
        return NVBOOL_False;
    }
    for (DWORD i = 0; i < PAGE; ++i) {
        if (prom_rb(adr + i) != inbuf[i]) {
            std::printf("\nError: Miscompare in 128 byte page-mode programming.\n");
            return NVBOOL_False;
        }
    }
    return NVBOOL_True;
}

DWORD KesTrom_ProgramBuffer(TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset, int byte_count)
{
    if (flash_type == EEPROM_ID_unknown)
        return 1;
    ProgramClass cls = program_class(flash_type);
    if (cls == CLASS_NONE) {
        disable_prom(nvchip_type);
        return 0;
    }
    if (enable_prom(nvchip_type) != NVBOOL_True)
        return 1;
    KESTROM_PRINTF("\nThe screen will go *BLANK* for several seconds during EEPROM write.\n");
    beep_progress(60);

    DWORD count = 0;
    switch (cls) {
    case CLASS_SERIAL_AAI:
        count = program_serial_aai(inbuf, start_offset, byte_count);
        break;
    case CLASS_SERIAL_BYTE:
        count = program_serial_byte(inbuf, start_offset, byte_count);
        break;
    case CLASS_SERIAL_PAGE:
        count = program_serial_page(flash_type, inbuf, start_offset, byte_count);
        break;
    case CLASS_PARALLEL_PAGE:
        count = program_parallel_page(flash_type, nvchip_type, inbuf, start_offset, byte_count);
        if (byte_count % static_cast<int>(PAGE) != 0) {
            disable_prom(nvchip_type);
            return 0;
        }
        break;
    case CLASS_PARALLEL_BYTE:
        count = program_parallel_byte(flash_type, nvchip_type, inbuf, start_offset, byte_count);
        break;
    case CLASS_NONE:
        break;
    }
    if (disable_prom(nvchip_type) != NVBOOL_True)
        return 1;
    return count;
}

TX_NVBOOL chip_erase(TX_EEPROM_ID flash_type, int nvchip_type, TX_NVBOOL forced)
{
    ProgramClass cls = program_class(flash_type);
    if (cls == CLASS_NONE)
        return NVBOOL_False;
    // Page-write parts rewrite whole pages; value 10 still takes the erase.
    if (forced != NVBOOL_True && cls == CLASS_PARALLEL_PAGE && flash_type != EEPROM_ID_WINBOND_W29C011A_W29EE011) {
        KESTROM_PRINTF("Software EEPROM erase unnecessary.\n");
        return NVBOOL_True;
    }
    if (chip_flag == 1)
        return NVBOOL_True;  // serial parts are erased as they are programmed

    KESTROM_PRINTF("\nThe screen will go *BLANK* for about 10 seconds during software EEPROM erase\n");
    beep_progress(60);
    // With fast waits the part is opened first, so that the pause can ask it.
    if (hw::fast_waits() && enable_prom(nvchip_type) != NVBOOL_True)
        return NVBOOL_False;
    blank_pause();
    if (!hw::fast_waits() && enable_prom(nvchip_type) != NVBOOL_True)
        return NVBOOL_False;
    unlock_cycles(jedec::ERASE_SETUP);
    unlock_cycles(jedec::CHIP_ERASE);
    // Ten one-second ticks cover the erase time; with fast waits each
    // ends as soon as the toggle bit says the part is done.
    for (int second = 0; second < 10; ++second) {
        for (int i = 0; i < 5; ++i) {
            user_signal(US_update);
            if (hw::fast_waits())
                hw::poll_edges(13334, part_ready);
            else
                hw::wait15microsec(13333);
        }
        KESTROM_PRINTF(".");
        std::fflush(stdout);
        beep_progress(5);
    }
    if (disable_prom(nvchip_type) != NVBOOL_True)
        return NVBOOL_False;
    KESTROM_PRINTF("\nSoftware EEPROM erase finished.\n");
    return NVBOOL_True;
}

TX_NVBOOL check_cardno(int nvchip_type, BYTE* buf)
{
    static BYTE rom[FILE_BUFFER_SIZE];
    BYTE file_no = card_number_of(buf, FILE_BUFFER_SIZE);
    if (enable_prom(nvchip_type) != NVBOOL_True)
        return NVBOOL_False;
    read_prom_64k(rom);
    BYTE board_no = card_number_of(rom, FILE_BUFFER_SIZE);
    if (disable_prom(nvchip_type) != NVBOOL_True)
        return NVBOOL_False;
    if (file_no == board_no || uncheck == 1 || board_no == 0xFF)
        return NVBOOL_True;
    std::printf("\nThe VGA BIOS file does not match with VGA card!\n");
    return NVBOOL_False;
}

TX_NVBOOL WriteFileToFlash(TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp)
{
    if (bytes_read_from_file == 0 && get_romfile_to_buffer(flash_type, file_buffer, fp) != NVBOOL_True)
        return NVBOOL_False;
    if (check_cardno(nvchip_type, file_buffer) != NVBOOL_True)
        return NVBOOL_False;
    DWORD count = KesTrom_ProgramBuffer(flash_type, nvchip_type, file_buffer, 0, bytes_read_from_file);
    if (count != static_cast<DWORD>(bytes_read_from_file)) {
        std::printf("Error: Programming cycle had an error ... Aborting.\n");
        return NVBOOL_False;
    }
    return NVBOOL_True;
}
