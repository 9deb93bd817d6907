// Page calls: any name and arguments from any page get exactly one answer, a rejection
// says why, and only the shell's commands are run.

#include "bridge.h"
#include "commands.h"
#include "fake_shell.h"

#include <algorithm>

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // command name \0 JSON arguments \0 calling document's URL ("" for a call past the
    // access check)
    const auto input = fuzz::fields(fuzz::as_text(data, size), 3);
    auto args = nlohmann::json::parse(input[1], nullptr, false);
    if (args.is_discarded())
        args = std::string(input[1]);
    auto app = fuzz::started_shell();
    const std::string name(input[0]);
    int replies = 0;
    std::optional<CommandReply> reply;
    const Responder respond = [&](CommandReply answer) {
        ++replies;
        reply = std::move(answer);
    };

    const auto& names = command_names();
    const bool known = std::find(names.begin(), names.end(), name) != names.end();
    if (input[2].empty()) {
        const bool handled = dispatch_command(*app, name, args, respond);
        FUZZ_CHECK(handled == known, "%s handled: %d", name.c_str(), handled);
        if (!handled) {
            FUZZ_CHECK(replies == 0, "an unknown command answered");
            return 0;
        }
    } else {
        CallOrigin origin{
            "main", true, QUrl(QString::fromUtf8(input[2].data(), static_cast<qsizetype>(input[2].size())))};
        handle_page_call(*app, name, args, origin, respond);
    }
    // The fake desktop answers at once, so every call has been answered by now.
    FUZZ_CHECK(replies == 1, "%s answered %d times", name.c_str(), replies);
    if (!reply->ok)
        FUZZ_CHECK(!reply->error.empty() && reply->value.is_null(), "%s rejected without a reason", name.c_str());
    else
        FUZZ_CHECK(known, "unknown command %s resolved", name.c_str());
    (void)reply->value.dump(); // the page receives it as JSON text
    fuzz::check_log();
    return 0;
}
