/*
 * Tests three functions that judge an HTTP body from plain numbers, without a network.
 * body_refusal stops a body that exceeds its cap, body_interruption tells whether a finished
 * transfer broke off, and stall_failure words the error when nothing arrives any more. The last
 * two share BodyEnd, a snapshot of the transfer, and give the same "interrupted after" wording.
 */
#include "shared/http_body.h"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

// QNetworkReply::NetworkError values, by name: the tests need no Qt Network.
constexpr int kNoError = 0;
// Qt numbers these errors in ranges: up to 99 for the network, up to 199 for the proxy, up to 299
// for content, up to 399 for the protocol, and server errors from 401. The values 99, 199 and 399
// sit at the upper ends, where a range check would slip first.
constexpr int kRemoteHostClosed = 2;
constexpr int kTimeout = 4;
constexpr int kSslHandshakeFailed = 6;
constexpr int kUnknownNetwork = 99;
constexpr int kProxyConnectionClosed = 102;
constexpr int kUnknownProxy = 199;
constexpr int kContentNotFound = 203;
constexpr int kProtocolFailure = 399;
constexpr int kInternalServer = 401;

// Only more than the cap is refused: 262144 bytes pass under 256 KiB and 262145 do not. The
// announced length is judged before any byte arrives, and the received count is judged as well,
// since a server may announce 10 bytes and send 1025.
TEST(HttpBody, ABodyOverItsCapIsRefused)
{
    constexpr std::uint64_t kKiB = 1024;
    struct Row {
        const char* name;
        std::optional<std::uint64_t> announced;
        std::uint64_t received;
        std::uint64_t limit;
        const char* refusal; // nothing: taken
    };
    // The message names the cap in the largest unit that divides it evenly, so 1.5 MiB reads "1536
    // KiB" and 999 stays in bytes.
    const Row rows[] = {
        {"announced at the cap", 256 * kKiB, 0, 256 * kKiB, nullptr},
        {"received up to the cap", std::nullopt, 256 * kKiB, 256 * kKiB, nullptr},
        {"announced over the cap, before a byte", 256 * kKiB + 1, 0, 256 * kKiB, "the answer is larger than 256 KiB"},
        {"no length, one byte over", std::nullopt, 256 * kKiB + 1, 256 * kKiB, "the answer is larger than 256 KiB"},
        {"announced short, sent long", 10, 1025, 1024, "the answer is larger than 1 KiB"},
        {"the update's cap", 600 * kKiB * kKiB, 0, 512 * kKiB * kKiB, "the answer is larger than 512 MiB"},
        {"a cap in bytes", std::nullopt, 1000, 999, "the answer is larger than 999 bytes"},
        {"a cap of 1.5 MiB", std::nullopt, 2 * kKiB * kKiB, 1536 * kKiB, "the answer is larger than 1536 KiB"},
        {"nothing at all under a cap of none", 0, 0, 0, nullptr},
    };
    for (const auto& row : rows) {
        const auto refusal = body_refusal("the answer", row.announced, row.received, row.limit);
        EXPECT_EQ(refusal.value_or("taken"), row.refusal ? row.refusal : "taken") << row.name;
    }
}

// Only a 200 or 206 here can be interrupted; for other statuses the status itself is the result. A
// connection error counts even with all 1000 of 1000 bytes in. Without an error, only an announced
// length that was not reached tells of a break, as with 999 of 1000.
TEST(HttpBody, ABodyThatStopsShortIsInterrupted)
{
    struct Row {
        const char* name;
        // In the rows: status, error code, error text, announced length, whether the body was
        // compressed, bytes received. The announced length of a compressed body is left out of the
        // message, as it counts other bytes than those received.
        BodyEnd end;
        const char* interruption; // nothing: whole
    };
    const Row rows[] = {
        {"whole, announced", {200, kNoError, "", 1000, false, 1000}, nullptr},
        {"whole, not announced", {200, kNoError, "", std::nullopt, false, 1000}, nullptr},
        {"empty, announced empty", {200, kNoError, "", 0, false, 0}, nullptr},
        {"closed by the server without a length", {200, kNoError, "", std::nullopt, false, 10}, nullptr},
        {"closed mid-body", {200, kRemoteHostClosed, "Connection closed", 1000, false, 300},
            "interrupted after 300 of 1000 bytes: Connection closed"},
        {"chunked body closed mid-chunk", {200, kRemoteHostClosed, "Connection closed", std::nullopt, false, 300},
            "interrupted after 300 bytes: Connection closed"},
        {"reset through a proxy", {206, kProxyConnectionClosed, "Proxy connection closed", 1000, false, 0},
            "interrupted after 0 of 1000 bytes: Proxy connection closed"},
        {"network error with every byte in", {200, kRemoteHostClosed, "Connection closed", 1000, false, 1000},
            "interrupted after 1000 of 1000 bytes: Connection closed"},
        {"fewer bytes than announced, no error", {200, kNoError, "", 1000, false, 999},
            "interrupted after 999 of 1000 bytes: the connection ended early"},
        {"more bytes than announced", {200, kNoError, "", 1000, false, 1001}, nullptr},
        // Decoded bytes are not the wire's: only the connection's error tells.
        {"compressed, fewer decoded bytes", {200, kNoError, "", 1000, true, 900}, nullptr},
        {"compressed, closed mid-body", {200, kRemoteHostClosed, "Connection closed", 1000, true, 900},
            "interrupted after 900 bytes: Connection closed"},
        // Not a success: the status is the outcome, whatever became of its page.
        {"error page cut short", {404, kRemoteHostClosed, "Connection closed", 500, false, 0}, nullptr},
        {"not found", {404, kContentNotFound, "Not Found", 9, false, 0}, nullptr},
        {"server error", {503, kInternalServer, "Service Unavailable", 20, false, 0}, nullptr},
        {"no status", {0, kRemoteHostClosed, "Connection closed", std::nullopt, false, 0}, nullptr},
        {"redirect", {302, kNoError, "", 40, false, 0}, nullptr},
        {"timed out", {200, kTimeout, "Operation timed out", 1000, false, 10},
            "interrupted after 10 of 1000 bytes: Operation timed out"},
        {"TLS broken off", {200, kSslHandshakeFailed, "SSL handshake failed", std::nullopt, false, 10},
            "interrupted after 10 bytes: SSL handshake failed"},
        {"unknown network error", {200, kUnknownNetwork, "Network unreachable", 1000, false, 10},
            "interrupted after 10 of 1000 bytes: Network unreachable"},
        {"unknown proxy error", {200, kUnknownProxy, "Proxy error", 1000, false, 10},
            "interrupted after 10 of 1000 bytes: Proxy error"},
        // A broken chunk or stream: what came is not the whole body either.
        {"protocol failure", {200, kProtocolFailure, "Protocol failure", std::nullopt, false, 10},
            "interrupted after 10 bytes: Protocol failure"},
    };
    for (const auto& row : rows) {
        const auto interruption = body_interruption(row.end);
        // A null pointer in the row means "whole" and must not be compared as a string, so that
        // case is checked against nullopt.
        if (row.interruption)
            EXPECT_EQ(interruption, row.interruption) << row.name;
        else
            EXPECT_EQ(interruption, std::nullopt) << row.name;
    }
}

// The status decides the wording: 0 means that no headers came, hence "no answer", while a 200
// with 0 of 10 bytes already counts as an interrupted body.
TEST(HttpBody, AStallSaysHowFarTheBodyCame)
{
    struct Row {
        const char* name;
        BodyEnd end;
        // Given in milliseconds but shown in seconds, with a fraction only where there is one:
        // 60000 reads "60 s" and 1500 reads "1.5 s".
        int stall_ms;
        const char* failure;
    };
    const Row rows[] = {
        {"before the headers", {0, kNoError, "", std::nullopt, false, 0}, 60000, "no answer for 60 s"},
        {"mid-body", {200, kNoError, "", 4000000, false, 1048576}, 60000,
            "interrupted after 1048576 of 4000000 bytes: nothing arrived for 60 s"},
        {"no length", {200, kNoError, "", std::nullopt, false, 5}, 60000,
            "interrupted after 5 bytes: nothing arrived for 60 s"},
        {"compressed", {200, kNoError, "", 4000, true, 5}, 60000,
            "interrupted after 5 bytes: nothing arrived for 60 s"},
        {"right after the headers", {200, kNoError, "", 10, false, 0}, 60000,
            "interrupted after 0 of 10 bytes: nothing arrived for 60 s"},
        {"a shortened limit", {200, kNoError, "", 10, false, 3}, 2000,
            "interrupted after 3 of 10 bytes: nothing arrived for 2 s"},
        {"part of a second", {200, kNoError, "", 10, false, 3}, 1500,
            "interrupted after 3 of 10 bytes: nothing arrived for 1.5 s"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(stall_failure(row.end, row.stall_ms), row.failure) << row.name;
}

} // namespace
} // namespace quillmere::platform
