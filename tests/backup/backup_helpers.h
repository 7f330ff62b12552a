// #include "tests/backup/backup_helpers.h"
//
// What the backup tests share: the names in a folder, sorted (none when
// it is missing), hidden copies included.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> out;
    if (std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}
