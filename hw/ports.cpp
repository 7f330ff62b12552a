// Port I/O, the speaker, and the BIOS video and keyboard services.
#include <cstdio>

#include "hw/hw.h"

namespace hw {

uint8_t inp(uint16_t port) { return static_cast<uint8_t>(platform().port_in(port, 1)); }
uint16_t inpw(uint16_t port) { return static_cast<uint16_t>(platform().port_in(port, 2)); }
uint32_t inportl(uint16_t port) { return platform().port_in(port, 4); }
void outp(uint16_t port, uint8_t value) { platform().port_out(port, value, 1); }
void outportl(uint16_t port, uint32_t value) { platform().port_out(port, value, 4); }

void sound(uint32_t frequency) { platform().sound(frequency); }

void int10_write_char(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count)
{
    std::fflush(stdout);  // the screen and standard output share the console
    platform().video_write_char(page, ch, attr, count);
}
void int10_get_cursor(uint8_t page, uint8_t* row, uint8_t* col) { platform().video_get_cursor(page, row, col); }
void int10_set_cursor(uint8_t page, uint8_t row, uint8_t col) { platform().video_set_cursor(page, row, col); }

int getch()
{
    std::fflush(stdout);  // a prompt is always visible before the wait
    return platform().getch();
}

int getche()
{
    int c = getch();
    if (c != KEY_NONE) {
        std::putchar(c);
        std::fflush(stdout);
    }
    return c;
}

bool kbhit() { return platform().kbhit(); }

} // namespace hw
