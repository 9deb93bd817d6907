#pragma once
// The shell's entry (`run`), its set-up order and the command-line rules shared
// by the first start and every later launch.

#include "platform/runtime.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
// The executable's whole body; returns the process exit code.
int run(const std::vector<std::string>& args, platform::Runtime& runtime, std::string_view embedded_config,
    std::string config_file_name);

// Set-up, once the event loop is ready. Returns the fatal message on failure.
std::optional<std::string> setup(platform::App& app, const std::vector<std::string>& args, bool start_hidden);

// Applies the command-line rules to every argument after the program path.
void handle_arguments(platform::App& app, const std::vector<std::string>& args);

// Applies a later launch's arguments and, unless it is a command, brings the window forward
// with the launch's token.
void handle_second_instance(platform::App& app, const platform::Launch& launch);

// The message a later launch hands to the running instance, one JSON array on one line: the
// arguments as strings, then, when it has any, an object with its tokens
// (`["q","quillmere://inbox/5",{"activationToken":"…","startupId":"…"}]`), which a reader
// that only takes the array's strings passes over. Text that is not UTF-8 arrives with U+FFFD
// in place of the bad bytes.
[[nodiscard]] std::string encode_launch(const platform::Launch& launch);
// The launch of such a message: the array's strings in order, the tokens of its objects (the
// last one given wins, empty ones count as none), anything else skipped; nothing when the
// line is not a JSON array.
[[nodiscard]] platform::Launch decode_launch(std::string_view line);

// True when a launch's arguments make it a command (test switches) rather than a
// request to see the window.
[[nodiscard]] bool is_command_launch(const std::vector<std::string>& args);

} // namespace quillmere
