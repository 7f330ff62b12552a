// Picks the chip model for a card: the ATI or NVIDIA model when the card
// has their section and the model is part of the build, else the generic
// display controller.
#include "platform/sim/machine.h"
#include "platform/sim/pci_card.h"

#if __has_include("platform/sim/ati/ati_card.h")
#include "platform/sim/ati/ati_card.h"
#define QV_SIM_HAVE_ATI 1
#endif
#if __has_include("platform/sim/nv/nv_card.h")
#include "platform/sim/nv/nv_card.h"
#define QV_SIM_HAVE_NV 1
#endif

namespace sim {

std::unique_ptr<Card> make_card(const CardSpec& sheet, Machine& machine, std::string* err)
{
#ifdef QV_SIM_HAVE_ATI
    if (sheet.ati)
        return make_ati_card(sheet, machine, err);
#endif
#ifdef QV_SIM_HAVE_NV
    if (sheet.nvidia)
        return make_nv_card(sheet, machine, err);
#endif
    (void)err;
    return std::make_unique<PciCard>(sheet, machine);
}

BarLayout card_layout(const CardSpec& card)
{
#ifdef QV_SIM_HAVE_ATI
    if (card.ati)
        return ati_layout();
#endif
    (void)card;
    return PciCard::generic_layout();  // the NVIDIA model's too
}

} // namespace sim
