// Finding the NVIDIA chip through the PCI BIOS and mapping its registers.
#include "nv/nv_pci.h"

#include <cstdio>

namespace {

// Builds one table row at compile time. The name is copied character by character into the row's
// fixed array. A name that fills the array ends without a NUL, and a longer one would be cut. The
// longest here, "NV34 (GeForce FX Go5200 32M/64M)", has 32 characters, which is why code that
// prints a name must cap it with %.32s rather than rely on a terminator.
constexpr TX_PCIDEVINFO dev(unsigned int vend, unsigned int id, int ok, const char* name)
{
    // The empty braces zero the whole name array, so a name shorter than the array is already
    // terminated and the loop below need not store a NUL.
    TX_PCIDEVINFO row{vend, id, ok, {}};
    for (size_t i = 0; i < sizeof row.name && name[i] != '\0'; ++i)
        row.name[i] = name[i];
    return row;
}

} // namespace

// Searched and listed in row order. The four placeholder rows and the
// rows with OK 0 are never searched for.
constexpr std::array<TX_PCIDEVINFO, NV_DEVICE_ROWS> device_table = {{
    dev(0x0000, 0x0000, 0, "NV0"),
    dev(0x0000, 0x0000, 0, "NV1"),
    dev(0x0000, 0x0000, 0, "NV2"),
    dev(0x0000, 0x0000, 0, "NV3"),
    dev(0x10DE, 0x0020, 1, "TNT"),
    dev(0x10DE, 0x0028, 1, "TNT2"),
    dev(0x10DE, 0x0029, 1, "Ultra TNT2"),
    dev(0x10DE, 0x002A, 0, "TNT2(Unk)"),
    dev(0x10DE, 0x002B, 0, "TNT2(Unk)"),
    dev(0x10DE, 0x002C, 1, "Vanta"),
    dev(0x10DE, 0x002D, 1, "TNT2 M64"),
    dev(0x10DE, 0x002E, 0, "Vanta(unk)"),
    dev(0x10DE, 0x002F, 0, "Vanta(unk)"),
    dev(0x10DE, 0x0040, 1, "NV40 (040h)"),
    dev(0x10DE, 0x0041, 1, "NV40 (041h)"),
    dev(0x10DE, 0x0042, 1, "NV40 (042h)"),
    dev(0x10DE, 0x0043, 1, "NV40 (043h)"),
    dev(0x10DE, 0x0044, 1, "NV40 (044h)"),
    dev(0x10DE, 0x0045, 1, "NV40 (045h)"),
    dev(0x10DE, 0x0046, 1, "NV40 (046h)"),
    dev(0x10DE, 0x0047, 1, "NV40 (047h)"),
    dev(0x10DE, 0x0048, 1, "NV40 (048h)"),
    dev(0x10DE, 0x0049, 1, "NV40 (049h)"),
    dev(0x10DE, 0x004A, 1, "NV40 (04Ah)"),
    dev(0x10DE, 0x004B, 1, "NV40 (04Bh)"),
    dev(0x10DE, 0x004C, 1, "NV40 (04Ch)"),
    dev(0x10DE, 0x004D, 1, "NV40 (04Dh)"),
    dev(0x10DE, 0x004E, 1, "NV40 (04Eh)"),
    dev(0x10DE, 0x004F, 1, "NV40 (04Fh)"),
    dev(0x10DE, 0x00A0, 1, "Aladdin TNT2"),
    dev(0x10DE, 0x00A1, 1, "Aladdin TNT2"),
    dev(0x10DE, 0x00A2, 1, "Aladdin TNT2"),
    dev(0x10DE, 0x00A3, 1, "Aladdin TNT2"),
    dev(0x10DE, 0x00C0, 1, "NV41 (0C0h)"),
    dev(0x10DE, 0x00C1, 1, "GeForce 6800"),
    dev(0x10DE, 0x00C2, 1, "NV41 (0C2h)"),
    dev(0x10DE, 0x00C3, 1, "NV41 (0C3h)"),
    dev(0x10DE, 0x00C4, 1, "NV41 (0C4h)"),
    dev(0x10DE, 0x00C5, 1, "NV41 (0C5h)"),
    dev(0x10DE, 0x00C6, 1, "NV41 (0C6h)"),
    dev(0x10DE, 0x00C7, 1, "NV41 (0C7h)"),
    dev(0x10DE, 0x00C8, 1, "NV41M"),
    dev(0x10DE, 0x00C9, 1, "NV41M"),
    dev(0x10DE, 0x00CA, 1, "NV41 (0CAh)"),
    dev(0x10DE, 0x00CB, 1, "NV41 (0CBh)"),
    dev(0x10DE, 0x00CC, 1, "NV41GLM"),
    dev(0x10DE, 0x00CD, 1, "NV41 (0CDh)"),
    dev(0x10DE, 0x00CE, 1, "NV41GL"),
    dev(0x10DE, 0x00CF, 1, "NV41 (0CFh)"),
    dev(0x10DE, 0x00F0, 1, "Device ID 0x00F0"),
    dev(0x10DE, 0x00F1, 1, "Device ID 0x00F1"),
    dev(0x10DE, 0x00F2, 1, "BR02 (0F2h)"),
    dev(0x10DE, 0x00F3, 1, "BR02 (0F3h)"),
    dev(0x10DE, 0x00F4, 1, "BR02 (0F4h)"),
    dev(0x10DE, 0x00F5, 1, "BR02 (0F5h)"),
    dev(0x10DE, 0x00F6, 1, "BR02 (0F6h)"),
    dev(0x10DE, 0x00F7, 1, "BR02 (0F7h)"),
    dev(0x10DE, 0x00F8, 1, "Quadro FX 3400"),
    dev(0x10DE, 0x00F9, 1, "GeForce 6800 Series GPU"),
    dev(0x10DE, 0x00FA, 1, "GeForce PCX 5750"),
    dev(0x10DE, 0x00FB, 1, "GeForce PCX 5900"),
    dev(0x10DE, 0x00FC, 1, "GeForce PCX 5300"),
    dev(0x10DE, 0x00FD, 1, "Quadro PCI-E Series"),
    dev(0x10DE, 0x00FE, 1, "Quadro FX 1300"),
    dev(0x10DE, 0x00FF, 1, "GeForce PCX 4300"),
    dev(0x10DE, 0x0100, 1, "GeForce256"),
    dev(0x10DE, 0x0101, 1, "GeForce256DDR"),
    dev(0x10DE, 0x0102, 0, "NV10(ID2)"),
    dev(0x10DE, 0x0103, 1, "Quadro"),
    dev(0x10DE, 0x0110, 1, "GeForce2 MX/MX 400"),
    dev(0x10DE, 0x0111, 1, "GeForce2 MX 100/200"),
    dev(0x10DE, 0x0112, 1, "GeForce2 Go"),
    dev(0x10DE, 0x0113, 1, "Quadro2 MXR/EX/Go"),
    dev(0x10DE, 0x0120, 1, "NV42 (120h)"),
    dev(0x10DE, 0x0121, 1, "NV42 (121h)"),
    dev(0x10DE, 0x0122, 1, "NV42 (122h)"),
    dev(0x10DE, 0x0123, 1, "NV42 (123h)"),
    dev(0x10DE, 0x0124, 1, "NV42 (124h)"),
    dev(0x10DE, 0x0125, 1, "NV42 (125h)"),
    dev(0x10DE, 0x0126, 1, "NV42 (126h)"),
    dev(0x10DE, 0x0127, 1, "NV42 (127h)"),
    dev(0x10DE, 0x0128, 1, "NV42 (128h)"),
    dev(0x10DE, 0x0129, 1, "NV42 (129h)"),
    dev(0x10DE, 0x012A, 1, "NV42 (12Ah)"),
    dev(0x10DE, 0x012B, 1, "NV42 (12Bh)"),
    dev(0x10DE, 0x012C, 1, "NV42 (12Ch)"),
    dev(0x10DE, 0x012D, 1, "NV42 (12Dh)"),
    dev(0x10DE, 0x012E, 1, "NV42 (12Eh)"),
    dev(0x10DE, 0x012F, 1, "NV42 (12Fh)"),
    dev(0x10DE, 0x0130, 1, "NV4C (130h)"),
    dev(0x10DE, 0x0131, 1, "NV4C (131h)"),
    dev(0x10DE, 0x0132, 1, "NV4C (132h)"),
    dev(0x10DE, 0x0133, 1, "NV4C (133h)"),
    dev(0x10DE, 0x0134, 1, "NV4C (134h)"),
    dev(0x10DE, 0x0135, 1, "NV4C (135h)"),
    dev(0x10DE, 0x0136, 1, "NV4C (136h)"),
    dev(0x10DE, 0x0137, 1, "NV4C (137h)"),
    dev(0x10DE, 0x0138, 1, "NV4C (138h)"),
    dev(0x10DE, 0x0139, 1, "NV4C (139h)"),
    dev(0x10DE, 0x013A, 1, "NV4C (13Ah)"),
    dev(0x10DE, 0x013B, 1, "NV4C (13Bh)"),
    dev(0x10DE, 0x013C, 1, "NV4C (13Ch)"),
    dev(0x10DE, 0x013D, 1, "NV4C (13Dh)"),
    dev(0x10DE, 0x013E, 1, "NV4C (13Eh)"),
    dev(0x10DE, 0x013F, 1, "NV4C (13Fh)"),
    dev(0x10DE, 0x0140, 1, "NV43 (140h)"),
    dev(0x10DE, 0x0141, 1, "NV43(GeForce 6600)"),
    dev(0x10DE, 0x0142, 1, "NV43 (142h)"),
    dev(0x10DE, 0x0143, 1, "NV43 (143h)"),
    dev(0x10DE, 0x0144, 1, "NV43 (144h)"),
    dev(0x10DE, 0x0145, 1, "NV43 (145h)"),
    dev(0x10DE, 0x0146, 1, "NV43 (146h)"),
    dev(0x10DE, 0x0147, 1, "NV43 (147h)"),
    dev(0x10DE, 0x0148, 1, "NV43 (148h)"),
    dev(0x10DE, 0x0149, 1, "NV43 (149h)"),
    dev(0x10DE, 0x014A, 1, "NV43 (14Ah)"),
    dev(0x10DE, 0x014B, 1, "NV43GL"),
    dev(0x10DE, 0x014C, 1, "NV43GL"),
    dev(0x10DE, 0x014D, 1, "NV43GL"),
    dev(0x10DE, 0x014E, 1, "NV43GL"),
    dev(0x10DE, 0x014F, 1, "NV43 (14Fh)"),
    dev(0x10DE, 0x0150, 1, "GeForce2 GTS/GeForce2 Pro"),
    dev(0x10DE, 0x0151, 1, "GeForce2 Ti"),
    dev(0x10DE, 0x0152, 1, "GeForce2 Ultra"),
    dev(0x10DE, 0x0153, 1, "Quadro2 Pro"),
    dev(0x10DE, 0x0160, 1, "MEP44"),
    dev(0x10DE, 0x0161, 1, "NV44 (161h)"),
    dev(0x10DE, 0x0162, 1, "NV44 (162h)"),
    dev(0x10DE, 0x0163, 1, "NV44 (163h)"),
    dev(0x10DE, 0x0164, 1, "NV44 (164h)"),
    dev(0x10DE, 0x0165, 1, "NV44 (165h)"),
    dev(0x10DE, 0x0166, 1, "NV43M"),
    dev(0x10DE, 0x0167, 1, "NV44 (167h)"),
    dev(0x10DE, 0x0168, 1, "NV44 (168h)"),
    dev(0x10DE, 0x0169, 1, "NV44 (169h)"),
    dev(0x10DE, 0x016A, 1, "NV44 (16Ah)"),
    dev(0x10DE, 0x016B, 1, "NV44 (16Bh)"),
    dev(0x10DE, 0x016C, 1, "NV44 (16Ch)"),
    dev(0x10DE, 0x016D, 1, "NV44 (16Dh)"),
    dev(0x10DE, 0x016E, 1, "NV44 (16Eh)"),
    dev(0x10DE, 0x016F, 1, "NV44 (16Fh)"),
    dev(0x10DE, 0x0170, 1, "GeForce4 MX 460"),
    dev(0x10DE, 0x0171, 1, "GeForce4 MX 440"),
    dev(0x10DE, 0x0172, 1, "GeForce4 MX 420"),
    dev(0x10DE, 0x0173, 1, "GeForce4 MX 440-SE"),
    dev(0x10DE, 0x0174, 1, "GeForce4 440 Go"),
    dev(0x10DE, 0x0175, 1, "GeForce4 420 Go"),
    dev(0x10DE, 0x0176, 1, "GeForce4 420 Go 32M"),
    dev(0x10DE, 0x0177, 1, "GeForce4 460 Go"),
    dev(0x10DE, 0x0178, 1, "Quadro4 550 XGL"),
    dev(0x10DE, 0x0179, 1, "GeForce4 440 Go 64M"),
    dev(0x10DE, 0x017A, 1, "Quadro NVS"),
    dev(0x10DE, 0x017B, 1, "GeForce4 MX (17Bh)"),
    dev(0x10DE, 0x017C, 1, "Quadro4 500 GoGL"),
    dev(0x10DE, 0x017D, 1, "GeForce4 410 Go 16M"),
    dev(0x10DE, 0x017E, 1, "GeForce4 MX (17Eh)"),
    dev(0x10DE, 0x017F, 1, "GeForce4 MX (17Fh)"),
    dev(0x10DE, 0x0180, 1, "NV18 (180h)"),
    dev(0x10DE, 0x0181, 1, "NV18(GeForce4)"),
    dev(0x10DE, 0x0182, 1, "NV18(GeForce4 MX 440SE)"),
    dev(0x10DE, 0x0183, 1, "NV18(GeForce4 MX 420)"),
    dev(0x10DE, 0x0184, 1, "NV18 (184h)"),
    dev(0x10DE, 0x0185, 1, "NV18 (185h)"),
    dev(0x10DE, 0x0186, 1, "NV18 (GeForce4 448 Go)"),
    dev(0x10DE, 0x0187, 1, "NV18 (GeForce4 488 Go)"),
    dev(0x10DE, 0x0188, 1, "NV18 (Quadro4 580 XGL)"),
    dev(0x10DE, 0x0189, 1, "NV18 (189h)"),
    dev(0x10DE, 0x018A, 1, "NV18 (Quadro NVS)"),
    dev(0x10DE, 0x018B, 1, "NV18 (Quadro4 380 XGL)"),
    dev(0x10DE, 0x018C, 1, "NV18 (18Ch)"),
    dev(0x10DE, 0x018D, 1, "NV18 (18Dh)"),
    dev(0x10DE, 0x018E, 1, "NV18 (18Eh)"),
    dev(0x10DE, 0x018F, 1, "NV18 (18Fh)"),
    dev(0x10DE, 0x0190, 1, "NV50 (190h)"),
    dev(0x10DE, 0x0191, 1, "NV50 (191h)"),
    dev(0x10DE, 0x0192, 1, "NV50 (192h)"),
    dev(0x10DE, 0x0193, 1, "NV50 (193h)"),
    dev(0x10DE, 0x0194, 1, "NV50 (194h)"),
    dev(0x10DE, 0x0195, 1, "NV50 (195h)"),
    dev(0x10DE, 0x0196, 1, "NV50 (196h)"),
    dev(0x10DE, 0x0197, 1, "NV50 (197h)"),
    dev(0x10DE, 0x0198, 1, "NV50 (198h)"),
    dev(0x10DE, 0x0199, 1, "NV50 (199h)"),
    dev(0x10DE, 0x019A, 1, "NV50 (19Ah)"),
    dev(0x10DE, 0x019B, 1, "NV50 (19Bh)"),
    dev(0x10DE, 0x019C, 1, "NV50 (19Ch)"),
    dev(0x10DE, 0x019D, 1, "NV50 (19Dh)"),
    dev(0x10DE, 0x019E, 1, "NV50 (19Eh)"),
    dev(0x10DE, 0x019F, 1, "NV50 (19Fh)"),
    dev(0x10DE, 0x01D0, 1, "NV46 (1D0h)"),
    dev(0x10DE, 0x01D1, 1, "NV46 (1D1h)"),
    dev(0x10DE, 0x01D2, 1, "NV46 (1D2h)"),
    dev(0x10DE, 0x01D3, 1, "NV46 (1D3h)"),
    dev(0x10DE, 0x01D4, 1, "NV46 (1D4h)"),
    dev(0x10DE, 0x01D5, 1, "NV46 (1D5h)"),
    dev(0x10DE, 0x01D6, 1, "NV46 (1D6h)"),
    dev(0x10DE, 0x01D7, 1, "NV46 (1D7h)"),
    dev(0x10DE, 0x01D8, 1, "NV46 (1D8h)"),
    dev(0x10DE, 0x01D9, 1, "NV46 (1D9h)"),
    dev(0x10DE, 0x01DA, 1, "NV46 (1DAh)"),
    dev(0x10DE, 0x01DB, 1, "NV46 (1DBh)"),
    dev(0x10DE, 0x01DC, 1, "NV46 (1DCh)"),
    dev(0x10DE, 0x01DD, 1, "NV46 (1DDh)"),
    dev(0x10DE, 0x01DE, 1, "NV46 (1DEh)"),
    dev(0x10DE, 0x01DF, 1, "NV46 (1DFh)"),
    dev(0x10DE, 0x0200, 1, "NV20(GeForce3)"),
    dev(0x10DE, 0x0201, 1, "NV20(GF3 Ti200)"),
    dev(0x10DE, 0x0202, 1, "NV20(GF3 Ti500)"),
    dev(0x10DE, 0x0203, 1, "NV20 (203h)"),
    dev(0x10DE, 0x0204, 1, "NV20 (204h)"),
    dev(0x10DE, 0x0205, 1, "NV20 (205h)"),
    dev(0x10DE, 0x0206, 1, "NV20 (GeForce4 4200 Go)"),
    dev(0x10DE, 0x0207, 1, "NV20 (207h)"),
    dev(0x10DE, 0x0208, 1, "NV20 (Quadro4 980 XGL)"),
    dev(0x10DE, 0x0209, 1, "NV20 (Quadro4 780 XGL)"),
    dev(0x10DE, 0x020A, 1, "NV20 (20Ah)"),
    dev(0x10DE, 0x020B, 1, "NV20 (20Bh)"),
    dev(0x10DE, 0x020C, 1, "NV20 (Quadro4 700 GoGL)"),
    dev(0x10DE, 0x020D, 1, "NV20 (20Dh)"),
    dev(0x10DE, 0x020E, 1, "NV20 (20Eh)"),
    dev(0x10DE, 0x020F, 1, "NV20 (20Fh)"),
    dev(0x10DE, 0x0210, 1, "NV48 (210h)"),
    dev(0x10DE, 0x0211, 1, "NV48 (211h)"),
    dev(0x10DE, 0x0212, 1, "NV48 (212h)"),
    dev(0x10DE, 0x0213, 1, "NV48 (213h)"),
    dev(0x10DE, 0x0214, 1, "NV48 (214h)"),
    dev(0x10DE, 0x0215, 1, "NV48 (215h)"),
    dev(0x10DE, 0x0216, 1, "NV48 (216h)"),
    dev(0x10DE, 0x0217, 1, "NV48 (217h)"),
    dev(0x10DE, 0x0218, 1, "NV48 (218h)"),
    dev(0x10DE, 0x0219, 1, "NV48 (219h)"),
    dev(0x10DE, 0x021A, 1, "NV48 (21Ah)"),
    dev(0x10DE, 0x021B, 1, "NV48 (21Bh)"),
    dev(0x10DE, 0x021C, 1, "NV48 (21Ch)"),
    dev(0x10DE, 0x021D, 1, "NV48 (21Dh)"),
    dev(0x10DE, 0x021E, 1, "NV48 (21Eh)"),
    dev(0x10DE, 0x021F, 1, "NV48 (21Fh)"),
    dev(0x10DE, 0x0220, 1, "NV44A (220h)"),
    dev(0x10DE, 0x0221, 1, "NV44A (221h)"),
    dev(0x10DE, 0x0222, 1, "NV44A (222h)"),
    dev(0x10DE, 0x0223, 1, "NV44A (223h)"),
    dev(0x10DE, 0x0224, 1, "NV44A (224h)"),
    dev(0x10DE, 0x0225, 1, "NV44A (225h)"),
    dev(0x10DE, 0x0226, 1, "NV44A (226h)"),
    dev(0x10DE, 0x0227, 1, "NV44A (227h)"),
    dev(0x10DE, 0x0228, 1, "NV44A (228h)"),
    dev(0x10DE, 0x0229, 1, "NV44A (229h)"),
    dev(0x10DE, 0x022A, 1, "NV44A (22Ah)"),
    dev(0x10DE, 0x022B, 1, "NV44A (22Bh)"),
    dev(0x10DE, 0x022C, 1, "NV44A (22Ch)"),
    dev(0x10DE, 0x022D, 1, "NV44A (22Dh)"),
    dev(0x10DE, 0x022E, 1, "NV44A (22Eh)"),
    dev(0x10DE, 0x022F, 1, "NV44A (22Fh)"),
    dev(0x10DE, 0x0230, 1, "NV46A (230h)"),
    dev(0x10DE, 0x0231, 1, "NV46A (231h)"),
    dev(0x10DE, 0x0232, 1, "NV46A (232h)"),
    dev(0x10DE, 0x0233, 1, "NV46A (233h)"),
    dev(0x10DE, 0x0234, 1, "NV46A (234h)"),
    dev(0x10DE, 0x0235, 1, "NV46A (235h)"),
    dev(0x10DE, 0x0236, 1, "NV46A (236h)"),
    dev(0x10DE, 0x0237, 1, "NV46A (237h)"),
    dev(0x10DE, 0x0238, 1, "NV46A (238h)"),
    dev(0x10DE, 0x0239, 1, "NV46A (239h)"),
    dev(0x10DE, 0x023A, 1, "NV46A (23Ah)"),
    dev(0x10DE, 0x023B, 1, "NV46A (23Bh)"),
    dev(0x10DE, 0x023C, 1, "NV46A (23Ch)"),
    dev(0x10DE, 0x023D, 1, "NV46A (23Dh)"),
    dev(0x10DE, 0x023E, 1, "NV46A (23Eh)"),
    dev(0x10DE, 0x023F, 1, "NV46A (23Fh)"),
    dev(0x10DE, 0x0240, 1, "NV4D (240h)"),
    dev(0x10DE, 0x0241, 1, "NV4D (241h)"),
    dev(0x10DE, 0x0242, 1, "NV4D (242h)"),
    dev(0x10DE, 0x0243, 1, "NV4D (243h)"),
    dev(0x10DE, 0x0244, 1, "NV4D (244h)"),
    dev(0x10DE, 0x0245, 1, "NV4D (245h)"),
    dev(0x10DE, 0x0246, 1, "NV4D (246h)"),
    dev(0x10DE, 0x0247, 1, "NV4D (247h)"),
    dev(0x10DE, 0x0248, 1, "NV4D (248h)"),
    dev(0x10DE, 0x0249, 1, "NV4D (249h)"),
    dev(0x10DE, 0x024A, 1, "NV4D (24Ah)"),
    dev(0x10DE, 0x024B, 1, "NV4D (24Bh)"),
    dev(0x10DE, 0x024C, 1, "NV4D (24Ch)"),
    dev(0x10DE, 0x024D, 1, "NV4D (24Dh)"),
    dev(0x10DE, 0x024E, 1, "NV4D (24Eh)"),
    dev(0x10DE, 0x024F, 1, "NV4D (24Fh)"),
    dev(0x10DE, 0x0250, 1, "NV25 (GeForce4 Ti 4600)"),
    dev(0x10DE, 0x0251, 1, "NV25 (GeForce4 Ti 4400)"),
    dev(0x10DE, 0x0252, 1, "NV25 (252h)"),
    dev(0x10DE, 0x0253, 1, "NV25 (GeForce4 Ti 4200)"),
    dev(0x10DE, 0x0254, 1, "NV25 (254h)"),
    dev(0x10DE, 0x0255, 1, "NV25 (255h)"),
    dev(0x10DE, 0x0256, 1, "NV25 (256h)"),
    dev(0x10DE, 0x0257, 1, "NV25 (257h)"),
    dev(0x10DE, 0x0258, 1, "NV25 (Quadro4 900 XGL)"),
    dev(0x10DE, 0x0259, 1, "NV25 (Quadro4 750 XGL)"),
    dev(0x10DE, 0x025A, 1, "NV25 (25Ah)"),
    dev(0x10DE, 0x025B, 1, "NV25 (Quadro4 700 XGL)"),
    dev(0x10DE, 0x025C, 1, "NV25 (25Ch)"),
    dev(0x10DE, 0x025D, 1, "NV25 (25Dh)"),
    dev(0x10DE, 0x025E, 1, "NV25 (25Eh)"),
    dev(0x10DE, 0x025F, 1, "NV25 (25Fh)"),
    dev(0x10DE, 0x0280, 1, "NV28 (GeForce4 Ti 4800)"),
    dev(0x10DE, 0x0281, 1, "NV28 (GeForce4 Ti 4200)"),
    dev(0x10DE, 0x0282, 1, "NV28 (GeForce4 Ti 4800 SE)"),
    dev(0x10DE, 0x0283, 1, "NV28 (NV28 (283h))"),
    dev(0x10DE, 0x0284, 1, "NV28 (NV28 (284h)"),
    dev(0x10DE, 0x0285, 1, "NV28 (NV28 (285h))"),
    dev(0x10DE, 0x0286, 1, "NV28 (GeForce4 4200 Go)"),
    dev(0x10DE, 0x0287, 1, "NV28 (287h)"),
    dev(0x10DE, 0x0288, 1, "NV28 (Quadro4 980 XGL)"),
    dev(0x10DE, 0x0289, 1, "NV28 (Quadro4 780 XGL)"),
    dev(0x10DE, 0x028A, 1, "NV28 (28Ah)"),
    dev(0x10DE, 0x028B, 1, "NV28 (28Bh)"),
    dev(0x10DE, 0x028C, 1, "NV28 (Quadro4 700 GoGL)"),
    dev(0x10DE, 0x028D, 1, "NV28 (28Dh)"),
    dev(0x10DE, 0x028E, 1, "NV28 (28Eh)"),
    dev(0x10DE, 0x028F, 1, "NV28 (28Fh)"),
    dev(0x10DE, 0x02E0, 1, "BR02-A04 (2E0h)"),
    dev(0x10DE, 0x02E1, 1, "BR02-A04 (2E1h)"),
    dev(0x10DE, 0x02E2, 1, "BR02-A04 (2E2h)"),
    dev(0x10DE, 0x02E3, 1, "BR02-A04 (2E3h)"),
    dev(0x10DE, 0x02E4, 1, "BR02-A04 (2E4h)"),
    dev(0x10DE, 0x02E5, 1, "BR02-A04 (2E5h)"),
    dev(0x10DE, 0x02E6, 1, "BR02-A04 (2E6h)"),
    dev(0x10DE, 0x02E7, 1, "BR02-A04 (2E7h)"),
    dev(0x10DE, 0x0300, 1, "NV30 (NV30M)"),
    dev(0x10DE, 0x0301, 1, "NV30 (GeForce FX 5800 Ultra)"),
    dev(0x10DE, 0x0302, 1, "NV30 (GeForce FX 5800)"),
    dev(0x10DE, 0x0303, 1, "NV30 (303h)"),
    dev(0x10DE, 0x0304, 1, "NV30 (304h)"),
    dev(0x10DE, 0x0305, 1, "NV30 (305h)"),
    dev(0x10DE, 0x0306, 1, "NV30 (306h)"),
    dev(0x10DE, 0x0307, 1, "NV30 (307h)"),
    dev(0x10DE, 0x0308, 1, "NV30 (Quadro FX 2000)"),
    dev(0x10DE, 0x0309, 1, "NV30 (Quadro FX 1000)"),
    dev(0x10DE, 0x030A, 1, "NV30 (ICE FX 2000)"),
    dev(0x10DE, 0x030B, 1, "NV30 (30Bh)"),
    dev(0x10DE, 0x030C, 1, "NV30 (30Ch)"),
    dev(0x10DE, 0x030D, 1, "NV30 (30Dh)"),
    dev(0x10DE, 0x030E, 1, "NV30 (30Eh)"),
    dev(0x10DE, 0x030F, 1, "NV30 (30Fh)"),
    dev(0x10DE, 0x0310, 1, "NV31 (310h)"),
    dev(0x10DE, 0x0311, 1, "NV31 (GeForce FX 5600 Ultra"),
    dev(0x10DE, 0x0312, 1, "NV31 (GeForce FX 5600)"),
    dev(0x10DE, 0x0313, 1, "NV31 (313h)"),
    dev(0x10DE, 0x0314, 1, "NV31 (GeForce FX 5600SE)"),
    dev(0x10DE, 0x0315, 1, "NV31 (315h)"),
    dev(0x10DE, 0x0316, 1, "NV31 (NV31M)"),
    dev(0x10DE, 0x0317, 1, "NV31 (NV31M Pro)"),
    dev(0x10DE, 0x0318, 1, "NV31 (NV31GL)"),
    dev(0x10DE, 0x0319, 1, "NV31 (NV31GL)"),
    dev(0x10DE, 0x031A, 1, "NV31 (GeForce FX Go5600)"),
    dev(0x10DE, 0x031B, 1, "NV31 (GeForce FX Go5650)"),
    dev(0x10DE, 0x031C, 1, "NV31 (Quadro FX Go700)"),
    dev(0x10DE, 0x031D, 1, "NV31 (NV31GLM)"),
    dev(0x10DE, 0x031E, 1, "NV31 (NV31GLM Pro)"),
    dev(0x10DE, 0x031F, 1, "NV31 (NV31GLM Pro)"),
    dev(0x10DE, 0x0320, 1, "NV34 (320h)"),
    dev(0x10DE, 0x0321, 1, "NV34 (GeForce FX 5200 Ultra"),
    dev(0x10DE, 0x0322, 1, "NV34 (GeForce FX 5200)"),
    dev(0x10DE, 0x0323, 1, "NV34 (GeForce FX 5200SE)"),
    dev(0x10DE, 0x0324, 1, "NV34 (GeForce FX Go5200)"),
    dev(0x10DE, 0x0325, 1, "NV34 (GeForce FX Go5250)"),
    dev(0x10DE, 0x0326, 1, "NV34 (326h)"),
    dev(0x10DE, 0x0327, 1, "NV34 (327h)"),
    dev(0x10DE, 0x0328, 1, "NV34 (GeForce FX Go5200 32M/64M)"),
    dev(0x10DE, 0x0329, 1, "NV34 (NV34MAP)"),
    dev(0x10DE, 0x032A, 1, "NV34 (NV34GL ,32Ah)"),
    dev(0x10DE, 0x032B, 1, "NV34 (Quadro FX 500)"),
    dev(0x10DE, 0x032C, 1, "NV34 (NV34GLM)"),
    dev(0x10DE, 0x032D, 1, "NV34 (GeForce FX Go5100)"),
    dev(0x10DE, 0x032E, 1, "NV34 (32Eh)"),
    dev(0x10DE, 0x032F, 1, "NV34 (NV34GL)"),
    dev(0x10DE, 0x0330, 1, "NV35 (GeForce FX 5900 Ultra)"),
    dev(0x10DE, 0x0331, 1, "NV35 (GeForce FX 5900"),
    dev(0x10DE, 0x0332, 1, "NV35 (332h)"),
    dev(0x10DE, 0x0333, 1, "NV38 (NV38-U (333h)"),
    dev(0x10DE, 0x0334, 1, "NV38 (334h)"),
    dev(0x10DE, 0x0335, 1, "NV35 (335h)"),
    dev(0x10DE, 0x0336, 1, "NV35 (336h)"),
    dev(0x10DE, 0x0337, 1, "NV35 (337h)"),
    dev(0x10DE, 0x0338, 1, "NV35 (Quadro FX 3000)"),
    dev(0x10DE, 0x0339, 1, "NV35 (339h)"),
    dev(0x10DE, 0x033A, 1, "NV35 (33Ah)"),
    dev(0x10DE, 0x033B, 1, "NV35 (33Bh)"),
    dev(0x10DE, 0x033C, 1, "NV35 (33Ch)"),
    dev(0x10DE, 0x033D, 1, "NV35 (33Dh)"),
    dev(0x10DE, 0x033E, 1, "NV35 (33Eh)"),
    dev(0x10DE, 0x033F, 1, "NV35 (33Fh)"),
    dev(0x10DE, 0x0340, 1, "NV36 (340h)"),
    dev(0x10DE, 0x0341, 1, "NV36 (GeForce 5700"),
    dev(0x10DE, 0x0342, 1, "NV36 (342h)"),
    dev(0x10DE, 0x0343, 1, "NV36 (343h)"),
    dev(0x10DE, 0x0344, 1, "NV36 (344h)"),
    dev(0x10DE, 0x0345, 1, "NV36 (345h)"),
    dev(0x10DE, 0x0346, 1, "NV36 (346h)"),
    dev(0x10DE, 0x0347, 1, "NV36 (NV36M ,347h)"),
    dev(0x10DE, 0x0348, 1, "NV36 (NV36M ,348h)"),
    dev(0x10DE, 0x0349, 1, "NV36 (NV36M Pro ,349h)"),
    dev(0x10DE, 0x034A, 1, "NV36 (34Ah)"),
    dev(0x10DE, 0x034B, 1, "NV36 (NV36MAP ,34B)"),
    dev(0x10DE, 0x034C, 1, "NV36 (NV36GLM ,34Ch)"),
    dev(0x10DE, 0x034D, 1, "NV36 (34Dh)"),
    dev(0x10DE, 0x034E, 1, "NV36 (NV36GL ,34Eh)"),
    dev(0x10DE, 0x034F, 1, "NV36 (NV36GL ,34Fh)"),
}};
// The table that the functions below search and print. A device_index handed out by mapNV is a
// position in this array, so inserting or moving a row changes both the index of later rows and
// which card is found first. It is initialised from a constexpr table and is therefore complete
// before any dynamic initialisation runs.
const std::array<TX_PCIDEVINFO, NV_DEVICE_ROWS> device = device_table;

// Maps the NV_WINDOW_SIZE bytes of registers at physical address bar0 and stores the mapping in
// run.nv_base, replacing the one that was there. Every register access through the run goes to the
// card mapped last, so values read from one card must be read again after this succeeds for
// another. On failure the run is left with the empty result, not with the previous card.
bool map_nv_window(NvRun& run, uint32_t bar0)
{
    run.nv_base = hw::mmap(bar0, NV_WINDOW_SIZE, 0, 0, 0, 0);
    return static_cast<bool>(run.nv_base);
}

// Sets the NV_PROM_OPEN bits in register NV_REG_200 and returns the value the register had before,
// so that a caller wanting to undo the change can write it back. Needs run.nv_base to be mapped.
uint32_t open_prom_window(const NvRun& run)
{
    const uint32_t r200 = run.nv_base.rd(NV_REG_200);
    // When the bits are already set the register is not written at all. Otherwise they are ORed
    // into the value just read, which keeps the other bits as they were.
    if (!(r200 & NV_PROM_OPEN))
        run.nv_base.wd(NV_REG_200, r200 | NV_PROM_OPEN);
    // This is the value from before the write: if this call did the opening, the NV_PROM_OPEN bits
    // are still clear in it.
    return r200;
}

// Reduces the strap register to 0 or 1, with 1 meaning NV_STRAP_SERIAL is set, so later code can
// pick the kind of EEPROM without touching the register. The flag belongs to the card mapped at
// the time of the call. After mapNV has moved to another board it is stale until this runs again,
// as run_program does for the second board.
void read_chip_flag(NvRun& run) { run.chip_flag = (run.nv_base.rd(NV_STRAP) & NV_STRAP_SERIAL) ? 1 : 0; }

// Saves the host clock register and clears its bits 28 and 29, but only when the scan asked for
// it. There is a single save slot in the run, so each override needs its restore before the next
// override: a second call in between would save the already changed value. The restore must also
// come before another card is mapped, because both functions act on whatever run.nv_base points
// to.
void override_host_clock(NvRun& run)
{
    if (run.scan.host_clk_override_flag == 1) {
        // The whole register is kept, not just the two bits, since the restore writes the full
        // value back.
        run.dw_save_host_clk = run.nv_base.rd(NV_HOST_CLOCK);
        // The mask 0xCFFFFFFF is the complement of 0x30000000. A register holding 0x3F001234
        // becomes 0x0F001234, for example.
        run.nv_base.wd(NV_HOST_CLOCK, run.dw_save_host_clk & 0xCFFFFFFF);
    }
}

// Writes the saved value back to the card mapped now, so that must be the card override_host_clock
// ran on.
void restore_host_clock(NvRun& run)
{
    // The same test as in override_host_clock: without the flag nothing was saved, and writing
    // dw_save_host_clk would put an unrelated value into the register.
    if (run.scan.host_clk_override_flag == 1)
        run.nv_base.wd(NV_HOST_CLOCK, run.dw_save_host_clk);
}

// Looks up one card by vendor and device ID, and returns 1 when found or 0 when not, leaving both
// outputs untouched in that case. run.nIndex selects among cards that share this ID: 0 is the
// first and 1 the second, so index 1 matches an ID only when at least two such cards are present.
// The location is packed with the bus in the high byte and device and function in the low one. Bus
// 1, device 5, function 0 has devfn 0x28 and gives 0x0128.
short get_pci_busDeviceNo(const NvRun& run, unsigned int PCI_vend, unsigned int PCI_dev, WORD* bus_dev,
                          WORD* nvchip_type)
{
    uint8_t bus = 0, devfn = 0;
    // The device ID goes first here and the vendor second, the reverse of this function's own
    // parameters.
    if (!hw::PCI_find_device(static_cast<uint16_t>(PCI_dev), static_cast<uint16_t>(PCI_vend),
                             static_cast<uint16_t>(run.nIndex), &bus, &devfn))
        return 0;
    *bus_dev = static_cast<WORD>((bus << 8) | devfn);
    *nvchip_type = static_cast<WORD>(PCI_dev);
    // nvchip_type is simply the PCI device ID that was searched for; nothing is read from the chip
    // to obtain it.
    return 1;
}

// Reads a 32-bit configuration register as two 16-bit halves. reg counts doublewords, not bytes: 1
// is byte offset 4 (command and status), and 4 is offset 0x10 (the first base address). Failure
// prints a message and returns -1, which is the same bit pattern as a register reading 0xFFFFFFFF,
// so the result alone does not tell the two apart.
int PCI_read_config_reg(short int busDeviceNo, int reg)
{
    // For bus 0x80 and above the packed location is negative as a short. Going through uint16_t
    // first makes the shift work on the plain bit pattern: 0x8128 yields bus 0x81.
    uint8_t bus = static_cast<uint8_t>(static_cast<uint16_t>(busDeviceNo) >> 8);
    uint8_t devfn = static_cast<uint8_t>(busDeviceNo & 0xFF);
    uint8_t off = static_cast<uint8_t>(reg * 4);
    uint32_t lsw = 0, msw = 0;
    if (!hw::platform().pcibios_read(bus, devfn, off, 2, &lsw)) {
        std::printf("Reading PCI config lsw failed\n");
        return -1;
    }
    // The upper half sits two bytes further on. It is read only after the lower half succeeded, so
    // at most one message is printed per call.
    if (!hw::platform().pcibios_read(bus, devfn, static_cast<uint8_t>(off + 2), 2, &msw)) {
        std::printf("Reading PCI config msw failed\n");
        return -1;
    }
    // The halves are joined as unsigned values and converted to int last, so a set top bit does
    // not overflow in the shift. With msw 0xFD00 and lsw 0x0000 the bits are 0xFD000000, which the
    // caller sees as a negative int and has to cast back to unsigned.
    return static_cast<int>(((msw & 0xFFFF) << 16) | (lsw & 0xFFFF));
}

// Writes only the lower 16 bits of the doubleword numbered reg; the upper half of value is
// dropped. For reg 1 this matters: the command register is in the lower half, while the status
// register in the upper half has bits that are cleared by writing ones to them. Callers can thus
// pass back a full value from PCI_read_config_reg without disturbing the status bits.
void PCI_write_config_word(short int busDeviceNo, int reg, int value)
{
    uint8_t bus = static_cast<uint8_t>(static_cast<uint16_t>(busDeviceNo) >> 8);
    uint8_t devfn = static_cast<uint8_t>(busDeviceNo & 0xFF);
    hw::PCI_ww(bus, devfn, static_cast<uint8_t>(reg * 4), static_cast<uint16_t>(value));
}

// Prints the table's name and IDs for a card already found; nothing is read from the hardware.
// device_index is used directly as an array position, so it has to be one that mapNV stored.
void display_PCI_device_info(short int device_index)
{
    const TX_PCIDEVINFO& row = device[static_cast<size_t>(device_index)];
    // The precision stops the output at 32 characters, because a name that long has no NUL behind
    // it in the row.
    std::printf("Chip name=%.32s, ", row.name);
    std::printf("VendorID=0x%04X, ", row.vendID);
    // Here the width is a minimum of two digits, so ID 0x0028 prints as 0x28 and 0x0141 as 0x141,
    // while the vendor ID above is padded to four.
    std::printf("DeviceID=0x%02X\n", row.devID);
}

// Finds a supported card, enables its memory decoding, maps its registers and opens the PROM
// window, in that order, since each step depends on the one before. run.nIndex must be set
// beforehand, as it decides which of several cards with the same ID is taken. device_index is
// stored as soon as a card is found, even if mapping then fails, but nvchip_type only on full
// success. The chip flag and the host clock are not handled here; callers do that afterwards.
TX_NVBOOL mapNV(NvRun& run, WORD* nvchip_type, short int* device_index)
{
    WORD bus_dev = 0, chip = 0;
    // One past the last row stands for "nothing found", since every smaller value is a valid
    // index.
    size_t found = device.size();
    // Table order decides, not the order on the bus. With nIndex 0 and both a 0x0322 and a 0x0110
    // card installed, the 0x0110 card is taken, because its row comes first.
    for (size_t i = 0; i < device.size(); ++i) {
        // Besides the unsupported IDs this skips the placeholder rows, whose vendor and device IDs
        // are zero and describe no real card.
        if (device[i].OK != 1)
            continue;
        if (get_pci_busDeviceNo(run, device[i].vendID, device[i].devID, &bus_dev, &chip) == 1) {
            found = i;
            break;
        }
    }
    if (found == device.size()) {
        std::printf("\nSupported device not found. Supported devices are:\n");
        // Lists the rows the search really tried. In the format, 15 is the minimum width, which
        // right-aligns short names, and 32 is the cap for names without a NUL.
        for (const TX_PCIDEVINFO& row : device)
            if (row.OK == 1)
                std::printf("%15.32s (PCI ID=0x%02x)\n", row.name, row.devID);
        return NVBOOL_False;
    }
    const TX_PCIDEVINFO& row = device[found];
    *device_index = static_cast<short>(found);

    // The configuration helpers take the packed location as a signed short and convert it back to
    // unsigned themselves, so buses from 0x80 up survive the round trip.
    short bdn = static_cast<short>(bus_dev);
    // Register 1 holds command in its lower half and status in its upper half.
    int command = PCI_read_config_reg(bdn, 1);
    // The current bits are kept and only bit 1 is added, so 0x0005 becomes 0x0007. Until this bit
    // is set the card does not answer memory cycles, so it must come before the first register
    // access, which is the one in open_prom_window.
    PCI_write_config_word(bdn, 1, command | 2);  // memory space enable

    // Register 4 is the first base address register. The cast undoes the signed return type for
    // addresses with the top bit set, such as 0xFD000000.
    uint32_t bar0 = static_cast<uint32_t>(PCI_read_config_reg(bdn, 4));
    if (!map_nv_window(run, bar0)) {
        std::printf("Cannot map %.32s with PCI ID=0x%02x.\n", row.name, row.devID);
        return NVBOOL_False;
    }
    std::printf("NV PCI base address: 0x%08x.\n", run.nv_base.phys);

    // The earlier register value is discarded, so the window stays open after mapNV returns. The
    // call needs the mapping made just above.
    open_prom_window(run);
    *nvchip_type = static_cast<WORD>(row.devID);
    return NVBOOL_True;
}

// Maps the card with index k and reports where it sits on the bus. run.nIndex stays at k and the
// run stays mapped to this card after the call, so a caller trying several cards ends up on the
// last one that was mapped. The outputs bus and device_no are written only on success.
bool map_nv_card(NvRun& run, int k, WORD* nvchip_type, uint8_t* bus, uint8_t* device_no)
{
    run.nIndex = k;
    short index = 0;
    if (mapNV(run, nvchip_type, &index) != NVBOOL_True)
        return false;
    // mapNV does not hand out the location, so the card is looked up a second time. With the same
    // row and the same nIndex the search gives the same card. The chip type it also returns goes
    // into t and is not used, as mapNV has already filled nvchip_type.
    WORD bd = 0, t = 0;
    const TX_PCIDEVINFO& row = device[static_cast<size_t>(index)];
    // The packed result is then split: the low byte holds the device number in its upper five bits
    // and the function in the lower three, so 0x0128 gives bus 1 and, from 0x28 >> 3, device 5.
    if (get_pci_busDeviceNo(run, row.vendID, row.devID, &bd, &t) != 1)
        return false;
    *bus = static_cast<uint8_t>(bd >> 8);
    *device_no = static_cast<uint8_t>((bd & 0xFF) >> 3);
    return true;
}

// Finds which index belongs to the card at a given bus and device number, by mapping the
// candidates one after the other. On a match it returns the index and leaves the run mapped to
// that card, with nvchip_type set for it, ready for use. The function number plays no part in the
// comparison. A result of -1 does not undo anything: the run and nvchip_type then reflect the last
// attempt, not the state before the call.
int find_nv_card(NvRun& run, uint8_t bus, uint8_t device_no, WORD* nvchip_type)
{
    // The second index is tried only when the scan reported two boards; otherwise that search
    // would fail and print the list of supported devices.
    const int cards = run.scan.DualVGA == 1 ? 2 : 1;
    for (int k = 0; k < cards; ++k) {
        uint8_t b = 0, d = 0;
        // The location is compared only if mapping succeeded. A card that cannot be mapped is
        // passed over and the next index is still tried.
        if (map_nv_card(run, k, nvchip_type, &b, &d) && b == bus && d == device_no)
            return k;
    }
    // Index 0 is a valid answer, so callers must compare with -1 and not treat the result as a
    // truth value.
    return -1;
}
