// The report at the end of a programming run: banner, result file, key wait.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "front/report.h"
#include "tests/front/on_fake_pc.h"

namespace {

namespace fs = std::filesystem;

struct ReportCase {
    const char* name;
    int result;
    int ps, nw;
    std::string keys;
    const char* out;
    const char* file;  // errorid.tmp afterwards, or null: not written
    size_t keys_read;
};

constexpr const char* WAIT = "\n    : press '1' to continue\n";

class Report : public OnFakePc<::testing::TestWithParam<ReportCase>> {
protected:
    static std::string slurp(const char* path)
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_P(Report, BannerFileAndWait)
{
    const ReportCase& c = GetParam();
    pc.keys = c.keys;
    ::testing::internal::CaptureStdout();
    const int status = report_result(c.result, "0FL01", c.ps, c.nw);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(status, c.result);
    if (c.file)
        EXPECT_EQ(slurp("errorid.tmp"), c.file);
    else
        EXPECT_FALSE(fs::exists("errorid.tmp"));
    EXPECT_EQ(pc.next_key, c.keys_read);

    if (c.result == 0) {
        EXPECT_TRUE(pc.video.empty());
        return;
    }
    // Eleven characters at consecutive columns, the cursor left behind them.
    const std::string text = "ERROR 0FL01";
    ASSERT_EQ(pc.video.size(), text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(pc.video[i].ch, text[i]) << i;
        EXPECT_EQ(pc.video[i].attr, i < 5 ? 0x8C : 0x0C) << i;
        EXPECT_EQ(pc.video[i].row, 5) << i;
        EXPECT_EQ(pc.video[i].col, 3 + i) << i;
    }
    EXPECT_EQ(pc.row, 5);
    EXPECT_EQ(pc.col, 3 + text.size());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Report,
    ::testing::Values(
        // Every key but "1" is discarded; the wait ends at "1".
        ReportCase{"FailureWaitsForOne", 3, 1, 0, "ab\r1c", WAIT, "0FL01\n", 4},
        ReportCase{"FailureNoWait", 1, 1, 1, "1", "\n   ", "0FL01\n", 0},
        ReportCase{"FailureWithoutFile", 1, 0, 0, "1", WAIT, nullptr, 1},
        // A keyboard that can never answer ends the wait.
        ReportCase{"FailureInputClosed", 1, 0, 0, "x", WAIT, nullptr, 1},
        ReportCase{"PassWithFile", 0, 1, 0, "1", "", "PASS\n", 0},
        ReportCase{"PassWithoutFile", 0, 0, 0, "1", "", nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A result file that cannot be created is skipped; the status still tells.
TEST_F(Report, UnwritableResultFileSkipped)
{
    fs::create_directory("errorid.tmp");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(report_result(1, "0FL01", 1, 1), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n   ");
    EXPECT_EQ(pc.video.size(), 11u);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(report_result(0, nullptr, 1, 1), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_directory("errorid.tmp"));
}

} // namespace
