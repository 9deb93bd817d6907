#pragma once
// The shell's one HTTP client: the install announcement, the release manifest and
// update downloads all go through it.

#include <functional>
#include <string>
#include <variant>

namespace quillmere::platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::string user_agent;
    std::string content_type; // with a body
    std::string body;
    int timeout_ms = 20000; // for the whole exchange
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

// A response, or the reason there was none (name resolution, connection, TLS, time limit).
using HttpResult = std::variant<HttpResponse, std::string>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Never blocks the caller: `done` runs later on the UI thread.
    virtual void send(const HttpRequest& request, std::function<void(HttpResult)> done) = 0;
};

} // namespace quillmere::platform
