// The BIOS video and keyboard services on a terminal, for both platforms.
//
// Video 09h writes count copies of a character at the cursor without
// moving it: on a terminal with the attribute's colours (ANSI), otherwise
// as plain text. The cursor the BIOS reports (03h) and sets (02h) is kept
// here. With Echo::follow_cursor the terminal's cursor is put back after
// 09h and follows 02h with relative moves (the program only ever moves it
// from where it was); with Echo::run_on the characters are echoed as they
// come and the terminal's cursor is left alone (the simulator, which keeps
// the screen itself, has always shown its output so).
//
// Keys come from the input in raw mode when it is a terminal, unless the
// run is a background job: that one leaves the terminal to the shell.
// restore() puts the terminal back and runs on every way out. At end of
// input getch returns hw::KEY_NONE and kbhit is true, so no wait for a key
// can hang.
#pragma once

#include <termios.h>

#include <cstdint>
#include <cstdio>

namespace common {

class Console {
public:
    enum class Echo { follow_cursor, run_on };

    Console(int in_fd, FILE* out, Echo echo = Echo::follow_cursor);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void write_char(uint8_t ch, uint8_t attr, uint16_t count);
    void get_cursor(uint8_t* row, uint8_t* col) const;
    void set_cursor(uint8_t row, uint8_t col);
    // One key (0-255), or hw::KEY_NONE at end of input. stop_fd (or -1)
    // is polled beside the input; when it becomes readable, stop_check
    // runs (it does not return when it takes a stop).
    int getch(int stop_fd, void (*stop_check)());
    // Never blocks. A key it finds is kept for the next getch; reading it
    // takes stop_fd and stop_check as getch does.
    bool kbhit(int stop_fd = -1, void (*stop_check)() = nullptr);

    // Safe to call more than once, from the exit path and from a signal's
    // handler (one tcsetattr).
    void restore() noexcept;

private:
    int read_key(int stop_fd, void (*stop_check)());

    int in_fd_;
    FILE* out_;
    bool out_tty_ = false;
    bool follow_ = true;
    bool raw_ = false;
    bool eof_ = false;
    int pushback_ = -2;  // -2: none
    termios saved_{};
    uint8_t row_ = 0, col_ = 0;
};

} // namespace common
