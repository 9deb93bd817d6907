#pragma once
// Whether an HTTP answer's body came whole: the rule the HTTP client ends every exchange
// with, in plain values so that it is checked without a network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

// How an answer's body ended.
struct BodyEnd {
    int status = 0; // the HTTP status; 0 when no header came
    int network_error = 0; // QNetworkReply::NetworkError; 0 when none
    std::string error_text;
    std::optional<std::uint64_t> announced; // Content-Length
    // A Content-Encoding other than identity: the announced length counts the bytes on the
    // wire, not the decoded ones received.
    bool encoded = false;
    std::uint64_t received = 0;
};

// Why a successful (2xx) answer's body is not whole, or nothing: any error of the reply after
// its headers (Qt's 1–199, the connection's own: closed, reset, timed out, TLS, proxy; or a
// protocol failure such as a broken chunk), or fewer bytes than announced, since Qt 6.4 may
// end a reply whose connection closed mid-body without an error. A server that ends a body of
// no announced length by closing the connection has sent all of it. Another status is the
// outcome in itself, whatever became of its page.
[[nodiscard]] std::optional<std::string> body_interruption(const BodyEnd& end);

// "512 MiB", "256 KiB", "900 bytes": a body's cap as the log names it.
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// Why a body is refused under its cap `limit`, or nothing: by its `announced` length
// before any byte is taken, by the bytes `received` so far while it arrives. `what` names it
// ("the download", "the answer").
[[nodiscard]] std::optional<std::string> body_refusal(
    std::string_view what, std::optional<std::uint64_t> announced, std::uint64_t received, std::uint64_t limit);

// Why an exchange that has gone `stall_ms` without a byte, where `end` says, was given up.
[[nodiscard]] std::string stall_failure(const BodyEnd& end, int stall_ms);

} // namespace quillmere::platform
