/*
 * Copies the command line, makes the platform's runtime and returns the result of run as the exit
 * code.
 */
#include "embedded_config.h"
#include "ports/runtime.h"
#include "startup.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    const auto runtime = quillmere::platform::make_runtime();
    return quillmere::run(args, *runtime, quillmere::embedded_config(), quillmere::embedded_config_name());
}
