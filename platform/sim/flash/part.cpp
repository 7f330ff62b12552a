/*
 * Turns a catalogue name into a working flash model. make_part looks the name up, checks the
 * requested faults against the entry found, and only then builds a SpiPart or a ParallelPart
 * according to the entry's kind, so a refused combination never gets as far as an object. A
 * refusal comes back as null, with the reason in *err.
 */
#include "platform/sim/flash/part.h"

#include <cstdio>

#include "platform/sim/flash/catalogue.h"
#include "platform/sim/flash/parallel.h"
#include "platform/sim/flash/spi.h"
#include "platform/sim/power.h"

namespace sim {

namespace {

// Returns false so that a check can store its reason and leave in one statement. A null err just
// drops the text.
bool fail(std::string* err, const std::string& why)
{
    if (err)
        *err = why;
    return false;
}

// Faults must name addresses inside the part and fit its kind, so that a
// machine file asking for the impossible is told so instead of silently
// getting a part without the fault.
bool check_faults(const PartInfo& p, const PartFaults& f, std::string* err)
{
    char buf[160];
    for (const auto* list : {&f.weak_bits, &f.erase_leaves}) {
        for (uint32_t a : *list) {
            // Valid addresses run from 0 to size - 1: in a 0x10000-byte part 0xFFFF passes and
            // 0x10000 is refused.
            if (a >= p.size) {
                std::snprintf(buf, sizeof buf, "%s address 0x%X is outside the %u-byte part %s",
                              list == &f.weak_bits ? "weak_bits" : "erase_leaves", unsigned(a),
                              unsigned(p.size), p.name);
                return fail(err, buf);
            }
        }
    }
    const bool spi = is_spi(p.kind);
    if (!spi && f.ignore_write_enable)
        return fail(err, std::string("ignore_write_enable applies to SPI parts, not to ") + p.name);
    if (!spi && f.id90_late_bit)
        return fail(err, std::string("id90_late_bit applies to SPI parts, not to ") + p.name);
    // A zero length in the first entry marks a part without a boot block.
    if (f.boot_block_locked && p.parallel.boot_blocks[0].len == 0)
        return fail(err, std::string("boot_block_locked applies to parts with a boot block, not to ") + p.name);
    if (p.kind == PartKind::parallel_byte_program && f.accepts_plain_writes)
        return fail(err, std::string("accepts_plain_writes applies to page-write EEPROMs and SPI "
                                     "parts, not to ") + p.name);
    return true;
}

} // namespace

PartOptions part_options(const FlashSpec& f)
{
    PartOptions o;
    o.is_protected = f.is_protected;
    // Only the exact word "worst" selects the worst-case times; other text, an empty string
    // included, gives typical ones.
    o.timing = f.timing == "worst" ? Timing::worst : Timing::typical;
    o.silicon_ids = f.silicon_ids;
    return o;
}

std::unique_ptr<FlashPart> make_part(const std::string& name, const PartFaults& faults,
                                     bool is_protected, Clock& clock, std::string* err)
{
    // The options not named here keep their defaults: typical timing and the IDs the tables
    // expect.
    return make_part(name, faults, PartOptions{.is_protected = is_protected}, clock, err);
}

std::unique_ptr<FlashPart> make_part(const std::string& name, const PartFaults& faults,
                                     const PartOptions& options, Clock& clock, std::string* err)
{
    const PartInfo* p = find_part(name);
    if (!p) {
        fail(err, "unknown part \"" + name + "\" (known: " + part_name_list() + ")");
        return nullptr;
    }
    if (!check_faults(*p, faults, err))
        return nullptr;
    if (is_spi(p->kind))
        return power_watch(std::make_unique<SpiPart>(*p, faults, options, clock));
    return power_watch(std::make_unique<ParallelPart>(*p, faults, options, clock));
}

} // namespace sim
