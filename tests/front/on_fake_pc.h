// The front end's test fixture: the program runs on a FakePc, in a
// scratch folder that is the current folder while the test runs (the
// program reads kilnmark.cfg and writes its result files there).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "hw/hw.h"
#include "tests/front/fake_pc.h"

template <class Base = ::testing::Test>
class OnFakePc : public Base {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qv-front-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        hw::set_platform(&pc);
    }
    void TearDown() override
    {
        hw::set_platform(nullptr);
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(dir);
    }

    FakePc pc;
    std::filesystem::path dir, old_cwd;
};
