/*
 * Answers a server's request for a client certificate with none, a remembered one or the user's
 * choice. handle_client_certificate looks up the stored fingerprint, lets
 * decide_client_certificate pick the step, and either answers at once or queues the answer under
 * the server's "host:port" key. The first request in a queue opens the question; its callback
 * stores a choice, takes the whole queue and answers everyone in it. The same key serves the store
 * and the queue, so both must get it from client_certificate_server.
 */
#include "client_certificates.h"

#include "guarded.h"
#include "module_state.h"
#include "ports/app.h"
#include "ports/log.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {
namespace {

struct ClientCertificateState {
    // Per server (host:port), the engine's requests waiting for the open question.
    Guarded<std::map<std::string, std::vector<std::function<void(std::optional<std::string>)>>>> waiters;
};

std::optional<std::string> remembered_choice(platform::App& app, const std::string& server)
{
    auto store = app.open_store(kClientCertificatesFile);
    if (!store)
        return std::nullopt;
    // A missing entry and one that is not a string both count as no choice, so the user is asked
    // again.
    const auto value = store->get(server);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

void remember_choice(platform::App& app, const std::string& server, const std::string& fingerprint)
{
    auto store = app.open_store(kClientCertificatesFile);
    if (!store) {
        log::warn(log::target::window, "client certificate for {}: no data folder to remember the choice", server);
        return;
    }
    store->set(server, fingerprint);
    // A failed save is only logged: the load still gets the certificate the user chose, and the
    // question may come back later.
    if (auto error = store->save())
        log::warn(log::target::window, "client certificate for {}: the choice is not remembered: {}", server, *error);
}

} // namespace

ClientCertificateDecision decide_client_certificate(bool dashboard, const std::optional<std::string>& remembered,
    const std::vector<platform::ClientCertificate>& offered)
{
    if (!dashboard || offered.empty())
        return {};
    // A remembered certificate the engine no longer offers (removed, renewed) is asked for again.
    if (remembered && std::any_of(offered.begin(), offered.end(), [&](const platform::ClientCertificate& c) {
            return c.fingerprint == *remembered;
        }))
        return {ClientCertificateStep::Send, *remembered};
    return {ClientCertificateStep::Ask, {}};
}

std::string client_certificate_server(const QUrl& server)
{
    auto host = server.host(QUrl::FullyEncoded).toStdString();
    // QUrl gives an IPv6 host without its brackets. They are put back so that the port stays
    // distinct: ::1 becomes "[::1]:443".
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return host + ":" + std::to_string(server.port(443));
}

bool client_certificate_question_open(platform::App& app)
{
    auto* state = state_of<ClientCertificateState>(app);
    // An entry is created together with its first waiter and erased when the question ends, so a
    // map that is not empty means an open question for some server.
    return state && state->waiters.with([](const auto& waiting) { return !waiting.empty(); });
}

void handle_client_certificate(platform::App& app, const NavigationPolicy& policy,
    const platform::ClientCertificateRequest& request, std::function<void(std::optional<std::string>)> answer)
{
    const auto server = client_certificate_server(request.server);
    const auto decision = decide_client_certificate(
        policy.is_dashboard(request.server), remembered_choice(app, server), request.offered);
    switch (decision.step) {
    case ClientCertificateStep::SendNone:
        log::info(
            log::target::window, "client certificate for {}: none sent ({} offered)", server, request.offered.size());
        answer(std::nullopt);
        return;
    case ClientCertificateStep::Send:
        log::info(log::target::window, "client certificate for {}: the remembered one", server);
        answer(decision.fingerprint);
        return;
    case ClientCertificateStep::Ask:
        break;
    }
    // The page may ask again for the same server (a fetch) while the question is open: one
    // question answers them all.
    auto* state = state_of<ClientCertificateState>(app);
    // Without a record the request cannot be queued, so it is answered with none instead of being
    // left hanging.
    if (!state)
        return answer(std::nullopt);
    const bool open = state->waiters.with([&](auto& waiting) {
        auto& waiters = waiting[server];
        waiters.push_back(std::move(answer));
        // The count includes the answer just added: 1 means this request must ask, 2 or more that
        // a question is already open.
        return waiters.size() > 1;
    });
    if (open)
        return;
    log::info(
        log::target::window, "client certificate for {}: asking which of {} to send", server, request.offered.size());
    // The callback may run after this function has returned, so it holds its own copy of the
    // server; the app is held by reference and must outlive the question.
    app.choose_client_certificate(server, request.offered, [&app, server](std::optional<std::string> chosen) {
        if (chosen) {
            log::info(log::target::window, "client certificate for {}: chosen, remembered", server);
            // Only a certificate is stored. A refusal is not, so the server's next request asks
            // again.
            remember_choice(app, server, *chosen);
        } else {
            log::info(log::target::window, "client certificate for {}: the user sent none", server);
        }
        std::vector<std::function<void(std::optional<std::string>)>> waiters;
        if (auto* state = state_of<ClientCertificateState>(app))
            waiters = state->waiters.with([&](auto& waiting) {
                auto taken = std::move(waiting[server]);
                // Erasing the entry lets a later request for this server open a new question
                // instead of joining a finished one.
                waiting.erase(server);
                return taken;
            });
        // The answers run after the queue's lock is released, since an answer may lead to a new
        // request that needs it.
        for (auto& waiter : waiters)
            waiter(chosen);
    });
}

} // namespace quillmere
