/*
 * Pins the lengths of the shell's waits, and follows a shortened value from the configuration to
 * the place where it is waited out. JSON sections go to read_timings directly first, then through
 * parse_app_config, which puts the file's name in front of the same refusal. The last tests pass a
 * shortened Timings to the start page's state and address and to the retry waits for the home.
 * Expected numbers are written out instead of being read from a Timings, so a changed default
 * shows up as a failure.
 */
#include "config.h"
#include "start_page.h"
#include "timings_config.h"
#include "wake_up.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>

namespace quillmere {
namespace {

using nlohmann::json;

// What users get: every interval exactly as the shell has always waited it out.
TEST(Timings, ProductionValues)
{
    const Timings t;
    EXPECT_EQ(t.first_answer_wait_ms, 3000);
    EXPECT_EQ(t.start_page_retry_ms, 5000);
    EXPECT_EQ(t.start_page_retry_max_ms, 30'000);
    EXPECT_EQ(t.start_page_check_ms, 8000);
    EXPECT_EQ(t.retry_after_cap_ms, 120'000);
    EXPECT_EQ(t.home_check_limit_ms, 7000);
    EXPECT_EQ(t.ping_interval_ms, 5000);
    EXPECT_EQ(t.wake_answer_ms, 3000);
    EXPECT_EQ(t.renderer_loss_window_ms, 60'000);
    EXPECT_EQ(t.renderer_waits_ms, (std::array<int, 3>{3000, 10'000, 30'000}));
    EXPECT_EQ(t.first_update_check_ms, 15'000);
    // Six hours, or 21,600,000 ms: the same figure is the upper limit quoted when
    // updateCheckPauseMs is refused below.
    EXPECT_EQ(t.update_check_pause_ms, 6 * 60 * 60 * 1000);
    EXPECT_EQ(t.manifest_limit_ms, 30'000);
    EXPECT_EQ(t.download_stall_ms, 60'000);
    EXPECT_EQ(t.install_announce_delay_ms, 8000);
    EXPECT_EQ(t.install_announce_limit_ms, 20'000);
    EXPECT_EQ(t.handover_connect_ms, 8000);
    EXPECT_EQ(t.handover_answer_ms, 20'000);
    EXPECT_EQ(t.reply_first_retry_ms, 250);
    EXPECT_EQ(t.reply_longest_retry_ms, 4000);
    EXPECT_EQ(t.test_notification_delay_ms, 2000);
    EXPECT_EQ(t.secret_lookup_limit_ms, 5000);
    EXPECT_EQ(t.secret_store_limit_ms, 50'000);
}

// The shipped configurations set none: only the tests' builds shorten anything.
TEST(Timings, ShippedConfigurationsKeepThem)
{
    for (const char* name : {"quillmere.conf.json", "quillmere.demo.conf.json"}) {
        // The path is built from the source directory compiled into the test, so the result does
        // not depend on the folder the test is started in.
        std::ifstream in(std::string(QUILLMERE_SOURCE_DIR) + "/config/" + name);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto parsed = parse_app_config(text, name);
        // std::get throws when the variant holds the error instead, so this check has to come
        // before it. ASSERT also ends the test here, leaving a later file unread.
        ASSERT_TRUE(std::holds_alternative<AppConfig>(parsed)) << name;
        const auto& timings = std::get<AppConfig>(parsed).timings;
        EXPECT_EQ(timings.retry_after_cap_ms, 120'000) << name;
        EXPECT_EQ(timings.ping_interval_ms, 5000) << name;
        EXPECT_EQ(timings.renderer_waits_ms[2], 30'000) << name;
        EXPECT_EQ(timings.download_stall_ms, 60'000) << name;
    }
}

// A build may shorten an interval, never lengthen one; anything else is refused whole.
TEST(Timings, ReadShorterOnly)
{
    struct Row {
        const char* name;
        json section;
        // Compared whole with what read_timings returns, so both the wording and the limit in it
        // are fixed.
        std::optional<std::string> error; // nothing: read
    };
    // Each upper limit is that interval's production value: downloadStallMs takes 60000 and
    // refuses 60001. Names match by exact case, so pingIntervalMS is unknown. In the list of waits
    // each position has its own limit, 3000, 10000 and 30000: 10001 is refused in the second place
    // although it would fit in the third, and the message ends with the position counted from 0.
    const Row rows[] = {
        {"empty", json::object(), std::nullopt},
        {"shorter", {{"downloadStallMs", 2000}}, std::nullopt},
        {"one millisecond", {{"downloadStallMs", 1}}, std::nullopt},
        {"the production value itself", {{"downloadStallMs", 60000}}, std::nullopt},
        {"longer", {{"downloadStallMs", 60001}},
            "timings.downloadStallMs is not a whole number of milliseconds from 1 to 60000"},
        {"zero", {{"downloadStallMs", 0}},
            "timings.downloadStallMs is not a whole number of milliseconds from 1 to 60000"},
        {"negative", {{"pingIntervalMs", -5}},
            "timings.pingIntervalMs is not a whole number of milliseconds from 1 to 5000"},
        {"fraction", {{"pingIntervalMs", 1.5}},
            "timings.pingIntervalMs is not a whole number of milliseconds from 1 to 5000"},
        {"text", {{"pingIntervalMs", "500"}},
            "timings.pingIntervalMs is not a whole number of milliseconds from 1 to 5000"},
        {"null", {{"pingIntervalMs", nullptr}},
            "timings.pingIntervalMs is not a whole number of milliseconds from 1 to 5000"},
        {"huge", {{"updateCheckPauseMs", 1ll << 40}},
            "timings.updateCheckPauseMs is not a whole number of milliseconds from 1 to 21600000"},
        {"unknown", {{"pingIntervalMS", 500}}, "timings.pingIntervalMS is not a known interval"},
        {"renderer waits", {{"rendererWaitsMs", {300, 1000, 3000}}}, std::nullopt},
        {"too few renderer waits", {{"rendererWaitsMs", {300, 1000}}},
            "timings.rendererWaitsMs is not a list of 3 waits"},
        {"a longer renderer wait", {{"rendererWaitsMs", {300, 10001, 3000}}},
            "timings.rendererWaitsMs is not a whole number of milliseconds from 1 to 10000 at 1"},
        {"not an object", json::array(), "timings is not an object"},
    };
    for (const auto& row : rows) {
        Timings read;
        // 1234 is neither the default of 5000 nor a value in the rows, so a reset to the defaults
        // would be noticed as well as a half-applied section.
        read.ping_interval_ms = 1234; // left as it was when the section is refused
        const auto error = read_timings(row.section, read);
        EXPECT_EQ(error, row.error) << row.name;
        if (row.error) {
            EXPECT_EQ(read.ping_interval_ms, 1234) << row.name;
        }
    }

    Timings read;
    // The result is the error, so false means the section was read. Two names in one section must
    // both take effect.
    ASSERT_FALSE(read_timings({{"pingIntervalMs", 500}, {"rendererWaitsMs", {300, 1000, 3000}}}, read));
    EXPECT_EQ(read.ping_interval_ms, 500);
    EXPECT_EQ(read.renderer_waits_ms, (std::array<int, 3>{300, 1000, 3000}));
    EXPECT_EQ(read.first_answer_wait_ms, 3000) << "what is not named stays production's";
}

// The configuration carries them; a refused section stops the start with the file's name.
TEST(Timings, FromTheConfiguration)
{
    // 1500 is below the production value of 15000 and is taken over; 15001 further down is one
    // past it and turns the whole parse into a ConfigError.
    const auto good = parse_app_config(
        R"({"version": "1", "identifier": "x", "timings": {"firstUpdateCheckMs": 1500}})", "test.conf.json");
    ASSERT_TRUE(std::holds_alternative<AppConfig>(good));
    EXPECT_EQ(std::get<AppConfig>(good).timings.first_update_check_ms, 1500);

    const auto bad = parse_app_config(
        R"({"version": "1", "identifier": "x", "timings": {"firstUpdateCheckMs": 15001}})", "test.conf.json");
    ASSERT_TRUE(std::holds_alternative<ConfigError>(bad));
    EXPECT_EQ(std::get<ConfigError>(bad).message,
        "test.conf.json: timings.firstUpdateCheckMs is not a whole number of milliseconds from 1 to 15000");
}

// The start page waits what the shell waits: its pauses come with its notice, and its waits
// are capped by the same Retry-After limit.
TEST(Timings, TheStartPageIsToldThem)
{
    // Comparing the dumped text fixes the order of the keys too. A plain nlohmann::json object
    // would sort them and put checkMs first, so the state has to be built with a type that keeps
    // insertion order.
    EXPECT_EQ(start_page_state({}, Timings{})["timings"].dump(),
        R"({"retryMs":5000,"retryMaxMs":30000,"checkMs":8000,"maxWaitMs":120000})");
    Timings shortened;
    shortened.start_page_retry_ms = 500;
    shortened.start_page_retry_max_ms = 3000;
    shortened.start_page_check_ms = 2000;
    shortened.retry_after_cap_ms = 12'000;
    // The notice asks for 60000 ms, more than the shortened cap of 12000, so the page is told
    // 12000. Production's cap of 120000 would not have cut it.
    const auto state = start_page_state({StartPageReason::Unavailable, 429, 60'000}, shortened);
    EXPECT_EQ(state["timings"].dump(), R"({"retryMs":500,"retryMaxMs":3000,"checkMs":2000,"maxWaitMs":12000})");
    EXPECT_EQ(state["wait"], 12'000);
    // The address carries the wait after capping, in milliseconds, so it agrees with the state
    // above.
    EXPECT_EQ(start_page_url({StartPageReason::Waiting, std::nullopt, 60'000}, shortened).query(), "wait=12000");
}

// The shell's own checks of the home after a wake-up pause as the start page does.
TEST(Timings, HomeRetryWaits)
{
    Timings shortened;
    shortened.start_page_retry_ms = 500;
    shortened.start_page_retry_max_ms = 3000;
    struct Row {
        int attempt;
        int production_ms;
        int shortened_ms;
    };
    // Attempts 0 and 1 both wait the base time and attempt 2 twice that, 10000 or 1000 ms; by
    // attempt 6 the maximum holds. The attempt of 1 << 30 guards the arithmetic: doubling without
    // a bound would overflow an int long before it.
    const Row rows[] = {{0, 5000, 500}, {1, 5000, 500}, {2, 10'000, 1000}, {6, 30'000, 3000}, {7, 30'000, 3000},
        {1 << 30, 30'000, 3000}};
    for (const auto& row : rows) {
        EXPECT_EQ(home_retry_wait_ms(row.attempt, Timings{}), row.production_ms) << row.attempt;
        EXPECT_EQ(home_retry_wait_ms(row.attempt, shortened), row.shortened_ms) << row.attempt;
    }
}

} // namespace
} // namespace quillmere
