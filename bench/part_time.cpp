// The time a flash part itself needs to take an image, for
// bench/flash_time.sh: the erase the road needs and the programming of
// the bytes that are not erased, from the catalogue's figures, plus the
// fewest bus accesses the road can make for them and for one compare of
// the written bytes with the file.
//
//   part_time PART typical|worst ati|nv CONTENT BYTES
//
// A parallel part (the ROM window or the PROM pins): one memory access a
// cycle. A serial part on an ATI board: 2 us a byte on the interface's
// line, a read a transaction of five bytes; on an NVIDIA board the pins
// are bit-banged: two register writes a bit, and one read more for a bit
// that comes in. CONTENT: the part's content after the run; BYTES: how many the run
// wrote from offset 0. Prints the time in nanoseconds and what it holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sim/flash/catalogue.h"

namespace {

constexpr uint64_t US = 1000;
constexpr uint64_t MEM_NS = 150;         // one memory-mapped access
constexpr uint64_t LINE_BYTE_NS = 2000;  // a byte on the ATI serial line
constexpr uint64_t READ_TRANSACTION = 5; // READ, three address bytes, the data
constexpr uint64_t PIN_ACCESS_NS = 150;  // a register access on the NVIDIA pins

uint64_t chip_erase_us(const sim::PartInfo& p, sim::Timing t)
{
    for (const sim::EraseCommand& e : p.erases)
        if (e.op && sim::is_chip_erase(e))
            return sim::erase_time_us(e, t);
    return 0;
}

// A byte on the NVIDIA pins: out only, or out and in.
uint64_t pin_byte_ns(bool in) { return 8 * (2 + (in ? 1 : 0)) * PIN_ACCESS_NS; }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: part_time PART typical|worst ati|nv CONTENT BYTES\n");
        return 2;
    }
    const sim::PartInfo* p = sim::find_part(argv[1]);
    if (!p) {
        std::fprintf(stderr, "part_time: no part %s\n", argv[1]);
        return 2;
    }
    const sim::Timing t = std::strcmp(argv[2], "worst") == 0 ? sim::Timing::worst : sim::Timing::typical;
    const bool ati = std::strcmp(argv[3], "ati") == 0;
    std::ifstream in(argv[4], std::ios::binary);
    const std::vector<uint8_t> content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    uint64_t bytes = std::strtoull(argv[5], nullptr, 10);
    if (bytes > content.size())
        bytes = content.size();

    const bool parallel = !sim::is_spi(p->kind);
    const uint32_t page = p->page_size ? p->page_size : 1;
    const bool byte_wise = page == 1;
    // Page-write EEPROMs replace whole pages: no erase.
    const bool erases = p->kind != sim::PartKind::parallel_page_write;
    const uint64_t erase_ns = erases ? chip_erase_us(*p, t) * US : 0;

    uint64_t programmed = 0, pages = 0;
    for (uint64_t base = 0; base < bytes; base += page) {
        uint64_t set = 0;
        for (uint64_t i = base; i < base + page && i < bytes; ++i)
            set += content[i] != 0xFF;
        programmed += set;
        pages += set != 0;
    }
    const uint64_t figure_ns = uint64_t(sim::program_time_us(*p, t)) * US;
    const uint64_t program_ns = byte_wise ? programmed * figure_ns : pages * figure_ns;

    uint64_t bus_ns = 0;
    if (parallel) {
        bus_ns += erases ? 6 * MEM_NS : 0;
        bus_ns += byte_wise ? programmed * 5 * MEM_NS : pages * (3 + page + 1) * MEM_NS;
        bus_ns += bytes * MEM_NS;  // the compare
    } else if (ati) {
        const uint64_t units = byte_wise ? programmed : pages;
        const uint64_t unit_bytes = byte_wise ? 5 : 4 + page;
        bus_ns += units * (1 + unit_bytes) * LINE_BYTE_NS;  // write enable, then the program
        bus_ns += bytes * READ_TRANSACTION * LINE_BYTE_NS;   // the compare
    } else {
        const uint64_t units = byte_wise ? programmed : pages;
        // AAI: the command and the byte; the SST45: command, address, byte
        // and a trailing 0; a page: write enable, command, address, page.
        const uint64_t unit_bytes = byte_wise ? (p->kind == sim::PartKind::spi_byte_aai ? 2 : 6) : 5 + page;
        bus_ns += units * (unit_bytes * pin_byte_ns(false) + pin_byte_ns(true));  // then one status read
        bus_ns += bytes * MEM_NS;  // the compare, through the PROM window
    }
    std::printf("%llu erase=%llu program=%llu bus=%llu programmed=%llu pages=%llu\n",
                (unsigned long long)(erase_ns + program_ns + bus_ns), (unsigned long long)erase_ns,
                (unsigned long long)program_ns, (unsigned long long)bus_ns, (unsigned long long)programmed,
                (unsigned long long)pages);
    return 0;
}
