/*
 * Turns a filter text into per-target levels, answers whether a record passes them, and writes
 * records to standard error or a test's list. One process-wide Logger holds the filter, the sink
 * and the mutex, and init or init_for_test must fill it first, since enabled refuses every record
 * until then. write does not ask enabled itself, so that check belongs to its caller. User parts
 * of URLs are cut from the message on its way through write.
 */
#include "log_sink.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace quillmere::log {
namespace {

// Case does not matter, so "WARN" and "Warning" both give Warn; an unknown word gives nullopt,
// which Filter::parse takes to mean a target name.
std::optional<Level> parse_level(std::string_view word)
{
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "off")
        return Level::Off;
    if (lower == "error")
        return Level::Error;
    if (lower == "warn" || lower == "warning")
        return Level::Warn;
    if (lower == "info")
        return Level::Info;
    if (lower == "debug")
        return Level::Debug;
    if (lower == "trace")
        return Level::Trace;
    return std::nullopt;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

const char* level_name(Level level)
{
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    // Off is a threshold for filters; enabled refuses it as a record's own level.
    case Level::Off:
        break;
    }
    return "";
}

// The mutex keeps writers apart, but enabled reads filter and installed without it: install the
// logger before other threads start to log. The sink is borrowed and must outlive the writes into
// it.
struct Logger {
    Filter filter;
    std::vector<std::string>* sink = nullptr;
    std::mutex mutex;
    bool installed = false;
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
Logger& logger()
{
    static Logger instance;
    return instance;
}

std::string timestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    // The civil date of the UTC day and the time within it, from the standard calendar:
    // the C library's thread-safe gmtime differs per system.
    const auto day = floor<days>(now);
    const year_month_day date{day};
    // Cut to whole milliseconds, so that subseconds() counts milliseconds and 7 of them print as
    // ".007".
    const hh_mm_ss time{floor<milliseconds>(now - day)};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
        static_cast<int>(time.subseconds().count()));
    return buf;
}

} // namespace

Filter Filter::parse(std::string_view spec)
{
    Filter filter;
    while (!spec.empty()) {
        const auto comma = spec.find(',');
        const auto part = trim(spec.substr(0, comma));
        // Each round takes one part off the front; without a comma the part is the whole rest, and
        // the emptied spec ends the loop.
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (part.empty())
            continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            // A bare word is either a level for everything or a target shown at every level.
            if (auto level = parse_level(part))
                filter.m_default = *level;
            else
                filter.m_directives.push_back({std::string(part), Level::Trace});
            continue;
        }
        const auto name = trim(part.substr(0, eq));
        // A directive whose level is not known is dropped and the rest of the filter still counts:
        // "info,net=loud" leaves just the default, Info.
        if (auto level = parse_level(trim(part.substr(eq + 1))))
            filter.m_directives.push_back({std::string(name), *level});
    }
    // Longest prefix first; among equal names the later directive wins.
    std::stable_sort(filter.m_directives.begin(), filter.m_directives.end(),
        [](const Directive& a, const Directive& b) { return a.prefix.size() > b.prefix.size(); });
    return filter;
}

// With "info,quillmere=debug", the target "quillmere::x" gets Debug and "other" falls back to
// Info. A prefix is compared by characters, so "quillmere" also matches "quillmere2".
Level Filter::level_for(std::string_view target) const
{
    const Directive* best = nullptr;
    for (const auto& directive : m_directives) {
        // Sorted by length, shorter prefixes can no longer win; those of equal length are still
        // tried, so that the last of two same names decides.
        if (best && directive.prefix.size() < best->prefix.size())
            break;
        if (target.starts_with(directive.prefix))
            best = &directive;
    }
    return best ? best->level : m_default;
}

void init()
{
    auto& state = logger();
    assert(!state.installed && "the logger is installed once");
    const char* env = std::getenv(std::string(kFilterVariable).c_str());
    // A variable that is set but empty counts as a filter of its own: it parses to the default
    // level Error, not to kDefaultFilter.
    state.filter = Filter::parse(env ? std::string_view(env) : kDefaultFilter);
    state.installed = true;
}

// May be called again, unlike init: each call replaces the filter and the sink under the lock.
void init_for_test(std::string_view filter, std::vector<std::string>* sink)
{
    auto& state = logger();
    std::lock_guard lock(state.mutex);
    state.filter = Filter::parse(filter);
    state.sink = sink;
    state.installed = true;
}

bool enabled(Level level, std::string_view target)
{
    const auto& state = logger();
    // Counts on Level being ordered from the least to the most talkative.
    return state.installed && level != Level::Off && level <= state.filter.level_for(target);
}

void write(Level level, std::string_view target, std::string_view raw)
{
    const auto message = without_user_info(raw);
    auto& state = logger();
    std::lock_guard lock(state.mutex);
    if (state.sink) {
        // Captured lines carry no time and no padding, so a test can compare them exactly.
        state.sink->push_back(format("{} {}: {}", level_name(level), target, message));
        return;
    }
    std::string name = level_name(level);
    // Padded to the longest name, so that the targets line up: "WARN " beside "ERROR".
    name.resize(5, ' ');
    const auto line = format("{} {} {}: {}\n", timestamp(), name, target, message);
    // The whole line goes out in one call under the lock, so records from several threads do not
    // mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string escape_controls(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, as a plain char may be negative and UTF-8 bytes would then pass for controls
        // below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
            && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F in UTF-8: NEL and the other C1 controls.
            const auto second = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[second >> 4];
            out += kHex[second & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string without_user_info(std::string_view text)
{
    // An authority ends where its URL's path, query or fragment starts, or with the URL.
    static constexpr std::string_view kAuthorityEnd = "/?#\\ \t\r\n\"'<>";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto scheme_end = text.find("://", at);
        if (scheme_end == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        const auto start = scheme_end + 3;
        out += text.substr(at, start - at);
        const auto end = std::min(text.find_first_of(kAuthorityEnd, start), text.size());
        const auto authority = text.substr(start, end - start);
        // The last "@": a password may hold one of its own unencoded.
        const auto user_end = authority.rfind('@');
        out += user_end == std::string_view::npos ? authority : authority.substr(user_end + 1);
        // The search goes on behind the authority, so a second URL, such as one in a query, is
        // treated too.
        at = end;
    }
    return out;
}

} // namespace quillmere::log
