/*
 * Carries out port accesses with the processor's own instructions. raise_io_privilege must have
 * succeeded first, or an access kills the process with SIGSEGV.
 */
#include "platform/linux/ports.h"

#include <sys/io.h>

#include <cerrno>

namespace linuxp {

namespace {

class RealPorts : public PortIo {
public:
    uint32_t in(uint16_t port, int width) override
    {
        switch (width) {
        case 1: return ::inb(port);
        case 2: return ::inw(port);
        default: return ::inl(port);
        }
    }
    void out(uint16_t port, uint32_t value, int width) override
    {
        // Narrow writes keep only the low bits: 0x1234 at width 1 sends 0x34.
        switch (width) {
        case 1: ::outb(static_cast<unsigned char>(value), port); return;
        case 2: ::outw(static_cast<unsigned short>(value), port); return;
        default: ::outl(value, port); return;
        }
    }
};

} // namespace

PortIo& real_ports()
{
    static RealPorts p;
    return p;
}

int raise_io_privilege() { return ::iopl(3) == 0 ? 0 : errno; }

} // namespace linuxp
