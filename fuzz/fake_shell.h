#pragma once
// The running shell as the commands and launch fuzzers see it: the recording platform of
// the unit tests with the state, main window and tray of a started shell, and every log
// record captured so the fuzzers can check it.

#include "fake_app.h"
#include "fuzz_check.h"
#include "log_sink.h"
#include "tray_status.h"

#include <algorithm>
#include <memory>

namespace quillmere::fuzz {

inline std::vector<std::string>& log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline std::unique_ptr<testing::FakeApp> started_shell()
{
    static const auto config = testing::FakeApp::example_config();
    static const bool logging = (log::init_for_test("debug", &log_lines()), true);
    (void)logging;
    log_lines().clear();
    auto app = std::make_unique<testing::FakeApp>(config);
    app->make_state();
    app->add_main_window();
    (void)build_tray(*app);
    return app;
}

// Page and command-line text reaches the log escaped: no record can start a line of its own.
inline void check_log()
{
    for (const auto& line : log_lines())
        FUZZ_CHECK(std::none_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
            "a control character in the log record %s", line.c_str());
}

} // namespace quillmere::fuzz
