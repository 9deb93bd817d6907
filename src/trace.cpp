/*
 * Writes trace events as JSON lines to a file named on the command line. Shell and page events
 * meet in trace_event, which stamps the time, builds the line and passes it to the one sink of the
 * process; page events are checked for size first. Until open_once has succeeded, events are
 * dropped. The other helpers find the path, pick a test marker out of a message and load the
 * page's script.
 */
#include "trace.h"

#include "ports/log.h"
#include "text.h"

#include <QFile>

#include <algorithm>
#include <chrono>

namespace quillmere::trace {
namespace {

// Wall-clock time; a clock set before 1970 gives 0 instead of a negative number.
std::int64_t now_ms()
{
    using namespace std::chrono;
    return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Plain ranges, because std::isalnum depends on the locale.
bool is_mark_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

std::string trace_line(std::int64_t t_ms, std::string_view src, std::string_view ev, const nlohmann::json& data)
{
    // A plain json object keeps its keys in byte order.
    nlohmann::json line{{"t", t_ms}, {"src", src}, {"ev", ev}};
    // emplace leaves an existing key alone, which is how "t", "src" and "ev" win over fields of
    // the same name.
    if (data.is_object())
        for (const auto& [key, value] : data.items())
            line.emplace(key, value);
    // Invalid UTF-8 is replaced where dump would otherwise throw. Line breaks inside strings are
    // escaped, so one event stays one line.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::string> extract_test_mark(std::string_view body)
{
    constexpr std::string_view open = "[nt:";
    const auto start = body.find(open);
    if (start == std::string_view::npos)
        return std::nullopt;
    const auto end = body.find(']', start + open.size());
    if (end == std::string_view::npos)
        return std::nullopt;
    // In "hi [nt:a-1]!" start is 3 and end is 10, so the id is the 3 characters from 7, "a-1", and
    // "[nt:a-1]" is returned.
    const auto id = body.substr(start + open.size(), end - start - open.size());
    if (id.empty() || id.size() > 40 || !std::all_of(id.begin(), id.end(), is_mark_char))
        return std::nullopt;
    return std::string(body.substr(start, end - start + 1));
}

std::optional<std::string> trace_path(const std::vector<std::string>& args)
{
    for (const auto& argument : args)
        if (starts_with(argument, kArgumentPrefix))
            return argument.substr(kArgumentPrefix.size());
    return std::nullopt;
}

// Defined here, where QFile is a complete type; unique_ptr needs that to delete it.
TraceSink::TraceSink() = default;
TraceSink::~TraceSink() = default;

void TraceSink::open_once(const std::vector<std::string>& args)
{
    // A call without a path, or with one that cannot be opened, uses up the single chance too.
    std::call_once(m_opened, [&] {
        const auto path = trace_path(args);
        if (!path)
            return;
        auto file = std::make_unique<QFile>(QString::fromStdString(*path));
        // Unbuffered, so each line leaves in one write and other readers see it at once.
        if (path->empty() || !file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            const auto reason = path->empty() ? std::string("no file name given") : file->errorString().toStdString();
            log::warn(log::target::trace, "notification trace: cannot open {}: {}", *path, reason);
            return;
        }
        // The file is set before the flag, so a thread that sees the flag also sees the file.
        m_file = std::move(file);
        m_enabled = true;
        log::info(log::target::trace, "notification trace → {}", *path);
    });
}

bool TraceSink::enabled() const
{
    return m_enabled;
}

void TraceSink::write(std::string_view line)
{
    if (!m_enabled)
        return;
    std::lock_guard lock(m_write);
    // A failed write loses the line; later lines are still attempted.
    (void)m_file->write(line.data(), static_cast<qint64>(line.size()));
}

TraceSink& process_sink()
{
    static TraceSink sink;
    return sink;
}

bool enabled()
{
    return process_sink().enabled();
}

void trace_event(std::string_view src, std::string_view ev, const nlohmann::json& data)
{
    auto& sink = process_sink();
    // Checked first, so no line is built while tracing is off.
    if (!sink.enabled())
        return;
    sink.write(trace_line(now_ms(), src, ev, data));
}

bool page_event(std::string_view event, const nlohmann::json& data)
{
    if (!enabled() || event.empty() || event.size() > kMaxPageEventName)
        return false;
    // Measures `data` alone, before the time, source and event name are added.
    if (data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kMaxPageData)
        return false;
    trace_event(kPage, event, data);
    return true;
}

std::string page_script()
{
    QFile file(QStringLiteral(":/quillmere/trace_page.js"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

} // namespace quillmere::trace
