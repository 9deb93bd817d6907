/*
 * Starts the program on a GtkRuntime that lives on main's stack until run has returned the exit
 * code.
 */
#include "embedded_config.h"
#include "startup.h"
#include "gtk/gtk_runtime.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    quillmere::platform::GtkRuntime runtime;
    return quillmere::run(args, runtime, quillmere::embedded_config(), quillmere::embedded_config_name());
}
