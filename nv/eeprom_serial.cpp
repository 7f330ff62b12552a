// Bit-level access to a serial EEPROM through the serial control register:
// while bypass is set the EEPROM pins follow bits 1-3 and bit 4 reports
// the part's data output.
#include "nv/eeprom.h"

#include <cstdio>

#include "facts/spi_flash.h"

namespace {

constexpr int MAX_POLLS = 1000;

// Port 0xEB: one write is a bus cycle of about a microsecond.
void delay_port() { hw::outp(0xEB, 0); }

// Every change is a read-modify-write followed by a read-back, so the
// write has reached the chip before the next step.
void update(NvRun& run, DWORD set, DWORD clear)
{
    run.dwValue = ReadControl(run);
    run.dwValue = (run.dwValue | set) & ~clear;
    WriteControl(run, run.dwValue);
    ReadControl(run);
}

} // namespace

DWORD ReadControl(NvRun& run)
{
    run.m_dwControl = run.nv_base.rd(NV_SERIAL_CONTROL);
    return run.m_dwControl;
}

void WriteControl(NvRun& run, DWORD value) { run.nv_base.wd(NV_SERIAL_CONTROL, value); }

void BypassEnable(NvRun& run) { update(run, NV_SC_BYPASS | NV_SC_CS_HIGH, NV_SC_CLOCK); }

void BypassDisable(NvRun& run) { update(run, 0, NV_SC_BYPASS); }

void AssertChipSelect(NvRun& run)
{
    update(run, 0, NV_SC_CS_HIGH);
    delay_port();
}

void DeassertChipSelect(NvRun& run)
{
    delay_port();
    update(run, NV_SC_CS_HIGH, 0);
    delay_port();
}

void ClockBit(NvRun& run)
{
    update(run, NV_SC_CLOCK, 0);  // rising edge: the part samples data out
    run.nv_base.rd(NV_REG_200);
    run.dwValue &= ~NV_SC_CLOCK;  // falling edge: the part shifts its next bit out
    WriteControl(run, run.dwValue);
    ReadControl(run);
    run.nv_base.rd(NV_REG_200);
}

void SendSerialData(NvRun& run, BYTE byData)
{
    for (run.nBit = 0; run.nBit < 8; ++run.nBit) {
        run.dwSerialData = (byData >> (7 - run.nBit)) & 1;
        if (run.dwSerialData)
            update(run, NV_SC_DATA_OUT, 0);
        else
            update(run, 0, NV_SC_DATA_OUT);
        ClockBit(run);
    }
}

BYTE ReceiveSerialData(NvRun& run)
{
    BYTE result = 0;
    for (run.nBit = 0; run.nBit < 8; ++run.nBit) {
        // Sampled while the clock is low, before the rising edge.
        run.dwSerialData = (ReadControl(run) & NV_SC_DATA_IN) ? 1 : 0;
        result = static_cast<BYTE>(result | (run.dwSerialData << (7 - run.nBit)));
        ClockBit(run);
    }
    return result;
}

namespace {

// One read of the status register: ready when its busy bit is clear.
bool status_ready(NvRun& run)
{
    AssertChipSelect(run);
    SendSerialData(run, spi::RDSR);
    run.byStatusRegister = ReceiveSerialData(run);
    DeassertChipSelect(run);
    return !(run.byStatusRegister & spi::SR_WIP);
}

// The fast form of a ready wait: status reads back to back for the span
// of the pauses the fixed form makes (`edges`), and at least as many
// reads as it makes, so a part that stays busy is given as long.
template <class Read>
bool poll_status(uint64_t edges, Read read)
{
    int polls = 0;
    if (hw::poll_edges(edges, [&] { ++polls; return read(); }))
        return true;
    while (polls < MAX_POLLS) {
        ++polls;
        if (read())
            return true;
    }
    return false;
}

// A fixed pause of wait15microsec(us / 15) as refresh edges.
uint64_t pause_edges(int us) { return uint64_t(us / 15) + 1; }

} // namespace

void WaitForReady(NvRun& run, int nInitialDelay, int nPollDelay)
{
    // The auto-increment wait (20 bus cycles, then reads 2 apart) is
    // already shorter than one status read: it stays as it is.
    if (hw::fast_waits() && nInitialDelay > 20) {
        if (!poll_status(pause_edges(nInitialDelay) + uint64_t(MAX_POLLS - 1) * pause_edges(nPollDelay),
                         [&run] { return status_ready(run); }))
            std::printf("Exceeded maximum wait time to program a single page");
        return;
    }
    if (nInitialDelay == 20)
        for (int i = 0; i < 20; ++i)
            delay_port();
    else
        hw::wait15microsec(static_cast<uint32_t>(nInitialDelay / 15));

    for (int poll = 0; poll < MAX_POLLS; ++poll) {
        if (poll > 0) {
            if (nPollDelay == 2) {
                delay_port();
                delay_port();
            } else {
                hw::wait15microsec(static_cast<uint32_t>(nPollDelay / 15));
            }
        }
        if (status_ready(run))
            return;
    }
    std::printf("Exceeded maximum wait time to program a single page");
}

void WaitForReady1(NvRun& run)
{
    const bool fast = hw::fast_waits();
    if (!fast)
        hw::wait15microsec(1);
    AssertChipSelect(run);
    SendSerialData(run, spi::SST45_STATUS);
    const auto answer_ready = [&run] {
        run.byStatusRegister = ReceiveSerialData(run);
        return (run.byStatusRegister & spi::SST45_READY) != 0;
    };
    bool ready = false;
    if (fast) {
        ready = poll_status(2 + uint64_t(MAX_POLLS) * 2, answer_ready);
    } else {
        for (int i = 0; i < MAX_POLLS && !ready; ++i) {
            hw::wait15microsec(1);
            ready = answer_ready();
        }
    }
    DeassertChipSelect(run);
    if (!ready)
        std::printf("Exceeded maximum wait time to program a single page");
}

bool ByteSerialReady(NvRun& run)
{
    AssertChipSelect(run);
    SendSerialData(run, spi::SST45_STATUS);
    run.byStatusRegister = ReceiveSerialData(run);
    DeassertChipSelect(run);
    return (run.byStatusRegister & spi::SST45_READY) != 0;
}
