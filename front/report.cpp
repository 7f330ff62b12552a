// The error banner and result file a calling batch script relies on.
#include "front/report.h"

#include <cstdio>
#include <cstring>

#include "hw/hw.h"
#include "image/files.h"

namespace {

// The one-line result file for a calling batch script. A file that cannot
// be created is skipped: the exit status still carries the result. So is
// a pipe of that name that nobody reads (its open would wait for ever).
void write_result_file(const char* text)
{
    image::NewFile f;
    if (!image::new_file_open("errorid.tmp", image::Special::in_place, &f))
        return;
    std::fprintf(f.fp, "%s\n", text);
    image::new_file_commit(&f);
}

// "ERROR" blinking bright red, then the blank and the error ID steady
// bright red, each character at the cursor with the cursor moved on.
void draw_banner(const char* errorid)
{
    char error[12] = "ERROR      ";
    std::memcpy(error + 6, errorid, 5);
    for (int i = 0; i < 11; ++i) {
        hw::int10_write_char(0, static_cast<uint8_t>(error[i]), i < 5 ? 0x8C : 0x0C, 1);
        uint8_t row = 0, col = 0;
        hw::int10_get_cursor(0, &row, &col);
        hw::int10_set_cursor(0, row, static_cast<uint8_t>(col + 1));
    }
}

// Waits for the key "1". A keyboard that can never deliver a key (input
// closed) ends the wait rather than hanging the batch script.
void wait_for_key_1()
{
    for (;;) {
        if (!hw::kbhit())
            continue;
        int key = hw::getch();
        if (key == hw::KEY_NONE || key == '1')
            return;
    }
}

} // namespace

int report_result(int result, const char* errorid, int ps, int nw)
{
    if (result != 0 && errorid) {
        if (ps)
            write_result_file(errorid);
        std::printf("\n   ");
        std::fflush(stdout);
        draw_banner(errorid);
        if (!nw) {
            std::printf(" : press '1' to continue\n");
            std::fflush(stdout);
            wait_for_key_1();
        }
    }
    if (result == 0 && ps)
        write_result_file("PASS");
    return result;
}
