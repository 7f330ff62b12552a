// Raw port I/O, behind an interface so that the platform's logic can be
// tried without touching a real port.
#pragma once

#include <cstdint>

namespace linuxp {

class PortIo {
public:
    virtual ~PortIo() = default;
    virtual uint32_t in(uint16_t port, int width) = 0;
    virtual void out(uint16_t port, uint32_t value, int width) = 0;
};

// The machine's own ports (in/out instructions; needs iopl(3) first).
PortIo& real_ports();

// iopl(3): 0, or the errno that refused it.
int raise_io_privilege();

} // namespace linuxp
