// Launches: a later launch's arguments cross to the running instance as one line, arrive
// whole, and any of them is applied by the command-line rules without harm.

#include "fake_shell.h"
#include "lib.h"

#include <QTemporaryDir>

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz::as_text(data, size);

    // The input as the message on the socket.
    const auto args = decode_launch(text);
    FUZZ_CHECK(decode_launch(encode_launch(args)) == args, "the arguments change on the way");

    // The input as a command line of NUL-separated arguments: each crosses as one, also
    // with line breaks or bytes that are not UTF-8 in it.
    std::vector<std::string> raw;
    for (std::string_view rest = text;;) {
        const auto nul = rest.find('\0');
        raw.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos)
            break;
        rest.remove_prefix(nul + 1);
    }
    const auto message = encode_launch(raw);
    FUZZ_CHECK(message.find('\n') == message.size() - 1, "the message is not one line");
    FUZZ_CHECK(decode_launch(message).size() == raw.size(), "arguments lost or split on the way");

    if (args.empty())
        return 0;
    // The switch writes a file wherever it is told: into a scratch folder here, whatever
    // the input named.
    static QTemporaryDir scratch;
    auto applied = args;
    for (auto& arg : applied)
        if (arg.starts_with("--test-push-token="))
            arg = "--test-push-token=" + scratch.filePath(QStringLiteral("push.json")).toStdString();
    auto app = fuzz::started_shell();
    app->main()->hide();
    handle_second_instance(*app, applied);
    if (!is_command_launch(applied))
        FUZZ_CHECK(app->main()->is_visible(), "a plain launch left the window hidden");
    fuzz::check_log();
    return 0;
}
