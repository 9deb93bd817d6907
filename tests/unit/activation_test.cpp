/*
 * Checks which of two activation tokens is picked for a display. Wayland prefers the first and
 * falls back to the second, X11 prefers the second and falls back to the first, and other displays
 * get none. One parameterised test runs over the table of cases.
 */
#include "activation.h"
#include "fake_app.h"
#include "lib.h"
#include "menu.h"
#include "notification_book.h"
#include "state.h"
#include "tray.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using platform::ActivationTokens;
using platform::DisplayKind;
using testing::FakeApp;

const std::optional<std::string> kNone;

struct TokenCase {
    const char* name;
    ActivationTokens tokens;
    DisplayKind display;
    std::optional<std::string> expected;
};

// GoogleTest prints a parameter with this operator, so a failure shows the case's name instead of
// its raw bytes.
std::ostream& operator<<(std::ostream& out, const TokenCase& c)
{
    return out << c.name;
}

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, PicksWhatTheDisplayTakes)
{
    EXPECT_EQ(activation_token(GetParam().tokens, GetParam().display), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TokenTable,
    ::testing::Values(TokenCase{"WaylandBoth", {"xdg", "x11"}, DisplayKind::Wayland, "xdg"},
        TokenCase{"WaylandTokenOnly", {"xdg", kNone}, DisplayKind::Wayland, "xdg"},
        TokenCase{"WaylandStartupIdOnly", {kNone, "x11"}, DisplayKind::Wayland, "x11"},
        TokenCase{"WaylandNone", {}, DisplayKind::Wayland, kNone},
        TokenCase{"X11Both", {"xdg", "x11"}, DisplayKind::X11, "x11"},
        TokenCase{"X11ServersTokenOnly", {"x11-from-server", kNone}, DisplayKind::X11, "x11-from-server"},
        TokenCase{"X11None", {}, DisplayKind::X11, kNone},
        TokenCase{"OtherNeverTakesOne", {"xdg", "x11"}, DisplayKind::Other, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmere
