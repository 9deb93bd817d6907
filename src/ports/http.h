#pragma once
// The shell's one HTTP client: the install announcement, the release manifest and
// update downloads all go through it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace quillmere::platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::string user_agent;
    std::string content_type; // with a body
    std::string body;
    int timeout_ms = 20000; // for the whole exchange; 0: none
    // When above 0, the exchange is given up once nothing has arrived for this long, however
    // long it has run: a large download on a slow line must not be cut off while it moves.
    int stall_timeout_ms = 0;
    // When set, a redirect is followed only to a URL it allows; otherwise never from https to http.
    std::function<bool(const std::string& url)> redirect_allowed;
    // send(): the most of a successful answer's body the caller keeps. A longer one fails the
    // request ("the answer is larger than 256 KiB"), by its announced length before a byte is
    // taken and again while it arrives, so nothing past the cap is ever buffered. 0: only the
    // status counts, and the exchange ends with the headers. Another status's page is never read.
    std::uint64_t body_limit = 0;
};

struct HttpResponse {
    HttpResponse(int status_code = 0, std::string response_body = {}, std::string retry_after_header = {})
        : status(status_code), body(std::move(response_body)), retry_after(std::move(retry_after_header))
    {
    }

    int status = 0;
    std::string body;
    // The Retry-After header as the server sent it; empty without one.
    std::string retry_after;
};

// A response, or the reason there was none (name resolution, connection, TLS, time limit).
using HttpResult = std::variant<HttpResponse, std::string>;

// Takes a download's body as it arrives, on the HTTP client's thread.
class HttpSink {
public:
    virtual ~HttpSink() = default;
    // The error text ends the download with that reason.
    virtual std::optional<std::string> write(std::span<const char> bytes) = 0;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Never blocks the caller: `done` runs later on the UI thread.
    virtual void send(const HttpRequest& request, std::function<void(HttpResult)> done) = 0;
    // Like send, but a successful answer's body goes to `sink` piece by piece and is not kept
    // (the response's body stays empty); a body over `limit` bytes fails the download, by
    // its announced length before any byte is taken and again while it streams. A body that
    // stops short (the connection lost, fewer bytes than announced, the stall limit) fails
    // with a reason starting "interrupted", never passing as a complete one.
    virtual void fetch(const HttpRequest& request, std::uint64_t limit, std::shared_ptr<HttpSink> sink,
        std::function<void(HttpResult)> done)
        = 0;
};

} // namespace quillmere::platform
