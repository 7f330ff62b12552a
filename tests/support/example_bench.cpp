#include "tests/support/example_bench.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "platform/sim/flash/catalogue.h"
#include "platform/sim/machine_loader.h"
#include "tests/support/tree.h"

namespace fs = std::filesystem;

std::vector<std::string> list_example_machines()
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(source_dir()) / "examples" / "machines"))
        if (e.path().extension() == ".toml")
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string example_test_name(const std::string& machine)
{
    // Five is the length of ".toml", so the name has to end with it.
    std::string n = machine.substr(0, machine.size() - 5);
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

ExampleBench::ExampleBench(const std::string& only)
{
    const fs::path src = fs::path(source_dir()) / "examples";
    fs::copy_file(src / "kilnmark.cfg", fs::path(path) / "kilnmark.cfg");
    for (const auto& e : fs::directory_iterator(src / "machines")) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".sh")
            continue;
        fs::copy_file(e.path(), fs::path(path) / name);
        if (e.path().extension() == ".toml")
            machines.push_back(name);
    }
    std::sort(machines.begin(), machines.end());
    for (const std::string& m : machines) {
        if (!only.empty() && m != only)
            continue;
        sim::MachineSpec sheet;
        std::string why;
        if (!sim::load_machine_file(path + "/" + m, &sheet, &why))
            continue;
        for (const sim::CardSpec& c : sheet.cards) {
            if (!c.flash || c.flash->content.empty() || fs::exists(c.flash->content_path))
                continue;
            const sim::PartInfo* part = sim::find_part(c.flash->part);
            char args[128];
            std::snprintf(args, sizeof args, " --vendor 0x%04X --device 0x%04X --size %uk -o ", c.vendor,
                          c.device_id, part && part->size < 65536 ? part->size / 1024 : 64);
            sh("'" + bin_dir() + "/mkbios'" + std::string(args) + "'" + c.flash->content_path + "'");
            std::string img = read_file_bytes(c.flash->content_path);
            if (part && img.size() < part->size)
                img.resize(part->size, '\xFF');
            write_file_bytes(c.flash->content_path, img);
        }
    }
}

int ExampleBench::sim(const std::string& args)
{
    // args reach the shell unquoted, so it splits them and honours quotes inside them.
    int st = sh("'" + sim_bin() + "' " + args + " </dev/null >bench-out.txt 2>bench-err.txt");
    out = file("bench-out.txt");
    err = file("bench-err.txt");
    fs::remove(path + "/bench-out.txt");
    fs::remove(path + "/bench-err.txt");
    return st;
}

std::vector<std::string> ExampleBench::contents(const std::string& m) const
{
    std::vector<std::string> out;
    sim::MachineSpec sheet;
    std::string why;
    if (!sim::load_machine_file(path + "/" + m, &sheet, &why))
        return out;
    for (const sim::CardSpec& c : sheet.cards)
        out.push_back(c.flash && !c.flash->content.empty() ? fs::path(c.flash->content_path).filename().string()
                                                           : "");
    return out;
}

std::vector<std::string> ExampleBench::content_bytes(const std::string& m) const
{
    std::vector<std::string> out;
    for (const std::string& name : contents(m))
        out.push_back(name.empty() ? "" : file(name));
    return out;
}
