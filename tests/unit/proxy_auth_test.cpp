// The shell's own requests meeting a proxy that asks for a login: Qt Network's second ask for a
// request must say which login that request sent, or the shell cannot tell the proxy's refusal
// from a request racing it (and would send a refused login for ever).

#include "qt/http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::platform {
namespace {

// Answers every request itself: 200 with the login "agent:right", 407 otherwise; one request per
// connection, as the end-to-end tests' proxy does.
class LoginProxy {
public:
    LoginProxy()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (auto* socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(*socket); });
        });
    }
    [[nodiscard]] int port() const { return m_server.serverPort(); }

private:
    void answer(QTcpSocket& socket)
    {
        m_heads[&socket] += socket.readAll();
        const auto& head = m_heads[&socket];
        if (!head.contains("\r\n\r\n"))
            return;
        QByteArray authorization;
        for (const auto& line : head.split('\n'))
            if (line.toLower().startsWith("proxy-authorization:"))
                authorization = line.mid(line.indexOf(':') + 1).trimmed();
        socket.write(authorization == "Basic " + QByteArray("agent:right").toBase64()
                ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                : "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"R\"\r\n"
                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
        socket.disconnectFromHost();
        m_heads.erase(&socket);
    }

    QTcpServer m_server;
    std::map<QTcpSocket*, QByteArray> m_heads;
};

struct Asked {
    ProxySent sent;
    std::string user;
    std::string password;
};

TEST(ProxyAuth, QtNetworkSaysWhichLoginTheRequestAskingAgainSent)
{
    struct Case {
        const char* name;
        std::vector<std::optional<ProxyCredentials>> answers; // one per ask, then nothing
        int status;
        std::vector<std::string> users_sent; // what each ask says the request had sent
    };
    const Case cases[] = {
        {"right at once", {ProxyCredentials{"agent", "right"}}, 200, {""}},
        {"refused, then right", {ProxyCredentials{"agent", "wrong"}, ProxyCredentials{"agent", "right"}}, 200,
            {"", "agent"}},
        {"refused twice", {ProxyCredentials{"agent", "wrong"}, ProxyCredentials{"other", "wrong"}, std::nullopt}, 407,
            {"", "agent", "other"}},
        {"no login", {std::nullopt}, 407, {""}},
    };
    for (const auto& c : cases) {
        LoginProxy proxy;
        NetworkSettings network;
        network.proxy = ProxyMode::Fixed;
        network.http_proxy = ProxyServer{"http", "127.0.0.1", proxy.port()};
        std::vector<Asked> asked;
        QtHttpClient client(network, [&](const ProxyChallenge& challenge, ProxyRetry retry) {
            asked.push_back({challenge.sent, challenge.sent_login.user, challenge.sent_login.password});
            std::optional<ProxyCredentials> answer;
            if (asked.size() <= c.answers.size())
                answer = c.answers[asked.size() - 1];
            if (!answer && retry)
                retry(false);
            return answer;
        });
        std::optional<HttpResult> result;
        HttpRequest request;
        request.url = "http://updates.example.test/latest.json";
        request.timeout_ms = 10000;
        client.send(request, [&](HttpResult r) { result = std::move(r); });
        QElapsedTimer waited;
        waited.start();
        while (!result && waited.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(result) << c.name;
        const auto* response = std::get_if<HttpResponse>(&*result);
        ASSERT_NE(response, nullptr) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;

        std::vector<std::string> users;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const auto& ask = asked[i];
            users.push_back(ask.user);
            if (i == 0) {
                EXPECT_EQ(ask.sent, ProxySent::Nothing) << c.name;
                continue;
            }
            // The login it sent, to be told from the one given since.
            ASSERT_TRUE(c.answers[i - 1]) << c.name;
            EXPECT_EQ(ask.sent, ProxySent::Login) << c.name;
            EXPECT_EQ(ask.password, c.answers[i - 1]->password) << c.name;
        }
        EXPECT_EQ(users, c.users_sent) << c.name;
    }
}

} // namespace
} // namespace quillmere::platform
