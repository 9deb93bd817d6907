#pragma once
// How the shell reaches the network: one decision, made before the engine starts, that the
// page (the engine's switches) and the shell's own requests (updates, the install
// announcement) both follow.

#include <string>
#include <vector>

namespace quillmere::platform {

enum class ProxyMode {
    System, // the desktop's settings, as the engine and Qt each read them
    Direct, // no proxy
    Fixed,  // `server` for every scheme
    Pac,    // the script at `pac_url` decides per request
};

struct NetworkSettings {
    ProxyMode proxy = ProxyMode::System;
    // "host:port" or "scheme://host:port" (http, https, socks4, socks5) for Fixed.
    std::string proxy_server;
    std::string pac_url;
    // Hosts that never go through the proxy, in the engine's bypass-list syntax
    // ("*.corp.example", "10.0.0.0/8", "<local>").
    std::vector<std::string> bypass;
    // Proxies and servers that may log in with the system's Kerberos ticket (Negotiate),
    // in the engine's allowlist syntax ("*.corp.example").
    std::vector<std::string> auth_servers;
    // PEM files of certificate authorities trusted in addition to the system's store.
    std::vector<std::string> extra_ca_files;
    // Where the proxy decision came from, for the log: "administrator", "environment", "system".
    std::string source = "system";

    bool operator==(const NetworkSettings&) const = default;
};

} // namespace quillmere::platform
