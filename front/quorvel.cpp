// The program's entry: title, card detection, the NVIDIA hand-over, and on
// ATI boards the configuration, the common options and one command, whose
// result goes to the report a calling batch script relies on.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "front/quorvel.h"

#include "ati/aticmd.h"
#include "ati/run.h"
#include "front/report.h"
#include "hw/card_scan.h"
#include "hw/hw.h"
#include "hw/run_options.h"
#include "image/files.h"
#include "nv/kestrom.h"

namespace {

constexpr const char* revision = "V1.4";

void printhelp()
{
    std::printf("\nExample of use: QRV14 -p BIOS.ROM\n");
    std::printf(" -p <filename>  Flash the ROM using <filename>, then do compare and checksum.\n");
    std::printf(" -s <filename>  Read ROM and save to <filename>.\n");
    std::printf(" -v            Display VGA card model name and BIOS version.\n");
    std::printf(" -c            Display ROM check sum.\n");
}

void print_error_ids()
{
    std::printf("Description                      Error ID\n");
    std::printf("-------------------------------  --------\n");
    std::printf("Flash programming                0FL01   \n");
    std::printf("Flash lock check                 0FL02   \n");
    std::printf("Flash checksum                   0FL03   \n");
}

// Everything one run owns on the ATI road, released on every way out:
// the configuration file until it is read, the argument copy and the
// road's run.
struct AtiStart {
    FILE* cfg = nullptr;
    char** args = nullptr;
    std::unique_ptr<AtiRun> ati;

    ~AtiStart()
    {
        if (cfg)
            std::fclose(cfg);
        std::free(args);
    }
};

// Spare null slots behind the copied arguments: a command may look at
// arguments 2, 3 and 4 whatever remains, and absent ones read as null.
constexpr int ARG_SPARE = 5;

// A step's result that lets the run go on.
constexpr int GO_ON = -1;

// The card kind the video BIOS shows, announced.
int announce_card(CardScan* scan)
{
    const int iType = CheckVGABIOS(scan);
    switch (iType) {
    case 0: std::printf("\nThis is ATi VGA card\n"); break;
    case 1: std::printf("\nThis is NVIDIA VGA card\n"); break;
    case 2: std::printf("\nThis is ST VGA card\n\n"); break;
    case 3: std::printf("\nThis is SiS VGA card\n\n"); break;
    default: std::printf("\nThis VGA card is UNKNOWN\n\n"); break;
    }
    return iType;
}

// The configuration file opened and the tables and the argument copy had.
int start_ati_run(AtiStart& run, int argc)
{
    const char* name = nullptr;
    run.cfg = open_kilnmark(&name);
    if (!run.cfg) {
        std::printf("Error opening kilnmark.cfg\n");
        return 1;
    }
    run.ati = new_ati_run();
    run.args = static_cast<char**>(std::calloc(static_cast<size_t>(argc > 0 ? argc : 0) + ARG_SPARE,
                                               sizeof(char*)));
    if (!run.ati || !run.args) {
        std::printf("Memory allocation error\n");
        return 1;
    }
    return GO_ON;
}

// The common options, removed so that the command sees its arguments
// exactly as if they had not been given.
int take_common_options(RunOptions& options, char** args, int argc, char** argv, int* ps, int* nw)
{
    int n = argc;
    for (int i = 0; i < argc; ++i)
        args[i] = argv[i];
    for (int i = 1; i < n;) {
        int* flag = nullptr;
        if (std::strcmp(args[i], "-ps") == 0)
            flag = ps;
        else if (std::strcmp(args[i], "-nw") == 0)
            flag = nw;
        else if (std::strcmp(args[i], "-d") == 0)
            flag = &options.debugMode;
        else if (std::strcmp(args[i], "-f") == 0)
            flag = &options.force;
        else if (std::strcmp(args[i], "-nl") == 0) {
            print_error_ids();
            return 1;
        }
        if (!flag) {
            ++i;
            continue;
        }
        *flag = 1;
        std::memmove(&args[i], &args[i + 1], static_cast<size_t>(n - i - 1) * sizeof(char*));
        args[--n] = nullptr;
    }
    return GO_ON;
}

// The device and part tables from the configuration file.
int read_tables(AtiStart& run)
{
    FILE* cfg = run.cfg;
    run.cfg = nullptr;  // read and closed here
    readconfig(*run.ati, cfg);
    std::fclose(cfg);
    if (run.ati->nasic == 0) {
        std::printf("No ASIC is defined in kilnmark.cfg\n");
        return 1;
    }
    if (run.ati->nrom == 0) {
        std::printf("No ROM is defined in kilnmark.cfg\n");
        return 1;
    }
    return GO_ON;
}

// -u asks first; GO_ON on a yes, else the run's status.
int confirm_forced_flash(RunOptions& options)
{
    std::printf("WARNING !!! Are you sure to force flashing?(y/n) ");
    std::fflush(stdout);
    const int key = hw::getch();
    if (key == hw::KEY_NONE) {
        // No answer can ever come: that is not a yes.
        std::printf("\n");
        return 0;
    }
    const char ch = static_cast<char>(key);
    std::printf("%c\n", ch);
    if (std::tolower(static_cast<unsigned char>(ch)) != 'y')
        return 0;
    std::printf("\n");
    options.uncheck = 1;
    return GO_ON;
}

// Runs the command args[1]. GO_ON when its result (*result, with the
// error ID *errorid) goes to the banner and the result file, else the
// run's status.
int run_command(AtiRun& run, char** args, const char** errorid, int* result)
{
    // Only common options given: there is no command to run.
    const char* cmd = args[1];
    if (!cmd || (cmd[0] != '-' && cmd[0] != '/')) {
        printhelp();
        return 1;
    }

    char first_adapter[] = "0";
    const size_t len = std::strlen(cmd);
    if (len == 3 && cmd[1] == 'p' && cmd[2] == 'm') {
        *result = ComLnProgram(run, args[2], args[3], args[4], 1);
        if (*result == 2)
            return 2;
        *errorid = "0FL01";
        return GO_ON;
    }
    if (len > 2) {
        printhelp();
        return 0;
    }
    switch (std::tolower(static_cast<unsigned char>(cmd[1]))) {
    case 'c':
        // A board that could not be read is no pass: like a failed -s,
        // the result is the status and the result file is left alone.
        *result = ComHVChecksum(run);
        return GO_ON;
    case 'i':
        return ComLnInfo(run);
    case 's':
        return ComLnSave(run, first_adapter, args[2], args[3]);
    case 'u':
        if (int status = confirm_forced_flash(run.options); status != GO_ON)
            return status;
        [[fallthrough]];
    case 'p':
        *errorid = "0FL01";
        for (int attempt = 0; attempt < 5; ++attempt) {
            *result = ComLnProgram(run, first_adapter, args[2], args[3], 0);
            if (*result != 3)
                return *result;
        }
        return GO_ON;
    case 'v':
        *result = ComHVInfo(run);
        return GO_ON;
    default:
        printhelp();
        return 1;
    }
}

} // namespace

int quorvel_main(int argc, char** argv)
{
    // One call is one run: each road's run starts fresh and goes with it.
    std::printf("\nHalvorn Flash Utility %s\n", revision);
    hw::nearptr_enable();

    CardScan scan;
    const int iType = announce_card(&scan);
    if (iType == 1) {
        // The driver's own result: a calling script must tell a failed
        // flash from a good one by the status.
        const int result = kestrom(argc, argv, scan);
        hw::nearptr_disable();
        return result;
    }
    if (iType != 0)
        return 0;

    AtiStart run;
    if (int status = start_ati_run(run, argc); status != GO_ON)
        return status;
    if (argc <= 1) {
        printhelp();
        return 0;
    }
    int ps = 0, nw = 0;
    if (int status = take_common_options(run.ati->options, run.args, argc, argv, &ps, &nw); status != GO_ON)
        return status;
    if (int status = read_tables(run); status != GO_ON)
        return status;

    const char* errorid = nullptr;
    int result = 0;
    if (int status = run_command(*run.ati, run.args, &errorid, &result); status != GO_ON)
        return status;
    return report_result(result, errorid, ps, nw);
}
