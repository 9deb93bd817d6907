#pragma once
// The shell's entry (`run`), its set-up order and the command-line rules shared
// by the first start and every later launch.

#include "network_policy.h"
#include "ports/runtime.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
// The executable's whole body; returns the process exit code.
int run(const std::vector<std::string>& args, platform::Runtime& runtime, std::string_view embedded_config,
    std::string config_file_name);

// Set-up, once the event loop is ready, under the administrator's `policy`. Returns the fatal
// message on failure.
std::optional<std::string> setup(
    platform::App& app, const std::vector<std::string>& args, bool start_hidden, const AdminPolicy& policy = {});

// Applies the command-line rules to every argument after the program path.
void handle_arguments(platform::App& app, const std::vector<std::string>& args);

// Applies a later launch's arguments and, unless it is a command, brings the window forward
// with the launch's token.
void handle_second_instance(platform::App& app, const platform::Launch& launch);

// True when a launch's arguments make it a command (test switches) rather than a
// request to see the window.
[[nodiscard]] bool is_command_launch(const std::vector<std::string>& args);

} // namespace quillmere
