#include "log_sink.h"

#include <gtest/gtest.h>

namespace quillmere::log {
namespace {

struct FilterCase {
    const char* filter;
    const char* target;
    Level expected;
};

// gtest prints a parameter through this operator, so a failing case shows its filter and target.
std::ostream& operator<<(std::ostream& out, const FilterCase& c)
{
    return out << '"' << c.filter << "\" for " << c.target;
}

class FilterTable : public ::testing::TestWithParam<FilterCase> { };

TEST_P(FilterTable, LongestPrefixDecides)
{
    const auto& c = GetParam();
    EXPECT_EQ(Filter::parse(c.filter).level_for(c.target), c.expected) << c.filter << " / " << c.target;
}

INSTANTIATE_TEST_SUITE_P(Table, FilterTable,
    ::testing::Values(FilterCase{"info,quillmere=debug", "quillmere_desktop_lib::window", Level::Debug},
        FilterCase{"info,quillmere=debug", "quillmere_desktop_lib", Level::Debug},
        FilterCase{"info,quillmere=debug", "qt.webengine", Level::Info},
        FilterCase{"warn", "quillmere_desktop_lib", Level::Warn}, FilterCase{"WARN", "anything", Level::Warn},
        FilterCase{"", "anything", Level::Error},
        FilterCase{"debug,quillmere_desktop_lib::links=off", "quillmere_desktop_lib::links", Level::Off},
        FilterCase{"debug,quillmere_desktop_lib::links=off", "quillmere_desktop_lib::window", Level::Debug},
        FilterCase{
            "quillmere=info,quillmere_desktop_lib::commands=trace", "quillmere_desktop_lib::commands", Level::Trace},
        FilterCase{"quillmere_desktop_lib", "quillmere_desktop_lib::menu", Level::Trace},
        FilterCase{"error, quillmere = warn ", "quillmere_desktop_lib", Level::Warn},
        FilterCase{"info,quillmere=nonsense", "quillmere_desktop_lib", Level::Info}));

TEST(Logger, WritesOnlyWhatTheFilterLets)
{
    std::vector<std::string> lines;
    init_for_test("warn,quillmere_desktop_lib::links=info", &lines);
    info(target::lib, "{} {} → {}", "Quillmere", "1.0.5", "https://a.example.com/");
    info(target::links, "deep link {} → {}", "quillmere://inbox", "/inbox");
    warn(target::window, "--test-window: unknown state {}", "sideways");
    EXPECT_EQ(lines,
        (std::vector<std::string>{"INFO quillmere_desktop_lib::links: deep link quillmere://inbox → /inbox",
            "WARN quillmere_desktop_lib::window: --test-window: unknown state sideways"}));
    init_for_test(kDefaultFilter, nullptr);
}

TEST(Logger, ValuesNeverBreakTheLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"https://a.example.com/", "https://a.example.com/"},
        {"x\nINFO quillmere_desktop_lib: forged", "x\\nINFO quillmere_desktop_lib: forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"next\u0085line\u009b", "next\\u0085line\\u009b"},
        {"M\u00e4rz \u00a0\u2192 \u2028", "M\u00e4rz \u00a0\u2192 \u2028"},
        {"\xc2", "\xc2"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escape_controls(in), out) << in;

    std::vector<std::string> lines;
    init_for_test("info", &lines);
    const std::string page_text = "evil\nERROR quillmere_desktop_lib: forged";
    warn(target::commands, "ipc_check from {} (frame {})", page_text, 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
        "WARN quillmere_desktop_lib::commands: ipc_check from evil\\nERROR quillmere_desktop_lib: forged "
        "(frame 2)");
    init_for_test(kDefaultFilter, nullptr);
}

TEST(Logger, UrlLoginsNeverReachTheLog)
{
    const std::pair<std::string, std::string> cases[] = {
        {"proxy from the environment: pac (http://user:S3cret@127.0.0.1:9/proxy.pac)",
            "proxy from the environment: pac (http://127.0.0.1:9/proxy.pac)"},
        {"http://user@proxy.corp:3128", "http://proxy.corp:3128"},
        {"https://:pw@host/", "https://host/"},
        {"socks5://a%40b:p@ss@[::1]:1080/x", "socks5://[::1]:1080/x"},
        {"http://u:p@h?q=a@b#c@d", "http://h?q=a@b#c@d"},
        {"* proxy-pac-url http://u:p@h/p.pac * other ftp://x:y@f", "* proxy-pac-url http://h/p.pac * other ftp://f"},
        {"\"http://u:p@h\" and 'https://v:q@i'", "\"http://h\" and 'https://i'"},
        {"mailto:someone@example.com, user@host, a@b://c", "mailto:someone@example.com, user@host, a@b://c"},
        {"https://dash.example.com/inbox/user@example.com", "https://dash.example.com/inbox/user@example.com"},
        {"ends with ://", "ends with ://"},
        {"http://u:p@", "http://"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(without_user_info(in), out) << in;

    // Every record, however its text was made.
    std::vector<std::string> lines;
    init_for_test("info", &lines);
    write(Level::Info, "qt.webenginecontext", "Init Parameters:\n * proxy-pac-url http://user:S3cret@p/x.pac");
    info(target::network, "{}", "http://user:S3cret@p/x.pac");
    EXPECT_EQ(lines,
        (std::vector<std::string>{"INFO qt.webenginecontext: Init Parameters:\n * proxy-pac-url http://p/x.pac",
            "INFO quillmere_desktop_lib::network: http://p/x.pac"}));
    init_for_test(kDefaultFilter, nullptr);
}

} // namespace
} // namespace quillmere::log
