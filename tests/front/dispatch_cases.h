// The entry's cases that need no working ATI command, shared by the
// in-process tests on a fake PC and the end-to-end tests on quorvel-sim.
#pragma once

#include <string>
#include <vector>

#include "tests/front/fake_pc.h"

// Pairs a machine, a configuration file, arguments and keyboard input with the exact output and
// exit status the entry must give. The expected text is assembled from the macros below in the
// order the program prints it, so a changed message is edited in one place. dispatch_cases()
// supplies the runs, and fake_devices() turns a Card into devices for the fake PC. The simulator
// tests map the same Card values to machine descriptions of their own, so a new value needs an
// entry in both.
enum class Card { ati, nvidia, st, sis, other, none };

// The texts are macros because adjacent string literals join at compile time, as in ATI HELP; a
// const char* could not be joined this way.
#define TITLE "\nHalvorn Flash Utility V1.4\n"
// Already contains TITLE, so a case starts with one or the other.
#define ATI TITLE "\nThis is ATi VGA card\n"
#define HELP                                                                             \
    "\nExample of use: QRV14 -p BIOS.ROM\n"                                              \
    " -p <filename>  Flash the ROM using <filename>, then do compare and checksum.\n"    \
    " -s <filename>  Read ROM and save to <filename>.\n"                                 \
    " -v            Display VGA card model name and BIOS version.\n"                     \
    " -c            Display ROM check sum.\n"
// The trailing spaces pad the second column to eight characters and count, since the output is
// compared exactly.
#define ERROR_IDS                                  \
    "Description                      Error ID\n"  \
    "-------------------------------  --------\n"  \
    "Flash programming                0FL01   \n"  \
    "Flash lock check                 0FL02   \n"  \
    "Flash checksum                   0FL03   \n"
// Has no line end: the key typed is echoed on the same line and the newline follows it. With
// closed input only the newline appears.
#define PROMPT "WARNING !!! Are you sure to force flashing?(y/n) "

constexpr const char* CFG_OK = "asic 4e44 ffff R300 ffff 0 0\nrom d4bf SST39VF512 10000 0\n";
// Repeats the text of CFG_OK behind "0: ", so the two must be changed together. The prefix appears
// once, not on the rom line.
#define HEAD_ECHO "0: asic 4e44 ffff R300 ffff 0 0\nrom d4bf SST39VF512 10000 0\n"

struct DispatchCase {
    // Also becomes the test's name in both suites, so it must be unique and a valid name for
    // googletest.
    const char* name;
    Card card;
    // An empty string is not the same as null: without arguments, an empty file leads to the help
    // text and a missing one to the open error.
    const char* cfg;  // kilnmark.cfg, or null: no such file
    // Without the program name, which the in-process runner inserts in front.
    std::vector<std::string> args;
    std::string keys;  // standard input, then end of input
    std::string out;
    int status;
};

inline std::vector<DispatchCase> dispatch_cases()
{
    // The cases also fix the order of the checks: a missing file is reported before absent
    // arguments, and absent arguments before a missing ASIC. Help ends with status 1 for an
    // unknown word of one or two characters such as -x, but with 0 for an unknown longer one such
    // as -pi or -PM.
    return {
        // Cards the program does not flash: a message and status 0.
        {"St", Card::st, CFG_OK, {"-p", "x.rom"}, "", TITLE "\nThis is ST VGA card\n\n", 0},
        {"Sis", Card::sis, CFG_OK, {"-p", "x.rom"}, "", TITLE "\nThis is SiS VGA card\n\n", 0},
        {"OtherVendor", Card::other, CFG_OK, {"-nl"}, "", TITLE "\nThis VGA card is UNKNOWN\n\n", 0},
        {"NoneQualifying", Card::none, nullptr, {}, "", TITLE "\nThis VGA card is UNKNOWN\n\n", 0},
        // Preparation.
        {"NoArgsNoConfig", Card::ati, nullptr, {}, "", ATI "Error opening kilnmark.cfg\n", 1},
        {"NoConfig", Card::ati, nullptr, {"-nl"}, "", ATI "Error opening kilnmark.cfg\n", 1},
        {"NoArgs", Card::ati, CFG_OK, {}, "", ATI HELP, 0},
        {"NoArgsEmptyConfig", Card::ati, "", {}, "", ATI HELP, 0},
        {"ErrorIds", Card::ati, CFG_OK, {"-nl"}, "", ATI ERROR_IDS, 1},
        {"ErrorIdsBehindCommand", Card::ati, CFG_OK, {"-p", "x.rom", "-nl"}, "", ATI ERROR_IDS, 1},
        {"ErrorIdsBeforeReading", Card::ati, CFG_OK, {"-d", "-ps", "-nl", "-v"}, "", ATI ERROR_IDS, 1},
        {"NoAsic", Card::ati, "rom d4bf SST39VF512 10000 0\n", {"-v"}, "", ATI "No ASIC is defined in kilnmark.cfg\n", 1},
        {"NoRom", Card::ati, "asic 4e44 ffff R300 ffff 0 0\n", {"-v"}, "", ATI "No ROM is defined in kilnmark.cfg\n", 1},
        {"EmptyConfig", Card::ati, "; nothing\n", {"-v"}, "", ATI "No ASIC is defined in kilnmark.cfg\n", 1},
        {"EchoWithDebug", Card::ati, CFG_OK, {"-x", "-d"}, "", ATI HEAD_ECHO HELP, 1},
        // Command selection.
        {"UnknownLetter", Card::ati, CFG_OK, {"-x"}, "", ATI HELP, 1},
        {"LetterL", Card::ati, CFG_OK, {"-l"}, "", ATI HELP, 1},
        {"NoDash", Card::ati, CFG_OK, {"p", "x.rom"}, "", ATI HELP, 1},
        {"LoneDash", Card::ati, CFG_OK, {"-"}, "", ATI HELP, 1},
        {"LoneSlash", Card::ati, CFG_OK, {"/"}, "", ATI HELP, 1},
        {"OnlyCommonOptions", Card::ati, CFG_OK, {"-ps", "-nw", "-f"}, "", ATI HELP, 1},
        {"ThreeLettersNotPm", Card::ati, CFG_OK, {"-pi"}, "", ATI HELP, 0},
        {"PmUpperCase", Card::ati, CFG_OK, {"-PM", "0", "x.rom"}, "", ATI HELP, 0},
        {"PmLonger", Card::ati, CFG_OK, {"-pmx", "0", "x.rom"}, "", ATI HELP, 0},
        {"LongWord", Card::ati, CFG_OK, {"--program"}, "", ATI HELP, 0},
        {"CommonOptionsNotFolded", Card::ati, CFG_OK, {"-D"}, "", ATI HELP, 1},
        // The forced-flash prompt: only y or Y goes on.
        {"ForceDeclined", Card::ati, CFG_OK, {"-u", "x.rom"}, "n", ATI PROMPT "n\n", 0},
        {"ForceDeclinedOtherKey", Card::ati, CFG_OK, {"/U", "x.rom", "-ps"}, "q", ATI PROMPT "q\n", 0},
        {"ForceInputClosed", Card::ati, CFG_OK, {"-u", "x.rom"}, "", ATI PROMPT "\n", 0},
    };
}

// The same machines for the fake PC.
inline std::vector<FakeDevice> fake_devices(Card card)
{
    const std::vector<std::pair<uint8_t, uint8_t>> agp = {{0x58, CAP_AGP}};
    // The empty list leaves the capability bit in the status register clear. On bus 0 it is met
    // before the card on bus 1.
    const FakeDevice onboard = {0, 2, 0x8086, 0x2562, 3, {}};  // never qualifies
    switch (card) {
    case Card::ati: return {onboard, {1, 0, 0x1002, 0x4E44, 3, agp}};
    case Card::nvidia: return {{1, 0, 0x10DE, 0x0141, 3, agp}};
    case Card::st: return {{1, 0, 0x104A, 0x0010, 3, agp}};
    case Card::sis: return {{1, 0, 0x1039, 0x6325, 3, agp}};
    // This card qualifies but its vendor is not recognised, while Card::none has nothing that
    // qualifies; both end in the UNKNOWN message.
    case Card::other: return {{1, 0, 0x5333, 0x8A22, 3, agp}};
    case Card::none: return {onboard};
    }
    // Reached only for a value outside the enumerators; without it such a call would run off the
    // end of a function that must return a value.
    return {};
}
