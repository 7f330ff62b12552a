// kilnmark.cfg: the ATI chips and parallel flash parts the program knows,
// read word by word.
#include "ati/config.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ati/run.h"
#include "hw/platform.h"
#include "image/files.h"

namespace {

// Bounds of the values that set how long programming may take; a value
// outside them makes its line unreadable, so a typo cannot turn a flash of
// seconds into hours. The ROM window is 128 KB: no larger part is reached.
constexpr unsigned long long MAX_PART_SIZE = 0x20000;
// Each retry of a sector may wait 5 s for it to verify.
constexpr long long MAX_REPEAT = 16;
// The pause follows every byte of a page, and a page-write part commits
// its page once the next byte is late (about 100 us for the table's parts).
constexpr long long MAX_DELAY = 16;

// Only space and the line end separate words; a tab or a lone CR belongs
// to the word it touches.
bool is_separator(int c) { return c == ' ' || c == '\n'; }

// The next character, with a CR LF pair read as one line end as a text-mode
// read on DOS gives it, so a file saved with either line end reads the same.
int next_char(FILE* fp)
{
    int c = std::getc(fp);
    if (c != '\r')
        return c;
    int n = std::getc(fp);
    if (n == '\n')
        return '\n';
    if (n != EOF)
        std::ungetc(n, fp);
    return c;
}

// Skips to just past the next line end; false at the end of the file.
bool skip_line(FILE* fp)
{
    int c;
    while ((c = next_char(fp)) != EOF)
        if (c == '\n')
            return true;
    return false;
}

// The first 15 characters of src, NUL-terminated.
void copy_desc(char (&dst)[16], const char* src)
{
    const size_t n = strnlen(src, sizeof dst - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Reads a "%s" value of at most 127 characters into word. A longer word
// is cut: the rest of it is read and dropped, so the values after it
// still come from the next word. The conversion of the rest matches
// nothing when the word was short enough, which is not a failure.
bool scan_word(FILE* fp, char (&word)[128])
{
    if (std::fscanf(fp, "%127s", word) != 1)
        return false;
    (void)std::fscanf(fp, "%*[^ \t\n\v\f\r]");
    return true;
}

// asic and asic_sf: "%x %x %s %x %x %x".
void read_asic(AtiRun& run, FILE* fp, const char* keyword)
{
    unsigned id, idmask, flreg, flmask, flval;
    char desc[128];
    if (std::fscanf(fp, "%x %x", &id, &idmask) != 2)
        return;
    if (!scan_word(fp, desc))
        return;
    if (std::fscanf(fp, "%x %x %x", &flreg, &flmask, &flval) != 3)
        return;
    if (run.nasic >= MAX_ASIC)
        return;

    ASICINFO& a = run.asicinfo[run.nasic];
    std::memset(&a, 0, sizeof a);
    std::strncpy(a.ref, keyword, sizeof a.ref - 1);
    a.ref[sizeof a.ref - 1] = '\0';
    a.idmask = static_cast<uint16_t>(idmask);
    a.id = static_cast<uint16_t>(id & idmask);
    copy_desc(a.desc, desc);
    a.flreg = static_cast<uint16_t>(flreg);
    a.flmask = flmask;
    a.flval = flval;
    a.ninit = a.nres = a.nend = a.nenable = a.ndisable = 0;

    const bool serial = strcasecmp(keyword, "asic_sf") == 0;
    dprintf(run.options, serial ? "%d: asic_sf %x %x %s %x %x %x\n" : "%d: asic %x %x %s %x %x %x\n", run.nasic,
            a.id, a.idmask, a.desc, a.flreg, a.flmask, a.flval);
    ++run.nasic;
}

// rom: "%x %s %x %d". Size and sector size are read wide, so a value too
// large for the fields is seen as such rather than cut down to fit.
void read_rom(AtiRun& run, FILE* fp)
{
    unsigned id;
    unsigned long long size;
    long long segsize;
    char desc[128];
    if (std::fscanf(fp, "%x", &id) != 1)
        return;
    if (!scan_word(fp, desc))
        return;
    if (std::fscanf(fp, "%llx %lld", &size, &segsize) != 2)
        return;
    if (size > MAX_PART_SIZE || segsize < 0 || static_cast<unsigned long long>(segsize) > size)
        return;
    if (run.nrom >= MAX_ROM)
        return;

    ROMINFO& r = run.rominfo[run.nrom];
    std::memset(&r, 0, sizeof r);
    r.id = static_cast<uint16_t>(id);
    copy_desc(r.desc, desc);
    r.size = static_cast<uint32_t>(size);
    r.segsize = static_cast<uint32_t>(segsize);
    dprintf(run.options, "rom %x %s %x %d\n", r.id, r.desc, r.size, static_cast<int>(r.segsize));
    ++run.nrom;
}

// init_reg: "%x %x %x %x %x", into the latest ASIC record.
void read_init_reg(AtiRun& run, FILE* fp)
{
    unsigned reg, andv, orv, and2, or2;
    if (std::fscanf(fp, "%x %x %x %x %x", &reg, &andv, &orv, &and2, &or2) != 5)
        return;
    if (run.nasic == 0)
        return;
    ASICINFO& a = run.asicinfo[run.nasic - 1];
    if (a.ninit >= 16)
        return;
    const int i = a.ninit;
    a.initreg[i] = static_cast<uint16_t>(reg);
    a.initand[i] = andv;
    a.initor[i] = orv;
    a.initand2[i] = and2;
    a.initor2[i] = or2;
    dprintf(run.options, "init_reg %x %x %x %x %x\n", a.initreg[i], a.initand[i], a.initor[i], a.initand2[i],
            a.initor2[i]);
    ++a.ninit;
}

// end_reg, wr_en, wr_dis: "%x %x %x", a register triple appended to one
// of the latest ASIC record's lists.
enum class TripleList { end, enable, disable };

void read_triple(AtiRun& run, FILE* fp, TripleList list)
{
    unsigned reg, andv, orv;
    if (std::fscanf(fp, "%x %x %x", &reg, &andv, &orv) != 3)
        return;
    if (run.nasic == 0)
        return;
    ASICINFO& a = run.asicinfo[run.nasic - 1];

    uint16_t* count;
    uint16_t* regs;
    uint32_t* ands;
    uint32_t* ors;
    int limit;
    const char* echo;
    switch (list) {
    case TripleList::end:
        count = &a.nend, regs = a.endreg, ands = a.endand, ors = a.endor, limit = 16;
        echo = "end_reg %x %x %x\n";
        break;
    case TripleList::enable:
        count = &a.nenable, regs = a.enreg, ands = a.enand, ors = a.enor, limit = 8;
        echo = "wr_en %x %x %x\n";
        break;
    default:
        count = &a.ndisable, regs = a.disreg, ands = a.disand, ors = a.disor, limit = 8;
        echo = "wr_dis %x %x %x\n";
        break;
    }
    if (*count >= limit)
        return;
    const int i = *count;
    regs[i] = static_cast<uint16_t>(reg);
    ands[i] = andv;
    ors[i] = orv;
    dprintf(run.options, echo, regs[i], ands[i], ors[i]);
    ++*count;
}

// repeat and delay: "%d", from 0 to limit.
void read_count(FILE* fp, unsigned short* dst, long long limit)
{
    long long n;
    if (std::fscanf(fp, "%lld", &n) != 1)
        return;
    if (n < 0 || n > limit)
        return;
    *dst = static_cast<unsigned short>(n);
}

} // namespace

int nextword(AtiRun& run, FILE* fp)
{
    int c;
    for (;;) {
        do
            c = next_char(fp);
        while (c != EOF && is_separator(c));
        if (c == EOF)
            return -1;
        if (c != ';')
            break;
        if (!skip_line(fp))
            return -1;  // a comment on the last line
    }

    int len = 0;
    while (c != EOF && !is_separator(c)) {
        if (c == ';') {
            skip_line(fp);
            break;
        }
        if (len < static_cast<int>(sizeof run.linebuf) - 1)
            run.linebuf[len++] = static_cast<char>(c);
        c = next_char(fp);
    }
    run.linebuf[len] = '\0';
    return len;
}

void nextline(FILE* fp) { skip_line(fp); }

FILE* open_kilnmark(const char** path)
{
    *path = "kilnmark.cfg";
    FILE* cfg = image::open_input(*path, image::TEXT_FILE_MAX);
    if (!cfg) {
        if (const char* alt = hw::platform().config_fallback()) {
            *path = alt;
            cfg = image::open_input(alt, image::TEXT_FILE_MAX);
        }
    }
    return cfg;
}

void readconfig(AtiRun& run, FILE* fp)
{
    run.delaycount = 1;
    run.errorcount = 1;
    while (nextword(run, fp) != -1) {
        if (strcasecmp(run.linebuf, "asic") == 0 || strcasecmp(run.linebuf, "asic_sf") == 0) {
            char keyword[sizeof run.linebuf];
            std::memcpy(keyword, run.linebuf, sizeof keyword);
            read_asic(run, fp, keyword);
        } else if (strcasecmp(run.linebuf, "rom") == 0) {
            read_rom(run, fp);
        } else if (strcasecmp(run.linebuf, "init_reg") == 0) {
            read_init_reg(run, fp);
        } else if (strcasecmp(run.linebuf, "end_reg") == 0) {
            read_triple(run, fp, TripleList::end);
        } else if (strcasecmp(run.linebuf, "wr_en") == 0) {
            read_triple(run, fp, TripleList::enable);
        } else if (strcasecmp(run.linebuf, "wr_dis") == 0) {
            read_triple(run, fp, TripleList::disable);
        } else if (strcasecmp(run.linebuf, "repeat") == 0) {
            read_count(fp, &run.errorcount, MAX_REPEAT);
        } else if (strcasecmp(run.linebuf, "delay") == 0) {
            read_count(fp, &run.delaycount, MAX_DELAY);
        }
        nextline(fp);
    }
    if (run.errorcount == 0)
        run.errorcount = 1;
}
