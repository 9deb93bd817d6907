#pragma once
// The shell's entry (`run`), its set-up order and the command-line rules shared
// by the first start and every later launch.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
class Runtime;
} // namespace platform

// The executable's whole body; returns the process exit code.
int run(const std::vector<std::string>& args, platform::Runtime& runtime, std::string_view embedded_config,
    std::string config_file_name);

// Set-up, once the event loop is ready. Returns the fatal message on failure.
std::optional<std::string> setup(platform::App& app, const std::vector<std::string>& args, bool start_hidden);

// Applies the command-line rules to every argument after the program path.
void handle_arguments(platform::App& app, const std::vector<std::string>& args);

void handle_second_instance(platform::App& app, const std::vector<std::string>& args);

// The message a later launch hands to the running instance: its arguments as one JSON array
// on one line. Text that is not UTF-8 arrives with U+FFFD in place of the bad bytes.
[[nodiscard]] std::string encode_launch(const std::vector<std::string>& args);
// The arguments of such a message: the array's strings in order, anything else skipped; none
// when the line is not a JSON array.
[[nodiscard]] std::vector<std::string> decode_launch(std::string_view line);

// True when a launch's arguments make it a command (test switches) rather than a
// request to see the window.
[[nodiscard]] bool is_command_launch(const std::vector<std::string>& args);

} // namespace quillmere
