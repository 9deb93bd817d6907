#pragma once
// The command channel on WebKitGTK. WebKit's script messages carry nothing of the frame or
// origin that sent them, and a handler in the page's world is reachable from every frame, so the
// handler lives in an isolated world of the shell's own, where only a relay the shell injects into
// the top frame can reach it. The page's script talks to the relay through DOM events on its own
// document (which no cross-origin frame can reach); the relay stamps each call with its
// document's URL and a token it made when it started there. The window accepts a call only with
// the token of the document the top frame has committed last.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

// The isolated world and its message handler's name.
inline constexpr const char* kRelayWorld = "quillmere-relay";
inline constexpr const char* kRelayHandler = "quillmere";

// The page's entry point, window.__QUILLMERE_IPC.invoke(command, args) → Promise, for the main
// world of the top frame.
[[nodiscard]] const char* page_entry_script();
// The relay, for the isolated world of the top frame.
[[nodiscard]] const char* relay_script();

// A message from the relay, as the handler receives it.
struct RelayMessage {
    enum class Kind { Hello, Call } kind = Kind::Call;
    std::string token;
    // The document's own location.origin and location.href, read in the relay's world.
    std::string origin;
    std::string url;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

// Nothing for a message that is not one the relay sends.
[[nodiscard]] std::optional<RelayMessage> parse_relay_message(std::string_view json);

// Which document's relay may call: the first to greet after each commit of the top frame.
class DocumentToken {
public:
    // The top frame committed a new document: the next greeting names its relay.
    void committed() { m_token.reset(), m_awaiting = true; }
    // A relay greets; taken only as the first after a commit.
    void hello(const std::string& token)
    {
        if (m_awaiting && !token.empty())
            m_token = token;
        m_awaiting = false;
    }
    [[nodiscard]] bool current(const std::string& token) const { return m_token && *m_token == token; }

private:
    std::optional<std::string> m_token;
    bool m_awaiting = true;
};

// The reply the page's promise settles with, as the relay hands it over (JSON text).
[[nodiscard]] std::string relay_reply(bool ok, const nlohmann::ordered_json& value, const std::string& error);

} // namespace quillmere::platform
