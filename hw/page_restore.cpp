#include "hw/page_restore.h"

#include "hw/hw.h"

namespace hw {

namespace {

// 100 ms is far above the page write cycle of every part of the tables
// (10 ms at most).
constexpr int SETTLE_POLLS = 100;

bool page_reads_back(Window w, uint32_t base, const uint8_t* before, uint32_t end_of_copy, uint32_t page,
                     uint32_t end, PartToWindow where)
{
    for (uint32_t p = page; p < end; ++p) {
        const uint32_t off = where(p);
        if (off < end_of_copy && w.rb(base + off) != before[off])
            return false;
    }
    return true;
}

} // namespace

uint32_t same_address(uint32_t part) { return part; }

bool wait_part_settled(Window w, uint32_t at)
{
    // A page load closes a few hundred microseconds after its last byte.
    delay(1);
    for (int poll = 0; poll < SETTLE_POLLS; ++poll) {
        if (w.rb(at) == w.rb(at))
            return true;
        delay(1);
    }
    return false;
}

uint32_t pages_changed(const uint8_t* before, const uint8_t* now, uint32_t len, PartToWindow where)
{
    uint32_t n = 0;
    for (uint32_t page = 0; page < len; page += PROBE_PAGE) {
        const uint32_t end = page + PROBE_PAGE < len ? page + PROBE_PAGE : len;
        for (uint32_t p = page; p < end; ++p) {
            const uint32_t off = where(p);
            if (off < len && now[off] != before[off]) {
                ++n;
                break;
            }
        }
    }
    return n;
}

bool put_back_pages(Window w, uint32_t base, const uint8_t* before, uint32_t len, PartToWindow where)
{
    for (int pass = 0; pass < 2; ++pass) {
        bool all = true;
        for (uint32_t page = 0; page < len; page += PROBE_PAGE) {
            const uint32_t end = page + PROBE_PAGE < len ? page + PROBE_PAGE : len;
            if (page_reads_back(w, base, before, len, page, end, where))
                continue;
            // The bytes of one page follow each other well inside the
            // part's byte-load window.
            for (uint32_t p = page; p < end; ++p) {
                const uint32_t off = where(p);
                if (off < len)
                    w.wb(base + off, before[off]);
                clock();
            }
            bool back = false;
            for (int poll = 0; poll < SETTLE_POLLS && !back; ++poll) {
                delay(1);
                back = page_reads_back(w, base, before, len, page, end, where);
            }
            all = all && back;
        }
        if (all)
            return true;
    }
    return false;
}

} // namespace hw
