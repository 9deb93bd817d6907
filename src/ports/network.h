#pragma once
// How the shell reaches the network: one decision, made before the engine starts, that the
// page (the engine's switches) and the shell's own requests (updates, the install
// announcement) both follow.

#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

enum class ProxyMode {
    System, // the desktop's settings, as the engine and Qt each read them
    Direct, // no proxy
    Fixed, // `server` for every scheme
    Pac, // the script at `pac_url` decides per request
};

struct ProxyServer {
    std::string scheme = "http"; // http, https, socks4, socks5
    std::string host;
    int port = 0;

    bool operator==(const ProxyServer&) const = default;
};

struct NetworkSettings {
    ProxyMode proxy = ProxyMode::System;
    // Fixed: the proxy for http:// and for https:// requests; without one, that scheme goes direct.
    std::optional<ProxyServer> http_proxy;
    std::optional<ProxyServer> https_proxy;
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
