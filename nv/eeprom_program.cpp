// Programming and erase of the EEPROM, by programming class, and the
// check that a BIOS file belongs to this board.
#include <cstring>
#include <initializer_list>

#include <vector>

#include "facts/jedec_flash.h"
#include "facts/spi_flash.h"
#include "nv/eeprom.h"

namespace {

// Bytes in one page write, for the serial page parts and the parallel page parts alike.
constexpr DWORD PAGE = 128;

// The toggle bit of a parallel part: two reads in a row differ while it works.
bool part_ready(const NvRun& run) { return prom_rb(run, 0) == prom_rb(run, 0); }

// The three-second pause before a parallel part is erased or written
// (the screen goes blank meanwhile). With fast waits it ends once the
// part, already reachable, says it is ready.
void blank_pause(const NvRun& run)
{
    if (hw::fast_waits()) {
        hw::poll_edges(3 * 66667, [&run] { return part_ready(run); });
        return;
    }
    for (int i = 0; i < 3; ++i)
        hw::wait15microsec(66666);
}

void progress_step()
{
    KESTROM_PRINTF(".");
    // A dot has no newline, so without the flush it could sit in the output buffer until much
    // later.
    std::fflush(stdout);
    user_signal(US_update);
}

// One step per 2048 bytes, the first after 2048.
void progress_rule1(NvRun& run)
{
    ++run.user_update_frequency;
    if (run.user_update_frequency % 2048 == 0)
        progress_step();
}

// One step per `period` units, the first at once.
void progress_every(NvRun& run, int period)
{
    run.user_update_frequency %= period;
    if (run.user_update_frequency == 0)
        progress_step();
    ++run.user_update_frequency;
}

// The serial byte part's chip erase: the setup byte, three address bytes,
// the confirm byte and one more.
constexpr BYTE BYTE_PART_CHIP_ERASE[] = {spi::CHIP_ERASE_60, 0x00, 0x00, 0x00, spi::SST45_ERASE_CONFIRM, 0x00};

void serial_write_enable(NvRun& run)
{
    AssertChipSelect(run);
    SendSerialData(run, spi::WREN);
    DeassertChipSelect(run);
}

void send_address(NvRun& run, DWORD offset)
{
    DWORD a = NV_PROM_WINDOW + offset;
    SendSerialData(run, static_cast<BYTE>(a >> 16));
    SendSerialData(run, static_cast<BYTE>(a >> 8));
    SendSerialData(run, static_cast<BYTE>(a));
}

DWORD program_serial_aai(NvRun& run, BYTE* inbuf, DWORD start_offset, int byte_count)
{
    // Status register to 0 (no block protection).
    BypassEnable(run);
    serial_write_enable(run);
    AssertChipSelect(run);
    SendSerialData(run, spi::EWSR);
    DeassertChipSelect(run);
    AssertChipSelect(run);
    SendSerialData(run, spi::WRSR);
    SendSerialData(run, 0x00);
    DeassertChipSelect(run);
    WaitForReady(run, 5000, 2000);
    BypassDisable(run);

    BypassEnable(run);
    serial_write_enable(run);
    AssertChipSelect(run);
    SendSerialData(run, spi::CHIP_ERASE_60);
    DeassertChipSelect(run);
    WaitForReady(run, 50000, 30000);
    BypassDisable(run);

    DWORD count = 0;
    BypassEnable(run);
    serial_write_enable(run);
    if (byte_count > 0) {
        AssertChipSelect(run);
        SendSerialData(run, spi::AAI);
        send_address(run, start_offset);
        SendSerialData(run, inbuf[0]);
        DeassertChipSelect(run);
        WaitForReady(run, 20, 2);
        count = 1;
        for (int k = 1; k < byte_count; ++k) {
            AssertChipSelect(run);
            SendSerialData(run, spi::AAI);
            SendSerialData(run, inbuf[k]);
            DeassertChipSelect(run);
            WaitForReady(run, 20, 2);
            progress_rule1(run);
            ++count;
        }
    }
    AssertChipSelect(run);
    SendSerialData(run, spi::WRDI);  // write disable ends the auto-increment mode
    DeassertChipSelect(run);
    BypassDisable(run);
    return count;
}

DWORD program_serial_byte(NvRun& run, BYTE* inbuf, DWORD start_offset, int byte_count)
{
    BypassEnable(run);
    serial_write_enable(run);
    AssertChipSelect(run);
    for (BYTE b : BYTE_PART_CHIP_ERASE)
        SendSerialData(run, b);
    DeassertChipSelect(run);
    WaitForReady1(run);
    if (hw::fast_waits())
        hw::poll_edges(6667, [&run] { return ByteSerialReady(run); });
    else
        hw::wait15microsec(6666);
    BypassDisable(run);

    DWORD count = 0;
    BypassEnable(run);
    for (int k = 0; k < byte_count; ++k) {
        AssertChipSelect(run);
        SendSerialData(run, spi::SST45_PROGRAM);
        send_address(run, start_offset + static_cast<DWORD>(k));
        SendSerialData(run, inbuf[k]);
        SendSerialData(run, 0x00);
        DeassertChipSelect(run);
        WaitForReady1(run);
        progress_rule1(run);
        ++count;
    }
    BypassDisable(run);
    return count;
}

DWORD program_serial_page(NvRun& run, TX_EEPROM_ID flash_type, BYTE* inbuf, DWORD start_offset, int byte_count)
{
    const bool atmel = flash_type == EEPROM_ID_ATMEL_AT25F512 || flash_type == EEPROM_ID_ATMEL_AT25F1024;
    BYTE erase = atmel ? spi::CHIP_ERASE_62 : spi::BULK_ERASE;
    BypassEnable(run);
    serial_write_enable(run);
    AssertChipSelect(run);
    SendSerialData(run, erase);
    DeassertChipSelect(run);
    WaitForReady(run, 50000, 30000);
    BypassDisable(run);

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

        run.bSuccess = 0;
        for (run.nAttempts = 0; run.nAttempts < 3 && !run.bSuccess; ++run.nAttempts) {
            BypassEnable(run);
            serial_write_enable(run);
            AssertChipSelect(run);
            SendSerialData(run, spi::PP);
            send_address(run, adr);
            for (DWORD i = 0; i < PAGE; ++i)
                SendSerialData(run, page[i]);
            progress_every(run, 16);
            DeassertChipSelect(run);
            WaitForReady(run, 5000, 2000);
            BypassDisable(run);

            run.bSuccess = 1;
            for (DWORD i = 0; i < PAGE; ++i) {
                if (prom_rb(run, adr + i) != page[i]) {
                    run.bSuccess = 0;
                    if (run.nAttempts == 2)
                        std::printf("Mismatch in byte page-mode programming");
                }
            }
        }
        count += PAGE;
    }
    return count;
}

DWORD program_parallel_page(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset,
                            int byte_count)
{
    KESTROM_PRINTF("\nThe screen will go *BLANK* for several seconds during EEPROM write.\n");
    beep_progress(60);
    blank_pause(run);
    if (byte_count % static_cast<int>(PAGE) != 0) {
        std::printf("ERROR! Call to program a buffer NOT on 128 byte boundary ... Aborting.\n");
        return 0;
    }
    DWORD count = 0;
    for (int k = 0; k < byte_count / static_cast<int>(PAGE); ++k) {
        DWORD off = static_cast<DWORD>(k) * PAGE;
        if (Kestrom_Program128ByteSector(run, flash_type, nvchip_type, inbuf + off, start_offset + off) !=
            NVBOOL_True) {
            std::printf("ERROR! 128 byte Sector programming failed ... Aborting.\n");
            break;
        }
        count += PAGE;
        progress_every(run, 16);
    }
    return count;
}

DWORD program_parallel_byte(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset,
                            int byte_count)
{
    DWORD count = 0;
    for (int k = 0; k < byte_count; ++k) {
        if (Kestrom_ProgramByte(run, flash_type, nvchip_type, start_offset + static_cast<DWORD>(k), inbuf[k]) !=
            NVBOOL_True) {
            std::printf("ERROR! Byte programming failed ... Aborting.\n");
            break;
        }
        ++count;
        progress_every(run, 2048);
    }
    return count;
}

} // namespace

TX_NVBOOL Kestrom_ProgramByte(const NvRun& run, TX_EEPROM_ID flash_type, int, DWORD adr, BYTE data_byte)
{
    if (flash_type == EEPROM_ID_unknown)
        return NVBOOL_False;
    unlock_cycles(run, jedec::BYTE_PROGRAM);
    prom_wb(run, adr, data_byte);
    BYTE got;
    if (hw::fast_waits()) {  // data polling over the span of the waits below
        unsigned reads = 0;
        const auto landed = [&] {
            ++reads;
            return (got = prom_rb(run, adr)) == data_byte;
        };
        // A part still busy reports its toggling status; the fixed form
        // reads 1001 times, so an odd count shows the same status byte.
        if (!hw::poll_edges(4 + 1000 * 2, landed) && reads % 2 == 0)
            landed();
    } else {
        hw::wait15microsec(3);
        got = prom_rb(run, adr);
        for (int i = 0; i < 1000 && got != data_byte; ++i) {
            hw::wait15microsec(1);
            got = prom_rb(run, adr);
        }
    }
    if (got != data_byte) {
        std::printf("failure at 0x%04x, expected 0x%02x, got 0x%02x\n", adr, data_byte, got);
        return NVBOOL_False;
    }
    return NVBOOL_True;
}

TX_NVBOOL Kestrom_Program128ByteSector(const NvRun& run, TX_EEPROM_ID flash_type, int, BYTE* inbuf, DWORD adr)
{
    if (flash_type == EEPROM_ID_unknown)
        return NVBOOL_False;
    unlock_cycles(run, jedec::BYTE_PROGRAM);
    for (DWORD i = 0; i < PAGE; ++i)
        prom_wb(run, adr + i, inbuf[i]);
    BYTE last;
    if (hw::fast_waits()) {
        hw::poll_edges(1000 * 14, [&] { return (last = prom_rb(run, adr + PAGE - 1)) == inbuf[PAGE - 1]; });
    } else {
        last = prom_rb(run, adr + PAGE - 1);
        for (int i = 0; i < 1000 && last != inbuf[PAGE - 1]; ++i) {
            hw::wait15microsec(13);
            last = prom_rb(run, adr + PAGE - 1);
        }
    }
    if (last != inbuf[PAGE - 1]) {
        std::printf("\nError: Exceeded Max wait time to program a single page: %u msec\n", 1000u * 13u * 15u / 1000u);
        return NVBOOL_False;
    }
    for (DWORD i = 0; i < PAGE; ++i) {
        if (prom_rb(run, adr + i) != inbuf[i]) {
            std::printf("\nError: Miscompare in 128 byte page-mode programming.\n");
            return NVBOOL_False;
        }
    }
    return NVBOOL_True;
}

DWORD KesTrom_ProgramBuffer(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset,
                            int byte_count)
{
    if (flash_type == EEPROM_ID_unknown)
        return 1;
    ProgramClass cls = program_class(flash_type);
    if (cls == CLASS_NONE) {
        disable_prom(run, nvchip_type);
        return 0;
    }
    PromAccess prom(run, nvchip_type);
    if (!prom.open())
        return 1;
    KESTROM_PRINTF("\nThe screen will go *BLANK* for several seconds during EEPROM write.\n");
    beep_progress(60);

    DWORD count = 0;
    switch (cls) {
    case CLASS_SERIAL_AAI:
        count = program_serial_aai(run, inbuf, start_offset, byte_count);
        break;
    case CLASS_SERIAL_BYTE:
        count = program_serial_byte(run, inbuf, start_offset, byte_count);
        break;
    case CLASS_SERIAL_PAGE:
        count = program_serial_page(run, flash_type, inbuf, start_offset, byte_count);
        break;
    case CLASS_PARALLEL_PAGE:
        count = program_parallel_page(run, flash_type, nvchip_type, inbuf, start_offset, byte_count);
        if (byte_count % static_cast<int>(PAGE) != 0)
            return 0;
        break;
    case CLASS_PARALLEL_BYTE:
        count = program_parallel_byte(run, flash_type, nvchip_type, inbuf, start_offset, byte_count);
        break;
    case CLASS_NONE:
        break;
    }
    if (prom.close() != NVBOOL_True)
        return 1;
    return count;
}

TX_NVBOOL chip_erase(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, TX_NVBOOL forced)
{
    ProgramClass cls = program_class(flash_type);
    if (cls == CLASS_NONE)
        return NVBOOL_False;
    // Page-write parts rewrite whole pages; value 10 still takes the erase.
    if (forced != NVBOOL_True && cls == CLASS_PARALLEL_PAGE && flash_type != EEPROM_ID_WINBOND_W29C011A_W29EE011) {
        KESTROM_PRINTF("Software EEPROM erase unnecessary.\n");
        return NVBOOL_True;
    }
    if (run.chip_flag == 1)
        return NVBOOL_True;  // serial parts are erased as they are programmed

    KESTROM_PRINTF("\nThe screen will go *BLANK* for about 10 seconds during software EEPROM erase\n");
    beep_progress(60);
    // With fast waits the part is opened first, so that the pause can ask it.
    PromAccess prom(run, nvchip_type);
    if (hw::fast_waits() && !prom.open())
        return NVBOOL_False;
    blank_pause(run);
    if (!hw::fast_waits() && !prom.open())
        return NVBOOL_False;
    unlock_cycles(run, jedec::ERASE_SETUP);
    unlock_cycles(run, jedec::CHIP_ERASE);
    // Ten one-second ticks cover the erase time; with fast waits each
    // ends as soon as the toggle bit says the part is done.
    for (int second = 0; second < 10; ++second) {
        for (int i = 0; i < 5; ++i) {
            user_signal(US_update);
            if (hw::fast_waits())
                hw::poll_edges(13334, [&run] { return part_ready(run); });
            else
                hw::wait15microsec(13333);
        }
        KESTROM_PRINTF(".");
        std::fflush(stdout);
        beep_progress(5);
    }
    if (prom.close() != NVBOOL_True)
        return NVBOOL_False;
    KESTROM_PRINTF("\nSoftware EEPROM erase finished.\n");
    return NVBOOL_True;
}

TX_NVBOOL check_cardno(NvRun& run, int nvchip_type, const BYTE* buf)
{
    BYTE file_no = card_number_of(buf, FILE_BUFFER_SIZE);
    PromAccess prom(run, nvchip_type);
    if (!prom.open())
        return NVBOOL_False;
    std::vector<BYTE> rom(FILE_BUFFER_SIZE);
    read_prom_64k(run, rom.data());
    BYTE board_no = card_number_of(rom.data(), FILE_BUFFER_SIZE);
    if (prom.close() != NVBOOL_True)
        return NVBOOL_False;
    if (file_no == board_no || run.options.uncheck == 1 || board_no == 0xFF)
        return NVBOOL_True;
    std::printf("\nThe VGA BIOS file does not match with VGA card!\n");
    return NVBOOL_False;
}

TX_NVBOOL WriteFileToFlash(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp)
{
    if (run.bytes_read_from_file == 0 && get_romfile_to_buffer(run, flash_type, run.file_buffer, fp) != NVBOOL_True)
        return NVBOOL_False;
    if (check_cardno(run, nvchip_type, run.file_buffer) != NVBOOL_True)
        return NVBOOL_False;
    DWORD count = KesTrom_ProgramBuffer(run, flash_type, nvchip_type, run.file_buffer, 0, run.bytes_read_from_file);
    if (count != static_cast<DWORD>(run.bytes_read_from_file)) {
        std::printf("Error: Programming cycle had an error ... Aborting.\n");
        return NVBOOL_False;
    }
    return NVBOOL_True;
}
