// Launches: a later launch's arguments and tokens cross to the running instance as one line,
// arrive whole, and any of them is applied by the command-line rules without harm.

#include "activation_token.h"
#include "fake_shell.h"
#include "shared/launch_message.h"
#include "startup.h"

#include <QTemporaryDir>

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz::as_text(data, size);

    // The input as the message on the socket.
    const auto launch = decode_launch(text);
    FUZZ_CHECK(decode_launch(encode_launch(launch)) == launch, "the launch changes on the way");
    const auto& args = launch.args;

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
    // Its first argument also as a token: text of any kind stays out of the arguments.
    const platform::ActivationTokens tokens{raw.front(), raw.back()};
    const auto message = encode_launch({raw, tokens});
    FUZZ_CHECK(message.find('\n') == message.size() - 1, "the message is not one line");
    const auto received = decode_launch(message);
    FUZZ_CHECK(received.args.size() == raw.size(), "arguments lost or split on the way");
    FUZZ_CHECK(received.tokens.token.has_value() == !raw.front().empty(), "the token lost on the way");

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
    handle_second_instance(*app, {applied, launch.tokens});
    if (!is_command_launch(applied)) {
        FUZZ_CHECK(app->main()->is_visible(), "a plain launch left the window hidden");
        FUZZ_CHECK(!app->fake_activator.tokens.empty()
                && app->fake_activator.tokens.back() == activation_token(launch.tokens, app->fake_activator.kind),
            "a plain launch came forward without its token");
    }
    fuzz::check_log();
    return 0;
}
