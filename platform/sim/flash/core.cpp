/*
 * Keeps a part's bytes and applies programs and erases to them, bent by the configured faults.
 * program() and erase() change the array at once and take no time themselves; start_busy()
 * separately sets a deadline that busy_at() compares with the virtual clock. Faults that fire here
 * are counted in hits, which dump() prints along with the error counts and a CRC of the array.
 */
#include "platform/sim/flash/core.h"
#include "platform/common/toml_text.h"
#include "platform/sim/hex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace sim {

PartCore::PartCore(const PartInfo& info_, const PartFaults& faults_, const PartOptions& options,
                   Clock& clock_)
    : info(info_), faults(faults_), timing(options.timing), silicon_ids(options.silicon_ids),
      clock(clock_), mem(info_.size, 0xFF),
      weak_(faults_.weak_bits), leaves_(faults_.erase_leaves)
{
    // is_weak() and leaves() use binary_search, which needs sorted lists; faults itself keeps the
    // order it was given.
    std::sort(weak_.begin(), weak_.end());
    std::sort(leaves_.begin(), leaves_.end());
    // Indexed by a unit's base address, hence one entry per byte of the part.
    if (faults_.flaky_pages > 0)
        flaky_seen_.assign(info_.size, false);
}

bool PartCore::is_weak(uint32_t addr) const
{
    return std::binary_search(weak_.begin(), weak_.end(), addr);
}

bool PartCore::leaves(uint32_t addr) const
{
    return std::binary_search(leaves_.begin(), leaves_.end(), addr);
}

void PartCore::guest_error(const char* why)
{
    ++guest_errors;
    ignored(why);
}

void PartCore::refuse(const char* why)
{
    ++refused;
    ignored(why);
}

void PartCore::ignored(const char* why) const
{
    if (sink)
        sink(why);
}

const std::array<IdCommand, 2>& PartCore::ids() const
{
    return silicon_ids && info.silicon_ids[0].op ? info.silicon_ids : info.ids;
}

void PartCore::start_busy(ns_t from, uint32_t time_us)
{
    // `from` may lie before the current time, so the interval can be partly or wholly over when it
    // is set. The busy_ms fault replaces time_us altogether.
    ns_t len = ns_t(time_us) * US;
    if (faults.busy_ms) {
        len = ns_t(*faults.busy_ms) * MS;
        ++hits.busy_ms;
    }
    busy_until = from + len;
}

void PartCore::program(uint32_t base, PageBytes page, bool replace)
{
    const uint32_t n = uint32_t(page.size());
    // The unit's new bytes, in a buffer kept from call to call: byte-program
    // parts come here for every byte.
    std::vector<uint8_t>& next = program_next_;
    // Starting from the present content lets the loop skip a byte to leave it unchanged. mem keeps
    // the old values until the final copy because the flaky pass compares against them.
    next.assign(mem.begin() + base, mem.begin() + base + n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t old = mem[base + i];
        uint8_t target;
        if (page[i] < 0) {
            if (!replace)
                continue;
            target = 0xFF;
        } else {
            // Without replace, bits only go from 1 to 0: 0xF0 programmed with 0x3C gives 0x30,
            // while a rewrite stores 0x3C.
            target = replace ? uint8_t(page[i]) : uint8_t(old & page[i]);
        }
        if (target != old && is_weak(base + i)) {
            ++hits.weak_bits;
            continue;
        }
        next[i] = target;
    }

    // Flaky: the unit's first program that changes something leaves one
    // byte wrong (a bit that should have cleared stays set, or a rewritten
    // byte with bit 0 flipped); programming it again comes out right.
    if (faults.flaky_pages > 0 && base < flaky_seen_.size() && !flaky_seen_[base]) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t old = mem[base + i];
            if (page[i] < 0 || is_weak(base + i))
                continue;
            if (replace) {
                // A unit past the quota is still marked and counted but programs correctly: with
                // flaky_pages = 2 the first two distinct units come out wrong and the third does
                // not.
                if (flaky_units_ < faults.flaky_pages) {
                    next[i] ^= 0x01;
                    ++hits.flaky_pages;
                }
                flaky_seen_[base] = true;
                ++flaky_units_;
                break;
            }
            // Bits that are 1 now and should become 0. Old 0xFF with data 0xA5 gives 0x5A, whose
            // lowest bit is 0x02, so the byte ends as 0xA7. If no byte has such a bit, the unit
            // keeps its turn for a later program.
            const uint8_t clearing = uint8_t(old & ~page[i]);
            if (clearing) {
                if (flaky_units_ < faults.flaky_pages) {
                    next[i] |= uint8_t(clearing & -clearing);  // lowest bit stays set
                    ++hits.flaky_pages;
                }
                flaky_seen_[base] = true;
                ++flaky_units_;
                break;
            }
        }
    }
    std::copy(next.begin(), next.end(), mem.begin() + base);
}

// The range is cut off at the end of the part. A leftover byte never ends as 0xFF: one that was
// 0xFF becomes 0x00, another keeps its value, and both count as a hit.
void PartCore::erase(uint32_t base, uint32_t len)
{
    for (uint32_t a = base; a < base + len && a < info.size; ++a) {
        if (leaves(a)) {
            ++hits.erase_leaves;
            if (mem[a] == 0xFF)
                mem[a] = 0x00;
            continue;
        }
        mem[a] = 0xFF;
    }
}

void PartCore::load(const std::vector<uint8_t>& bytes)
{
    std::fill(mem.begin(), mem.end(), 0xFF);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), mem.size()), mem.begin());
}

namespace {

// A byte at a time: every --state dump takes the CRC of each part.
constexpr std::array<uint32_t, 256> CRC32_TABLE = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        t[i] = crc;
    }
    return t;
}();

} // namespace

// The usual CRC-32, started from all ones and inverted at the end; an empty span gives 0.
uint32_t crc32_of(std::span<const uint8_t> bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes)
        crc = (crc >> 8) ^ CRC32_TABLE[(crc ^ b) & 0xFFu];
    return ~crc;
}

namespace {

std::string quoted(const char* s)
{
    return common::toml_text(s);
}

std::string num(uint64_t v)
{
    return std::to_string(v);
}

} // namespace

void PartCore::dump(StateLines& out, const char* state, bool busy) const
{
    out.emplace_back("part", quoted(info.name));
    out.emplace_back("kind", quoted(kind_name(info.kind)));
    out.emplace_back("state", quoted(state));
    out.emplace_back("busy", busy ? "true" : "false");
    out.emplace_back("guest_errors", num(guest_errors));
    out.emplace_back("refused_writes", num(refused));
    out.emplace_back("content_crc32", hex(crc32_of(mem), 8));
    if (timing != Timing::typical)
        out.emplace_back("timing", quoted(timing_name(timing)));
    if (silicon_ids)
        out.emplace_back("ids", quoted("silicon"));

    // One counter per configured fault: how often it changed the outcome.
    std::string f;
    // Builds an inline table such as { weak_bits = 3, flaky_pages = 1 }. A configured fault that
    // has not fired is listed with 0.
    auto add = [&f](const char* key, uint64_t n) {
        f += f.empty() ? "{ " : ", ";
        f += key;
        f += " = ";
        f += std::to_string(n);
    };
    if (faults.stuck_busy) add("stuck_busy", hits.stuck_busy);
    if (faults.busy_ms) add("busy_ms", hits.busy_ms);
    if (faults.no_answer) add("no_answer", hits.no_answer);
    if (faults.ignore_write_enable) add("ignore_write_enable", hits.ignore_write_enable);
    if (faults.accepts_plain_writes) add("accepts_plain_writes", hits.accepts_plain_writes);
    if (!faults.weak_bits.empty()) add("weak_bits", hits.weak_bits);
    if (faults.flaky_pages) add("flaky_pages", hits.flaky_pages);
    if (!faults.erase_leaves.empty()) add("erase_leaves", hits.erase_leaves);
    if (faults.id90_late_bit) add("id90_late_bit", hits.id90_late_bit);
    if (faults.boot_block_locked) add("boot_block_locked", hits.boot_block_locked);
    out.emplace_back("faults_fired", f.empty() ? "{}" : f + " }");
}

} // namespace sim
