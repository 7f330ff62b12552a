// The manuals against the programs and their tests: every option a page
// names is given on a command line somewhere in the tests, every exit
// status a page lists has a test that ends with it (tests/install/
// manual_coverage.txt points at them), and the machine-file keys and the
// kilnmark.cfg keywords the pages document are exactly those the readers
// accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_sim.h"

namespace fs = std::filesystem;

namespace {

const std::string SRC = source_dir();

// An unreadable or empty file is recorded as a failure but does not stop the test: the caller goes
// on with empty text and then finds no options, tags or literals. Callers that must not pass on
// empty input add their own check, such as the "loader not read" assertion.
std::string slurp(const std::string& path)
{
    std::string s = read_file_bytes(path);
    EXPECT_FALSE(s.empty()) << path;
    return s;
}

// A final newline adds no empty line at the end, and empty text gives no lines. Blank lines in
// between are kept, which coverage_list() needs to number its lines as an editor does.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The arguments of a roff macro line, with "quoted words" kept together.
std::vector<std::string> macro_args(const std::string& line)
{
    std::vector<std::string> out;
    // The search starts at the first space, so the macro name is left out and a line with no space
    // gives no arguments. Escapes stay as written, for bold_runs() still has to see \fB and
    // plain() is applied later.
    size_t i = line.find(' ');
    while (i != std::string::npos && i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        // A quoted argument may hold spaces or be empty, and it still takes a place in the list.
        // That matters to bold_runs(), which tells bold from roman by position alone: in .BR \-h
        // ", " \-\-help the comma is argument 1, so both options fall on even positions.
        if (line[i] == '"') {
            size_t j = line.find('"', i + 1);
            w = line.substr(i + 1, j == std::string::npos ? std::string::npos : j - i - 1);
            i = j == std::string::npos ? j : j + 1;
        } else {
            size_t j = line.find(' ', i);
            w = line.substr(i, j == std::string::npos ? std::string::npos : j - i);
            i = j;
        }
        out.push_back(w);
    }
    return out;
}

// Roff text to plain: \- and \e, font changes dropped.
std::string plain(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        // A lone backslash at the very end was copied above, so a character always follows here.
        // Escapes not named below lose just the backslash and keep that character.
        char c = s[++i];
        if (c == '-')
            out += '-';
        else if (c == 'e')
            out += '\\';
        else if (c == 'f' && i + 1 < s.size())
            ++i;  // \fB, \fI, \fR, \fP
        else
            out += c;
    }
    return out;
}

// The bold text of one line of a page: the bold arguments of .B, .BI,
// .BR, .IB, .RB, and every \fB...\fR run.
std::vector<std::string> bold_runs(const std::string& line)
{
    std::vector<std::string> out;
    // A run goes from \fB to the next font change of any kind, or to the end of the line if there
    // is none. The runs still contain roff escapes, so callers pass them through plain().
    auto take_inline = [&](const std::string& s) {
        for (size_t p = s.find("\\fB"); p != std::string::npos; p = s.find("\\fB", p + 3)) {
            size_t e = s.find("\\f", p + 3);
            out.push_back(s.substr(p + 3, e == std::string::npos ? std::string::npos : e - p - 3));
        }
    };
    // The space after .B keeps .BI and .BR out of this branch. The whole rest of the line is one
    // run, minus a pair of outer quotes: .B "quorvel \-v" gives quorvel \-v, which page_options()
    // splits into words.
    if (line.rfind(".B ", 0) == 0) {
        std::string rest = line.substr(3);
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
            rest = rest.substr(1, rest.size() - 2);
        out.push_back(rest);
        return out;
    }
    // The number is the parity of the bold arguments: 0 for macros that begin in bold, 1 for those
    // that begin in the other font. In .RB [ \-ps ] the arguments are "[", "\-ps" and "]", so only
    // position 1 is bold.
    static const std::map<std::string, int> alternating = {{".BI", 0}, {".BR", 0}, {".IB", 1}, {".RB", 1}};
    for (auto& [macro, first_bold] : alternating) {
        if (line.rfind(macro + " ", 0) == 0) {
            auto args = macro_args(line);
            for (size_t k = 0; k < args.size(); ++k) {
                if (static_cast<int>(k % 2) == first_bold)
                    out.push_back(args[k]);
                else
                    take_inline(args[k]);
            }
            return out;
        }
    }
    // Other macro lines, headings among them, give no bold text, even if they contain \fB.
    if (line.empty() || line[0] != '.')
        take_inline(line);
    return out;
}

// Takes one or two dashes followed by a letter or a question mark, so "-", "--" and "-5" are
// refused. Only that first character is looked at: "-o needs a file name" passes too, and a caller
// that wants a single word has to check for spaces itself.
bool option_word(const std::string& w)
{
    if (w.size() < 2 || w[0] != '-')
        return false;
    size_t k = w[1] == '-' ? 2 : 1;
    return k < w.size() && (std::isalpha(static_cast<unsigned char>(w[k])) || w[k] == '?');
}

// Every option a page shows in bold, such as -ps, -?, --machine.
std::set<std::string> page_options(const std::string& page)
{
    std::set<std::string> out;
    for (const std::string& line : lines_of(page)) {
        for (const std::string& run : bold_runs(line)) {
            std::istringstream words(plain(run));
            for (std::string w; words >> w;) {
                // The words must compare equal to those of test_words(), so punctuation after an
                // option goes first ("-ps," becomes "-ps") and then a value joined with an equals
                // sign ("--size=N" becomes "--size").
                while (!w.empty() && std::string(",.;:)").find(w.back()) != std::string::npos)
                    w.pop_back();
                if (size_t eq = w.find('='); eq != std::string::npos)
                    w.resize(eq);
                if (option_word(w))
                    out.insert(w);
            }
        }
    }
    return out;
}

// The tags (first bold word after .TP) of one section, or of its
// sub-sections too, up to the next section.
std::vector<std::string> section_tags(const std::string& page, const std::string& section)
{
    std::vector<std::string> out;
    auto ls = lines_of(page);
    bool in = false;
    for (size_t i = 0; i < ls.size(); ++i) {
        // Only .SH changes the state, so tags under an .SS heading still belong to the section.
        // plain() leaves quotes in place, hence the second comparison for headings written as .SH
        // "EXIT STATUS".
        if (ls[i].rfind(".SH ", 0) == 0)
            in = plain(ls[i].substr(4)) == section || plain(ls[i].substr(4)) == "\"" + section + "\"";
        // The line has to be exactly .TP, and the tag is looked for on the line right after it.
        // Only the first word of its first bold run counts, so each key, keyword or status needs a
        // .TP of its own.
        if (!in || ls[i] != ".TP" || i + 1 >= ls.size())
            continue;
        auto runs = bold_runs(ls[i + 1]);
        if (!runs.empty()) {
            std::istringstream words(plain(runs[0]));
            std::string w;
            if (words >> w)
                out.push_back(w);
        }
    }
    return out;
}

// Sub-section headings of a section: "[card.flash]" gives "flash".
std::vector<std::string> table_names(const std::string& page, const std::string& section)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines_of(page)) {
        if (l.rfind(".SH ", 0) == 0)
            in = plain(l.substr(4)) == section;
        if (in && l.rfind(".SS ", 0) == 0) {
            std::string n = plain(l.substr(4));
            // All brackets go, so [[card]] gives "card", and then only the part after the last dot
            // is kept.
            n.erase(std::remove(n.begin(), n.end(), '['), n.end());
            n.erase(std::remove(n.begin(), n.end(), ']'), n.end());
            out.push_back(n.substr(n.find_last_of('.') == std::string::npos ? 0 : n.find_last_of('.') + 1));
        }
    }
    return out;
}

// The string literals of a C++ source.
std::vector<std::string> literals(const std::string& src)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < src.size(); ++i) {
        // The order of these checks matters. Comments go first so that quotes inside them open
        // nothing, character literals come before strings so that '"' does not start one, and raw
        // strings come before plain ones because their R is followed by an ordinary quote.
        if (src[i] == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            i = src.find('\n', i);
            if (i == std::string::npos)
                break;
            continue;
        }
        if (src[i] == '\'' && i + 2 < src.size()) {  // a char literal: skip it whole
            size_t j = src[i + 1] == '\\' ? i + 3 : i + 2;
            if (j < src.size() && src[j] == '\'') {
                i = j;
                continue;
            }
        }
        if (src[i] == 'R' && i + 2 < src.size() && src[i + 1] == '"') {  // R"delim(...)delim"
            size_t open = src.find('(', i + 2);
            if (open == std::string::npos)
                break;
            // The closing mark is rebuilt from the delimiter: for R"t(-d "e")t" it is )t", so the
            // quotes around e do not end the literal and the result is -d "e".
            std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
            size_t end = src.find(close, open);
            out.push_back(src.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1));
            if (end == std::string::npos)
                break;
            // Stops on the closing quote; the loop's own increment then steps past it. Without
            // this the quote would be taken as the start of a new string.
            i = end + close.size() - 1;
            continue;
        }
        if (src[i] != '"')
            continue;
        std::string lit;
        size_t j = i + 1;
        for (; j < src.size() && src[j] != '"'; ++j) {
            // The backslash and the character after it are both copied, so an escaped quote does
            // not end the literal. Escapes are not translated in the result.
            if (src[j] == '\\' && j + 1 < src.size())
                lit += src[j++];
            lit += src[j];
        }
        out.push_back(lit);
        i = j;
    }
    return out;
}

// Every word given as an argument somewhere in the tests: the words of the
// C++ string literals that start with an option, and of the shell scripts'
// command lines.
const std::set<std::string>& test_words()
{
    // The test tree is read once, on the first call, and the set is shared by later calls, since
    // the option test asks for it once per option.
    static const std::set<std::string> words = [] {
        std::set<std::string> w;
        auto add_words = [&](const std::string& text) {
            std::string cur;
            // The added space flushes the last word. The equals sign is a separator, so
            // "--size=512" yields "--size", the same form page_options() gives.
            for (char c : text + " ") {
                if (std::isspace(static_cast<unsigned char>(c)) || std::string("\"'(){}[],=;|").find(c) != std::string::npos) {
                    if (!cur.empty())
                        w.insert(cur);
                    cur.clear();
                } else {
                    cur += c;
                }
            }
        };
        for (auto& e : fs::recursive_directory_iterator(SRC + "/tests")) {
            // This file has to stay out: its sample page and expected sets hold options as
            // literals, and they would count as given on a command line.
            if (!e.is_regular_file() || e.path().filename() == "manual_test.cpp")
                continue;
            std::string ext = e.path().extension().string();
            std::string text = read_file_bytes(e.path().string());
            if (ext == ".cpp" || ext == ".h") {
                // Only literals that read as (part of) a command line, so an
                // option quoted in an expected message does not count.
                for (const std::string& lit : literals(text)) {
                    // Leading spaces are allowed because command lines are often joined from
                    // pieces: " --protected --revision 0x12" counts, while "unknown option
                    // '--bogus'" does not.
                    const size_t first = lit.find_first_not_of(' ');
                    if (first != std::string::npos && lit[first] == '-')
                        add_words(lit);
                }
            } else if (ext == ".sh") {
                for (const std::string& l : lines_of(text))
                    if (l.find_first_not_of(' ') != std::string::npos && l[l.find_first_not_of(' ')] != '#')
                        add_words(l);
            }
        }
        return w;
    }();
    return words;
}

struct Pointer {
    std::string page, status, file, test;
    int line = 0;
};

// An incomplete entry is reported and still returned. The test name is a single word, and whatever
// follows it on the line is ignored.
std::vector<Pointer> coverage_list()
{
    std::vector<Pointer> out;
    int n = 0;
    for (const std::string& l : lines_of(slurp(SRC + "/tests/install/manual_coverage.txt"))) {
        // Comments and blank lines are counted as well, so the number in a failure message is the
        // line's real place in the file.
        ++n;
        if (l.empty() || l[0] == '#')
            continue;
        std::istringstream in(l);
        Pointer p;
        p.line = n;
        in >> p.page >> p.status >> p.file >> p.test;
        EXPECT_FALSE(p.test.empty()) << "manual_coverage.txt line " << n << ": page status file test";
        out.push_back(p);
    }
    return out;
}

const char* const PAGES[] = {"quorvel.8", "quorvel-sim.1", "mkbios.1", "bios-inspect.1"};

} // namespace

// Checks the parsers on small samples, since the other tests rest on them. "-notbold" is in roman
// text and status 7 stands under FILES, so neither may appear; the quoted "-c" sits in a comment
// and must be dropped.
TEST(Manuals, ReaderFindsOptionsInBoldAndStatusTags)
{
    const std::string page =
        ".SH SYNOPSIS\n.RB [ \\-ps ]\n.BI \\-\\-machine \" file\"\\fR [\\fB\\-x\\fR]\n"
        "Text with \\fB\\-nl\\fR, and -notbold.\n.BR \\-h \", \" \\-\\-help\n.B \"quorvel \\-v\"\n"
        ".SH \"EXIT STATUS\"\n.TP\n.B 0\nok\n.TP\n.B 3\nretries\n.SH FILES\n.TP\n.B 7\n";
    EXPECT_EQ(page_options(page), (std::set<std::string>{"-ps", "--machine", "-x", "-nl", "-h", "--help", "-v"}));
    EXPECT_EQ(section_tags(page, "EXIT STATUS"), (std::vector<std::string>{"0", "3"}));
    EXPECT_EQ(literals("f(\"-a b\", 'x', '\"'); // \"-c\"\nR\"t(-d \"e\")t\""),
              (std::vector<std::string>{"-a b", "-d \"e\""}));
}

TEST(Manuals, EveryOptionIsGivenInSomeTest)
{
    for (const char* name : PAGES) {
        const std::string path = SRC + "/doc/" + name;
        if (!fs::exists(path))
            continue;
        const auto options = page_options(slurp(path));
        EXPECT_FALSE(options.empty()) << name;
        for (const std::string& o : options)
            EXPECT_TRUE(test_words().count(o)) << name << ": no test gives the option " << o;
    }
}

TEST(Manuals, EveryExitStatusHasATestThatEndsWithIt)
{
    // The check runs both ways: first each entry must point to a listed status and an existing
    // test, then each listed status must have an entry. Statuses are compared as text. A failed
    // ASSERT ends the whole test, so the second half is then not reached.
    const auto list = coverage_list();
    std::set<std::pair<std::string, std::string>> listed;
    for (const Pointer& p : list) {
        SCOPED_TRACE("manual_coverage.txt line " + std::to_string(p.line));
        const std::string page = SRC + "/doc/" + p.page;
        ASSERT_TRUE(fs::exists(page)) << p.page;
        const auto statuses = section_tags(slurp(page), "EXIT STATUS");
        EXPECT_TRUE(std::count(statuses.begin(), statuses.end(), p.status))
            << p.page << " lists no exit status " << p.status;
        const std::string file = SRC + "/" + p.file;
        ASSERT_TRUE(fs::exists(file)) << p.file;
        // This is a plain text search for the name; it does not show that the test runs or which
        // status it ends with.
        EXPECT_NE(read_file_bytes(file).find(p.test), std::string::npos) << p.file << " has no test " << p.test;
        listed.insert({p.page, p.status});
    }
    for (const char* name : PAGES) {
        const std::string path = SRC + "/doc/" + name;
        if (!fs::exists(path))
            continue;
        const auto statuses = section_tags(slurp(path), "EXIT STATUS");
        EXPECT_FALSE(statuses.empty()) << name << " lists no exit status";
        for (const std::string& s : statuses)
            EXPECT_TRUE(listed.count({name, s})) << name << ": exit status " << s << " has no test in manual_coverage.txt";
    }
}

// The keys of every only_keys(...) list of the machine-file loader.
TEST(Manuals, MachineFileKeysAreThoseTheLoaderAccepts)
{
    const std::string loader = slurp(SRC + "/platform/sim/machine_loader.cpp");
    std::set<std::string> accepted;
    for (size_t p = loader.find("only_keys("); p != std::string::npos; p = loader.find("only_keys(", p + 1)) {
        size_t open = loader.find('{', p), close = loader.find('}', open);
        // The function's own definition also contains "only_keys(", and the brace after it opens
        // its body, whose strings are not keys. The preceding "void " tells it apart from the
        // calls.
        if (open == std::string::npos || close == std::string::npos || loader.compare(p - 5, 5, "void ") == 0)
            continue;
        for (const std::string& k : literals(loader.substr(open, close - open)))
            accepted.insert(k);
    }
    // If the calls were written differently, the set could be empty and the first loop below would
    // pass without checking anything. These two keys prove that lists were found; renaming either
    // one means changing it here.
    ASSERT_TRUE(accepted.count("time_of_day") && accepted.count("id90_late_bit")) << "loader not read";

    const std::string page = slurp(SRC + "/doc/quorvel-sim.1");
    std::set<std::string> documented;
    for (const std::string& k : section_tags(page, "MACHINE FILE"))
        documented.insert(k);
    // Table names count as keys too, so each must appear in one of the loader's lists. Keys of all
    // tables share one set, which means a key documented under the wrong table is not noticed.
    for (const std::string& t : table_names(page, "MACHINE FILE"))
        documented.insert(t);
    for (const std::string& k : accepted)
        EXPECT_TRUE(documented.count(k)) << "quorvel-sim.1 does not document the machine-file key " << k;
    for (const std::string& k : documented)
        EXPECT_TRUE(accepted.count(k)) << "quorvel-sim.1 documents " << k << ", which the loader refuses";
}

TEST(Manuals, KilnmarkKeywordsAreThoseTheReaderKnows)
{
    const std::string reader = slurp(SRC + "/ati/config.cpp");
    std::set<std::string> known;
    const std::string call = "strcasecmp(run.linebuf, \"";
    for (size_t p = reader.find(call); p != std::string::npos; p = reader.find(call, p + 1))
        known.insert(reader.substr(p + call.size(), reader.find('"', p + call.size()) - p - call.size()));
    ASSERT_TRUE(known.count("asic") && known.count("delay")) << "reader not read";

    std::set<std::string> documented;
    for (const std::string& k : section_tags(slurp(SRC + "/doc/kilnmark.cfg.5"), "KEYWORDS"))
        documented.insert(k);
    EXPECT_EQ(documented, known);
}

// The other way round: every option word a program's command-line code
// compares with is named in its page, so a new option cannot go
// undocumented.
TEST(Manuals, EveryOptionTheProgramsTakeIsDocumented)
{
    struct Program {
        const char* page;
        std::vector<const char*> sources;
    };
    const Program programs[] = {
        {"quorvel.8", {"front/quorvel.cpp"}},
        {"quorvel-sim.1", {"platform/sim/main.cpp", "platform/sim/rehearse.cpp"}},
        {"mkbios.1", {"tools/mkbios/main.cpp", "tools/mkbios/nv_options.cpp"}},
        {"bios-inspect.1", {"tools/inspect/main.cpp"}},
    };
    for (const Program& p : programs) {
        const auto documented = page_options(slurp(SRC + "/doc/" + p.page));
        std::set<std::string> taken;
        for (const char* src : p.sources)
            for (const std::string& lit : literals(slurp(SRC + "/" + src)))
                if (option_word(lit) && lit.find(' ') == std::string::npos)
                    taken.insert(lit);
        EXPECT_GE(taken.size(), 3u) << p.page << ": the option code was not read";
        for (const std::string& o : taken)
            EXPECT_TRUE(documented.count(o)) << p.page << " does not document " << o;
    }
}

// The usage a program prints names every option its page lists under
// OPTIONS, so a user who asks the program learns no less than the page.
TEST(Manuals, HelpNamesEveryOptionThePageLists)
{
    struct Program {
        const char* page;
        const char* program;
    };
    const Program programs[] = {
        {"quorvel-sim.1", "quorvel-sim"},
        {"mkbios.1", "mkbios"},
        {"bios-inspect.1", "bios-inspect"},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.page);
        ScratchDir d;
        ASSERT_EQ(d.sh("'" + bin_dir() + "/" + p.program + "' --help >help.txt"), 0);
        const std::string help = d.file("help.txt");
        size_t listed = 0;
        for (const std::string& tag : section_tags(slurp(SRC + "/doc/" + p.page), "OPTIONS")) {
            std::istringstream words(tag);
            std::string option;
            words >> option;
            if (!option_word(option))
                continue;
            ++listed;
            EXPECT_NE(help.find(option), std::string::npos) << p.program << " --help does not name " << option;
        }
        EXPECT_GE(listed, 3u) << "the page's OPTIONS were not read";
    }
}
