// The byte layout of a video BIOS image, shared by both roads: the
// expansion-ROM header, the PCI data structure, the ATI ROM header with the
// BIOS part number, the board record ("$HX"), the sign-on message, the
// markers of legacy images, the BIOS file container ("$HX0"), the two
// checksums and the HDCP limits.
//
// Every reader takes the bytes it may look at (a file buffer, a copy of the
// ROM window) and never reads past them: an item that would lie, even in
// part, beyond the bytes held counts as absent. "Not found" is a value
// (NOT_FOUND, found == false), never an accident. All numbers in an image
// are little-endian. The readers are pure: no hardware, no output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace image {

using Bytes = std::span<const uint8_t>;

constexpr long NOT_FOUND = -1;

// ---- Bounded primitives --------------------------------------------------

// Whether `width` bytes starting at `off` lie inside `b` (no wrap).
constexpr bool holds(Bytes b, size_t off, size_t width) {
    return width <= b.size() && off <= b.size() - width;
}

// Little-endian reads; false (and *out untouched) when the item lies past b.
bool read_u8(Bytes b, size_t off, uint8_t* out);
bool read_u16(Bytes b, size_t off, uint16_t* out);
bool read_u32(Bytes b, size_t off, uint32_t* out);

// Lowest start offset in [first, last] (both included) at which the `n`
// bytes of `pat` stand wholly inside `b`; NOT_FOUND otherwise.
long find_bytes(Bytes b, size_t first, size_t last, const void* pat, size_t n);
// The same for a NUL-terminated text, compared over its own length.
long find_text(Bytes b, size_t first, size_t last, const char* text);

// ---- 1. Expansion-ROM header ---------------------------------------------

constexpr size_t BLOCK = 512;               // unit of the length byte
constexpr size_t MAX_IMAGE = 255 * BLOCK;   // 130560
constexpr size_t OFF_LENGTH = 2;
constexpr size_t OFF_PCI_POINTER = 0x18;
constexpr size_t OFF_ATI_POINTER = 0x48;
constexpr size_t OFF_LEGACY_9 = 0x56;       // '9' here: legacy card number 1

// The expansion-ROM signature: bytes 0 and 1.
constexpr uint8_t ROM_SIGNATURE_0 = 0x55;
constexpr uint8_t ROM_SIGNATURE_1 = 0xAA;
// Bytes 0 and 1 are 0x55 0xAA.
bool has_rom_signature(Bytes b);
// The length byte (offset 2) x 512; 0 when the byte is 0 or not held.
uint32_t image_length(Bytes b);

// ---- 2. PCI data structure -----------------------------------------------

constexpr size_t PCIR_SEARCH_LAST = 1023;   // the search tries offsets 0..1023

struct PciIds {
    bool found = false;       // vendor and device ID lie inside the bytes held
    uint32_t offset = 0;      // of the structure
    bool signature = false;   // "PCIR" stands at offset (the pointer road does not require it)
    uint16_t vendor = 0;
    uint16_t device = 0;
};

// Through the 16-bit pointer at 0x18 (the program commands' `PCIpointer`).
// A pointer of 0 means the image has none. The signature is reported, not
// required.
PciIds pci_ids_by_pointer(Bytes b);
// First offset in 0..1023 at which "PCIR" stands; NOT_FOUND otherwise.
long find_pcir(Bytes b);
// Through that search; not found when "PCIR" is absent or its IDs lie past b.
PciIds pci_ids_by_search(Bytes b);

// ---- 3. ATI ROM header and BIOS part number ------------------------------

constexpr size_t ATI_PARTNUM_POINTER = 18;  // within the ATI ROM header
constexpr size_t PARTNUM_LEN = 13;          // "113-" and nine more characters
constexpr size_t PARTNUM_BUF = PARTNUM_LEN + 1;

// The BIOS part number of `rombuf`: `*ATiROMpointer` = the word at 0x48
// (0 when not held); the text starts at the word at ATiROMpointer + 18 and
// ends at its NUL (or at the end of the bytes held). At its first "113-",
// copies the 13 characters there into BiosPartNum with a NUL after them
// (a NUL among them ends the text; the rest is zeroed) and returns 0.
// Returns 1, BiosPartNum untouched, when there is no part number or its 13
// characters would lie past the bytes held. ATiROMpointer may be null.
int PartNumSearch(Bytes rombuf, char* BiosPartNum, uint16_t* ATiROMpointer);

// Version number of a part number: the first 7 characters and every '-'
// read as '0', the whole read as a decimal number up to the first
// non-digit. 113-70342-118 gives 420118; an empty part number 0.
long part_number_version(const char* part);
// Two part numbers belong to the same board when their first 7 characters
// agree (two empty part numbers do).
bool part_numbers_same_board(const char* a, const char* b);

// ---- 4. Board record ------------------------------------------------------

constexpr size_t RECORD_SEARCH_FIRST = 0x80;
constexpr size_t RECORD_SEARCH_LAST = 0xFFFE;
constexpr size_t REC_VERSION = 3;
constexpr size_t REC_MODEL1 = 4;
constexpr size_t REC_LETTER = 12;
constexpr size_t REC_NUMBER = 13;
constexpr size_t REC_CARD = 14;
constexpr size_t REC_MODEL2 = 32;
constexpr size_t REC_SUFFIX = 189;
constexpr size_t MODEL_PART = 8;
constexpr uint8_t REC_TWO_PART_NAME = 18;   // from this version the name has two parts
constexpr uint8_t REC_SUFFIX_VERSION = 22;  // from this version the BIOS version has a suffix
constexpr uint8_t NO_CARD_NUMBER = 0xFF;

// Bytes a record of `version` occupies (its last field included).
constexpr size_t record_size(uint8_t version) {
    return version >= REC_SUFFIX_VERSION ? REC_SUFFIX + 1
         : version >= REC_TWO_PART_NAME  ? REC_MODEL2 + MODEL_PART
                                         : REC_CARD + 1;
}

struct BoardRecord {
    bool found = false;      // a complete record stands at `offset`
    bool truncated = false;  // "$HX" stands at `offset` but its fields run past the bytes held
    uint32_t offset = 0;
    uint8_t version = 0;
    char model[2 * MODEL_PART + 1] = {};  // composed name, ends at its first NUL
    char letter = 0;
    uint8_t number = 0;
    bool has_suffix = false;              // version 22 or more
    char suffix = 0;
    uint8_t card_number = NO_CARD_NUMBER;
};

// Lowest offset in 128..65534 at which "$HX" stands wholly inside b.
long find_board_record(Bytes b);
// The record at that offset. A record whose fields (as its version has
// them) lie past the bytes held counts as absent: found false, truncated
// true, card_number 0xFF.
BoardRecord read_board_record(Bytes b);
// "F12" or, with a suffix, "F12a"; out holds at least 8 bytes. A NUL
// letter or suffix ends the text there, as printing it would.
void format_bios_version(const BoardRecord& r, char* out, size_t cap);

// ---- 5. Sign-on message --------------------------------------------------

constexpr size_t SIGNON_OFFSET = 130;
constexpr size_t SIGNON_SKIP = 3;        // a space at 130: the text starts at 133
constexpr size_t SIGNON_LAST = 257;      // the text never runs past this offset
constexpr size_t SIGNON_MAX = 128;
constexpr size_t SIGNON_SEARCH_FIRST = 128;
constexpr size_t SIGNON_SEARCH_LAST = 511;

struct SignOn {
    uint32_t offset = 0;       // where the text starts
    uint32_t length = 0;       // characters before its NUL (or its limit)
    bool from_prefix = false;  // taken from an "HX-"/"ZT-" text
    char text[SIGNON_MAX + 1] = {};
};

// The sign-on message by its rule: the text at 130 (133 after a space),
// ending at its NUL and never past 257; when its first character is '9' or
// lower, the text at the lowest "HX-" or "ZT-" in 128..511 instead (up to
// 128 characters or its NUL), if there is one. Bytes not held end a text.
SignOn read_sign_on(Bytes b);

// ---- 6. Markers of legacy images -----------------------------------------

constexpr size_t LEGACY_FIRST = 128;
constexpr size_t LEGACY_LAST = 639;

// Lowest offset in 128..639 at which `marker` stands; NOT_FOUND otherwise.
long find_legacy_marker(Bytes b, const char* marker);

// What the legacy board table says of an image without a board record.
struct LegacyBoard {
    bool has_device = false;       // "PCIR" found in 0..1023 with its device ID
    uint16_t device = 0;
    const char* model = nullptr;   // null: no model line ("KQ" board without memory marker)
    const char* version = nullptr; // null: no version line
    uint8_t card_number = NO_CARD_NUMBER;
};
LegacyBoard legacy_board(Bytes b);

// The card number of a legacy image by the legacy board table; 0xFF when
// the image is none of the legacy images.
uint8_t GetCardNoForNoTable(Bytes buf);

// The card number of a file image: its board record's, else the legacy
// table's.
uint8_t file_card_number(Bytes image);
// The card-number rule: usable when the check is off, when the board has
// no card number (0xFF), or when the two agree.
constexpr bool card_number_fits(uint8_t board, uint8_t file, bool uncheck) {
    return uncheck || board == NO_CARD_NUMBER || board == file;
}

// ---- 7. BIOS file container ----------------------------------------------

constexpr size_t SLOTS = 8;
constexpr size_t FILEHEADER_SIZE = 36;
constexpr size_t IDENTITY_READ = 65536;  // bytes of an image read for the identity checks

struct FILEHEADER {
    char ID[4];                       // "$HX0"
    uint32_t MemTypeOffset[SLOTS];    // file offset of each slot's image; 0: empty
};
struct FILEHEADER1 {                  // the NVIDIA road's copy, same layout
    char ID[4];
    uint32_t MemTypeOffset[SLOTS];
};

static_assert(sizeof(FILEHEADER) == FILEHEADER_SIZE && sizeof(FILEHEADER1) == FILEHEADER_SIZE);

enum FileKind { FILE_NOT_BIOS = 0, FILE_SINGLE = 1, FILE_CONTAINER = 2 };

// The first 36 bytes of a file, decoded; bytes the file lacks read as 0
// (so their slots are empty).
FILEHEADER read_file_header(Bytes file);
FileKind file_kind(Bytes file);

// The bytes of one slot's image as the identity checks read them: from the
// slot's offset, at most 65536, never past the file. Empty when the offset
// lies at or past the end of the file.
Bytes slot_image(Bytes file, uint32_t offset);

struct ImageChoice {
    FileKind kind = FILE_NOT_BIOS;
    int slot = -1;             // slot index of the image taken; -1: single image, or none tried
    bool tried = false;        // an image was examined (false: not a BIOS file, or eight empty slots)
    uint32_t lPtr = 0;         // file offset of the image
    int32_t iSize = 0;         // its length byte x 512
    uint8_t cCardNo = 0;       // 0: usable on the board, 1: not
    bool newest = false;       // the taken container image carries a board record
};

// The image choice of a BIOS file against a board card number: a single
// image is taken as it is; of a container the first non-empty slot whose
// card number fits is taken, and when none fits the values of the last
// non-empty slot remain (cCardNo 1).
ImageChoice choose_image(Bytes file, uint8_t board_card_number, bool uncheck);

// ---- 8. Checksums --------------------------------------------------------

enum ImageCheck {
    IMAGE_OK = 0,
    IMAGE_NO_55 = 1,
    IMAGE_NO_AA = 2,
    IMAGE_ZERO_LENGTH = 3,
    IMAGE_BAD_SUM = 4,
    IMAGE_SHORT = 5,   // fewer bytes held than the length byte declares
};

// 8-bit sum of bytes 0 .. length - 1 that are held.
uint8_t image_checksum(Bytes b);
// Signature, length byte, checksum, in that order; the first failure counts.
// An image whose bytes are not all held cannot pass: IMAGE_SHORT.
ImageCheck check_image(Bytes b);

// The ROM checksum: bytes 0 .. length - 1 plus 0xFF for each offset from
// length to 65535 (no fill above 64 KB), low 16 bits. Returns false when the
// buffer holds fewer than `length` bytes (or no length byte); the missing
// bytes are then counted as 0xFF.
bool rom_checksum(Bytes b, uint16_t* sum);

// ---- 9. HDCP area --------------------------------------------------------

constexpr uint32_t HDCP_AREA = 1024;
// Where the HDCP area of a 64 KB part begins: the most an image may fill
// of it on an HDCP board.
constexpr uint32_t HDCP_LIMIT = 0x10000 - HDCP_AREA;

constexpr bool is_hdcp_chip(uint16_t chip_type) {
    return chip_type == 0x5157 || chip_type == 0x4C57;
}
// Bytes of a part of `part_size` an image may use on a board with
// `chip_type`: the top 1024 bytes are the HDCP area on HDCP boards
// (64512 of 64 KB, 130048 of 128 KB). A part size of 0 stays 0.
constexpr uint32_t usable_size(uint16_t chip_type, uint32_t part_size) {
    return is_hdcp_chip(chip_type) && part_size > HDCP_AREA ? part_size - HDCP_AREA : part_size;
}

} // namespace image
