/*
 * Counts the writes that reach the flash parts and ends the process at a planned count or virtual
 * time. The plan and the counter are shared by the whole process, so several parts add up to one
 * total. power_arm has to run before parts are made and clocks attached, since power_watch and
 * power_attach_clock look at the armed state only when called. Both kinds of cut end in cut().
 */
#include "platform/sim/power.h"

#include <cstdlib>

namespace sim {

namespace {

PowerPlan g_plan;
void (*g_on_cut)() = nullptr;
bool g_armed = false;
bool g_cut = false;
uint64_t g_writes = 0;

void cut()
{
    if (g_cut)
        return;
    // Set before the handler runs, so a cut that comes while it works returns at once instead of
    // starting it again.
    g_cut = true;
    if (g_on_cut)
        g_on_cut();
    // A handler that returns still ends the run: nothing may touch a
    // part after the power is gone.
    std::_Exit(137);
}

void count_write()
{
    ++g_writes;
    // With after_writes 3 the third write finishes in the model and then the power goes. A value
    // of 0 cuts at the first write, not at arming.
    if (g_plan.after_writes && g_writes >= *g_plan.after_writes)
        cut();
}

// The watchers forward every call to the model and count what reaches
// its data side; each write is complete in the model before the cut.
// What every part has is forwarded here once; each kind adds its data side.
template <class Part>
class Watched : public Part {
public:
    explicit Watched(std::unique_ptr<Part> p) : p_(std::move(p)) {}
    const PartInfo& info() const override { return p_->info(); }
    uint32_t size() const override { return p_->size(); }
    const std::vector<uint8_t>& content() const override { return p_->content(); }
    // Loading content goes around the counter: it is not a write by the guest.
    void load(const std::vector<uint8_t>& bytes) override { p_->load(bytes); }
    uint64_t guest_errors() const override { return p_->guest_errors(); }
    bool busy() const override { return p_->busy(); }
    void dump_state(StateLines& out) const override
    {
        p_->dump_state(out);
        // The total over all watched parts, not this part's share.
        out.emplace_back("power_writes", std::to_string(g_writes));
    }
    void set_guest_error_sink(GuestErrorSink sink) override { p_->set_guest_error_sink(std::move(sink)); }

protected:
    std::unique_ptr<Part> p_;
};

class WatchedParallel final : public Watched<ParallelFlash> {
public:
    using Watched::Watched;
    uint8_t read(uint32_t addr) override { return p_->read(addr); }
    void write(uint32_t addr, uint8_t value) override
    {
        p_->write(addr, value);
        // Command cycles count like data: a byte program of three command cycles and one data
        // cycle adds four.
        count_write();
    }
};

class WatchedSpi final : public Watched<SpiFlash> {
public:
    using Watched::Watched;
    void select(bool asserted) override
    {
        // Any chip-select change drops a partial byte, so five clock edges before it and three
        // after do not make a write.
        bits_ = 0;
        p_->select(asserted);
    }
    uint8_t transfer(uint8_t mosi) override
    {
        uint8_t v = p_->transfer(mosi);
        count_write();
        return v;
    }
    void clock_rising(bool mosi) override
    {
        p_->clock_rising(mosi);
        if (++bits_ == 8) {
            bits_ = 0;
            count_write();
        }
    }
    void clock_falling() override { p_->clock_falling(); }
    bool miso() const override { return p_->miso(); }

private:
    int bits_ = 0;
};

} // namespace

void power_arm(const PowerPlan& plan, void (*on_cut)())
{
    g_plan = plan;
    g_on_cut = on_cut;
    // A plan with neither limit disarms, and later parts come back unwrapped.
    g_armed = plan.after_writes.has_value() || plan.at.has_value();
    g_cut = false;
    g_writes = 0;
}

bool power_armed() { return g_armed; }
uint64_t power_writes_seen() { return g_writes; }

std::unique_ptr<FlashPart> power_watch(std::unique_ptr<FlashPart> part)
{
    if (!g_armed || !part)
        return part;
    if (auto* p = dynamic_cast<ParallelFlash*>(part.get())) {
        // Gives up ownership before the typed pointer takes it, so the part has one owner
        // throughout.
        part.release();
        return std::make_unique<WatchedParallel>(std::unique_ptr<ParallelFlash>(p));
    }
    if (auto* s = dynamic_cast<SpiFlash*>(part.get())) {
        part.release();
        return std::make_unique<WatchedSpi>(std::unique_ptr<SpiFlash>(s));
    }
    return part;
}

void power_attach_clock(Clock& clock)
{
    // A cut by writes needs nothing from the clock; count_write triggers it.
    if (g_armed && g_plan.at)
        clock.stop_at(*g_plan.at, cut);
}

bool parse_virtual_time(const std::string& text, ns_t* t)
{
    size_t i = 0;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Leaves room for any next digit: n * 10 + 9 still fits in 64 bits. Each failure returns
        // before *t is touched.
        if (n > (UINT64_MAX - 9) / 10)
            return false;
        n = n * 10 + uint64_t(text[i] - '0');
        ++i;
    }
    if (i == 0)
        return false;
    const std::string unit = text.substr(i);
    // Scale 0 stands for an unknown unit, so "40" and "40 ms" are refused, while "250us" gives 250
    // * US.
    ns_t scale = unit == "ns" ? NS : unit == "us" ? US : unit == "ms" ? MS : unit == "s" ? SEC : 0;
    // The zero test must come first, as it guards the division; the division then finds an
    // overflow before the product is formed.
    if (scale == 0 || n > UINT64_MAX / scale)
        return false;
    *t = n * scale;
    return true;
}

} // namespace sim
