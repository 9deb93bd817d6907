#pragma once
// A call from a page to the shell as it crosses the port: where the engine saw it come from,
// and the answer the page gets.

#include <nlohmann/json.hpp>

#include <QUrl>

#include <functional>
#include <string>

namespace quillmere {

// The engine's record of where a call comes from; never anything the page sent.
struct CallOrigin {
    std::string window_label;
    bool top_frame = false;
    QUrl document_url;
};

struct CommandReply {
    bool ok = true;
    nlohmann::ordered_json value;
    std::string error;

    [[nodiscard]] static CommandReply resolve(nlohmann::ordered_json value = nullptr)
    {
        return {true, std::move(value), {}};
    }
    [[nodiscard]] static CommandReply reject(std::string error) { return {false, nullptr, std::move(error)}; }
};

using Responder = std::function<void(CommandReply)>;

} // namespace quillmere
