// Keeps the program's standard output for a while instead of showing it:
// a command the front door runs on its own behalf (a save for a backup, a
// listing for a description) must not change what the user's command
// prints. The text is kept in memory, so its last line can say why the
// command failed.
#pragma once

#include <string>

namespace qv {

class Quiet {
public:
    Quiet();   // from here, standard output goes to memory
    ~Quiet();  // and back to where it went before
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

    // Everything printed since the start.
    std::string text();

private:
    int saved_ = -1;  // the real standard output
    int sink_ = -1;   // the memory file
};

// The last line with text in it, without its line end ("" when none).
std::string last_line(const std::string& text);

} // namespace qv
