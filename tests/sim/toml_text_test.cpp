// The one TOML string writer behind the machine files and the --state
// dump: every string it writes reads back as it was, whatever bytes it
// holds, or (a byte that is no part of UTF-8, which no TOML document may
// hold) is known not to.
#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "platform/common/machine_writer.h"
#include "platform/common/toml_text.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"

namespace {

// Every byte 0x00-0x7F once, then UTF-8 sequences that hold every byte
// that may stand in UTF-8 at all (each lead byte 0xC2-0xF4, each
// continuation byte 0x80-0xBF).
std::string every_utf8_byte()
{
    std::string s;
    for (int c = 0; c < 0x80; ++c)
        s += static_cast<char>(c);
    for (int c = 0x80; c <= 0xBF; ++c)
        s += std::string("\xC2") + static_cast<char>(c);
    for (int lead = 0xC3; lead <= 0xDF; ++lead)
        s += std::string(1, static_cast<char>(lead)) + "\x80";
    s += "\xE0\xA0\x80";
    for (int lead = 0xE1; lead <= 0xEF; ++lead)
        s += std::string(1, static_cast<char>(lead)) + "\x80\x80";
    s += "\xF0\x90\x80\x80";
    for (int lead = 0xF1; lead <= 0xF4; ++lead)
        s += std::string(1, static_cast<char>(lead)) + "\x80\x80\x80";
    return s;
}

std::string every_byte()
{
    std::string s;
    for (int c = 0; c < 0x100; ++c)
        s += static_cast<char>(c);
    return s;
}

std::string read_back(const std::string& quoted)
{
    toml::table t = toml::parse("v = " + quoted + "\n");
    return t["v"].value<std::string>().value_or("<not a string>");
}

TEST(TomlText, EveryByteThatUtf8HoldsReadsBackAsItWas)
{
    const std::string s = every_utf8_byte();
    EXPECT_TRUE(common::toml_exact(s));
    EXPECT_EQ(read_back(common::toml_text(s)), s);
    // A key likewise: bare when it may be, else quoted.
    toml::table keys = toml::parse(common::toml_key(s) + " = 1\n" + common::toml_key("card_1-a") + " = 2\n");
    EXPECT_EQ(keys[s].value<int>(), 1);
    EXPECT_EQ(common::toml_key("card_1-a"), "card_1-a");
}

// A byte that is no part of UTF-8 cannot stand in a TOML document: the
// text stays TOML (the byte as the character of its number), and the
// writer says beforehand that it will not read back.
TEST(TomlText, BytesThatAreNoPartOfUtf8AreKnownNotToReadBack)
{
    for (const char* bad : {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC3", "\xE0\x80\x80", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFE", "\xFF", "caf\xE9.rom"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(common::toml_exact(bad));
        EXPECT_NO_THROW(read_back(common::toml_text(bad)));
    }
    EXPECT_FALSE(common::toml_exact(every_byte()));
}

// Screen cells are bytes of a code page, each one character.
TEST(TomlText, ScreenCellsAreOneCharacterEach)
{
    const std::string cells = every_byte();
    const std::string back = read_back(common::toml_cells(cells));
    std::string bytes;  // each character, U+0000-U+00FF, as its number
    for (size_t i = 0; i < back.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(back[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else {
            ASSERT_TRUE(c == 0xC2 || c == 0xC3) << i;
            bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(back[++i]) & 0x3F));
        }
    }
    EXPECT_EQ(bytes, cells);
}

// A machine file whose strings and comments hold every byte value is
// TOML; its strings read back as written, and the loader takes a file
// name of every printable byte UTF-8 holds and refuses a control
// character in one by name.
TEST(TomlText, MachineFileWithEveryByteReadsBack)
{
    const std::string all = every_utf8_byte();
    qv::WrittenCard card;
    card.vendor = 0x1002;
    card.device_id = 0x4E44;
    card.comments = {every_byte()};
    card.ati = true;
    card.rom_type = 8;
    card.flash = qv::WrittenFlash{"SST39VF512", "", all, false};
    toml::table t;
    ASSERT_NO_THROW(t = toml::parse(qv::machine_toml({every_byte(), "\r\n"}, {card})));
    EXPECT_EQ(t["card"][0]["flash"]["content"].value<std::string>(), all);

    const std::string printable = all.substr(0x20, 0x7F - 0x20) + all.substr(0x80);
    card.flash->content = printable;
    sim::MachineSpec sheet;
    std::string why;
    ASSERT_TRUE(sim::load_machine_text(qv::machine_toml({}, {card}), "m.toml", "/nowhere", &sheet, &why)) << why;
    ASSERT_TRUE(sheet.cards.size() == 1 && sheet.cards[0].flash);
    EXPECT_EQ(sheet.cards[0].flash->content, printable);

    card.flash->content = std::string("card\x01.rom");
    EXPECT_FALSE(sim::load_machine_text(qv::machine_toml({}, {card}), "m.toml", "/nowhere", &sheet, &why));
    EXPECT_NE(why.find("a control character in a file name"), std::string::npos) << why;
}

// The state dump names the machine file as it is: a UTF-8 name read back
// from it is the name (it was written one character per byte, "Ã©" for
// "é").
TEST(TomlText, StateDumpNamesTheMachineFileAsItIs)
{
    sim::MachineSpec sheet = sim::default_machine();
    sheet.source = "/tmp/carte \xC3\xA9t\xC3\xA9 \xE2\x80\x94 \"1\"\\.toml";
    sim::Machine m;
    std::string why;
    ASSERT_TRUE(m.boot(sheet, &why)) << why;
    toml::table t = toml::parse(m.state_toml());
    EXPECT_EQ(t["machine"]["source"].value<std::string>(), sheet.source);
}

} // namespace
