// The speaker, and the BIOS video and keyboard services.
#include <cstdio>

#include "hw/hw.h"

namespace hw {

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
