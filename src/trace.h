#pragma once
// The notification trace: a JSON-lines file, switched on with "--notify-trace=<path>",
// recording what decides whether a message becomes a notification. Never message
// text or tokens; only ids and the test marker "[nt:<id>]".

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QFile;

namespace quillmere::trace {

inline constexpr std::string_view kShell = "shell";
inline constexpr std::string_view kPage = "page";
inline constexpr std::string_view kArgumentPrefix = "--notify-trace=";
inline constexpr size_t kMaxPageEventName = 40;
inline constexpr size_t kMaxPageData = 2000;

// One line: "t", "src" and "ev" plus the fields of `data` when it is an object (those
// three keys always win), compact, keys in byte order, ending in a line feed.
[[nodiscard]] std::string trace_line(
    std::int64_t t_ms, std::string_view src, std::string_view ev, const nlohmann::json& data);

// The first "[nt:<id>]" of a message body when its id is 1–40 ASCII letters, digits
// or "-"; only the first "[nt:" is looked at.
[[nodiscard]] std::optional<std::string> extract_test_mark(std::string_view body);

// The path of the first "--notify-trace=" argument, even when empty.
[[nodiscard]] std::optional<std::string> trace_path(const std::vector<std::string>& args);

// A trace file: opened at most once, lines appended whole under one lock.
class TraceSink {
public:
    TraceSink();
    ~TraceSink();

    // Opens the file named by the arguments on the first call only, however many
    // threads call it at once; no "--notify-trace=" argument leaves tracing off.
    void open_once(const std::vector<std::string>& args);
    [[nodiscard]] bool enabled() const;
    void write(std::string_view line);

private:
    std::once_flag m_opened;
    std::mutex m_write;
    std::unique_ptr<QFile> m_file;
    std::atomic<bool> m_enabled{false};
};

// The process's sink, opened from its command line by `run`.
TraceSink& process_sink();
[[nodiscard]] bool enabled();

// Appends one event to the process's trace; does nothing when tracing is off.
void trace_event(std::string_view src, std::string_view ev, const nlohmann::json& data = nlohmann::json::object());

// The page's `trace` command: drops empty or over-long event names and data that
// serialises to more than 2,000 bytes. Returns whether a line was written.
bool page_event(std::string_view event, const nlohmann::json& data);

// The page-side recorder, installed in the main window while tracing is on.
[[nodiscard]] std::string page_script();

} // namespace quillmere::trace
