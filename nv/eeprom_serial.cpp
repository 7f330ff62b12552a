// Bit-level access to a serial EEPROM through the serial control register:
// while bypass is set the EEPROM pins follow bits 1-3 and bit 4 reports
// the part's data output.
#include "nv/eeprom.h"

#include <cstdio>

#include "facts/spi_flash.h"

DWORD m_dwControl = 0;
DWORD dwValue = 0;
int nBit = 0;
DWORD dwSerialData = 0;
BYTE byStatusRegister = 0;

namespace {

constexpr DWORD SC_BYPASS = 0x01;
constexpr DWORD SC_CS_HIGH = 0x02;  // chip select is active low
constexpr DWORD SC_CLOCK = 0x04;
constexpr DWORD SC_DATA_OUT = 0x08;
constexpr DWORD SC_DATA_IN = 0x10;
constexpr int MAX_POLLS = 1000;

// The serial byte part's ready poll: its answers have bit 0 set when ready.
constexpr BYTE BYTE_PART_READY_POLL = 0x9F;

// Port 0xEB: one write is a bus cycle of about a microsecond.
void delay_port() { hw::outp(0xEB, 0); }

// Every change is a read-modify-write followed by a read-back, so the
// write has reached the chip before the next step.
void update(DWORD set, DWORD clear)
{
    dwValue = ReadControl();
    dwValue = (dwValue | set) & ~clear;
    WriteControl(dwValue);
    ReadControl();
}

} // namespace

DWORD ReadControl()
{
    m_dwControl = nv_base.rd(NV_SERIAL_CONTROL);
    return m_dwControl;
}

void WriteControl(DWORD value) { nv_base.wd(NV_SERIAL_CONTROL, value); }

void BypassEnable() { update(SC_BYPASS | SC_CS_HIGH, SC_CLOCK); }

void BypassDisable() { update(0, SC_BYPASS); }

void AssertChipSelect()
{
    update(0, SC_CS_HIGH);
    delay_port();
}

void DeassertChipSelect()
{
    delay_port();
    update(SC_CS_HIGH, 0);
    delay_port();
}

void ClockBit()
{
    update(SC_CLOCK, 0);  // rising edge: the part samples data out
    nv_base.rd(NV_REG_200);
    dwValue &= ~SC_CLOCK;  // falling edge: the part shifts its next bit out
    WriteControl(dwValue);
    ReadControl();
    nv_base.rd(NV_REG_200);
}

void SendSerialData(BYTE byData)
{
    for (nBit = 0; nBit < 8; ++nBit) {
        dwSerialData = (byData >> (7 - nBit)) & 1;
        if (dwSerialData)
            update(SC_DATA_OUT, 0);
        else
            update(0, SC_DATA_OUT);
        ClockBit();
    }
}

BYTE ReceiveSerialData()
{
    BYTE result = 0;
    for (nBit = 0; nBit < 8; ++nBit) {
        // Sampled while the clock is low, before the rising edge.
        dwSerialData = (ReadControl() & SC_DATA_IN) ? 1 : 0;
        result = static_cast<BYTE>(result | (dwSerialData << (7 - nBit)));
        ClockBit();
    }
    return result;
}

void WaitForReady(int nInitialDelay, int nPollDelay)
{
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
        AssertChipSelect();
        SendSerialData(spi::RDSR);
        byStatusRegister = ReceiveSerialData();
        DeassertChipSelect();
        if (!(byStatusRegister & spi::SR_WIP))
            return;
    }
    std::printf("Exceeded maximum wait time to program a single page");
}

void WaitForReady1()
{
    hw::wait15microsec(1);
    AssertChipSelect();
    SendSerialData(BYTE_PART_READY_POLL);
    bool ready = false;
    for (int i = 0; i < MAX_POLLS && !ready; ++i) {
        hw::wait15microsec(1);
        byStatusRegister = ReceiveSerialData();
        ready = (byStatusRegister & 0x01) != 0;
    }
    DeassertChipSelect();
    if (!ready)
        std::printf("Exceeded maximum wait time to program a single page");
}
