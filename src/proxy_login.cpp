/*
 * Finds the login for a proxy's challenge, keyed by proxy and realm. answer() tries a question
 * already open, a login known in this run, the secret store and then the user's dialog, whose
 * result comes back through answered(). Logins go out through give(), which notes the generation
 * each kind of asker received, so a repeated challenge can be told from a first one. The maps have
 * no lock, so calls and dialog answers must come on one thread.
 */
#include "proxy_login.h"

#include "app_state.h"
#include "ports/app.h"
#include "ports/log.h"
#include "start_page.h"

#include <utility>

namespace quillmere {
namespace {

std::string_view asker_name(platform::ProxyAsker asker)
{
    return asker == platform::ProxyAsker::Page ? "the page" : "the shell";
}

std::string realm_text(const std::string& realm)
{
    return realm.empty() ? std::string("no realm") : "realm \"" + realm + "\"";
}

} // namespace

std::string proxy_name(const platform::ProxyChallenge& challenge)
{
    // A port of 0 or below counts as unknown: host "cache" gives "cache:3128" with port 3128 and
    // plain "cache" with port 0.
    return challenge.port > 0 ? challenge.host + ":" + std::to_string(challenge.port) : challenge.host;
}

// The same pair finds and removes an entry, so changing it would put entries stored earlier out of
// reach. The user name is added only for storing, as a lookup does not know it yet.
std::map<std::string, std::string> proxy_secret_attributes(const platform::ProxyChallenge& challenge)
{
    return {{"proxy", proxy_name(challenge)}, {"realm", challenge.realm}};
}

void ProxyLogins::answer(platform::App& app, const platform::ProxyChallenge& challenge, Reply reply)
{
    const auto name = proxy_name(challenge);
    // The realm is part of the key, so two realms of one proxy have separate logins and questions.
    const auto key = name + '\n' + challenge.realm;
    log::info(log::target::network, "proxy {} asks for a login ({}) for {}", name, realm_text(challenge.realm),
        asker_name(challenge.asker));
    if (const auto open = m_asking.find(key); open != m_asking.end()) {
        // One question per proxy: this request waits for the answer to the open one.
        open->second.push_back({challenge.asker, std::move(reply)});
        return;
    }
    if (const auto known = m_known.find(key); known != m_known.end()) {
        // Say login 1 went to the page. The shell has no entry yet and gets it too; the page
        // asking again compares 1 < 1, which is false, so its login was refused. Once login 2 is
        // entered, the shell's 1 < 2 brings it the new one.
        const auto given = m_given[key].find(challenge.asker);
        if (given == m_given[key].end() || given->second < known->second.generation) {
            log::info(log::target::network, "proxy {}: using the {} login of {}", name,
                known->second.stored ? "remembered" : "entered", known->second.credentials.user);
            return give(key, challenge.asker, reply);
        }
        // Asked again after this very login was given: the proxy refused it.
        log::warn(log::target::network, "proxy {} refused the {} login of {}", name,
            known->second.stored ? "remembered" : "entered", known->second.credentials.user);
        return ask(app, key, challenge, true, std::move(reply));
    }
    // insert() reports true only the first time for a key. A failed read or an empty result falls
    // through to the user.
    if (m_looked_up.insert(key).second) {
        const auto found = app.secrets().find(proxy_secret_attributes(challenge));
        if (const auto* error = std::get_if<std::string>(&found)) {
            log::warn(log::target::network, "proxy {}: the secret store cannot be read: {}", name, *error);
        } else if (const auto& item = std::get<std::optional<platform::StoredSecret>>(found)) {
            const auto user = item->attributes.find("user");
            m_known[key] = {{user == item->attributes.end() ? std::string() : user->second, item->secret},
                ++m_generation, true};
            m_users[key] = m_known[key].credentials.user;
            m_stored.insert(key);
            log::info(log::target::network, "proxy {}: using the remembered login of {}", name,
                m_known[key].credentials.user);
            return give(key, challenge.asker, reply);
        }
    }
    ask(app, key, challenge, false, std::move(reply));
}

void ProxyLogins::give(const std::string& key, platform::ProxyAsker asker, const Reply& reply)
{
    // at() throws for an unknown key, so a login must be in m_known before this is called.
    const auto& known = m_known.at(key);
    m_given[key][asker] = known.generation;
    reply(known.credentials);
}

void ProxyLogins::ask(platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge,
    bool refused, Reply reply)
{
    platform::ProxyLoginPrompt prompt;
    prompt.proxy = proxy_name(challenge);
    prompt.realm = challenge.realm;
    prompt.refused = refused;
    if (const auto user = m_users.find(key); user != m_users.end())
        prompt.user = user->second;
    prompt.remember = m_stored.count(key) > 0;
    // Queued and counted before the dialog opens, so the answer finds its waiter however soon it
    // comes.
    m_asking[key].push_back({challenge.asker, std::move(reply)});
    log::info(log::target::network, "proxy {}: asking the user for the login", prompt.proxy);
    if (auto* state = app.state())
        ++state->proxy_questions;
    app.proxy_login_dialog().ask(prompt, [this, &app, key, challenge](std::optional<platform::ProxyLoginAnswer> answer) {
        answered(app, key, challenge, std::move(answer));
    });
}

void ProxyLogins::answered(platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge,
    std::optional<platform::ProxyLoginAnswer> answer)
{
    const auto name = proxy_name(challenge);
    // Taken out before any reply runs: a reply that sets off a new challenge opens a new question
    // instead of joining the finished one.
    auto waiting = std::move(m_asking[key]);
    m_asking.erase(key);
    if (auto* state = app.state())
        --state->proxy_questions;
    if (!answer) {
        log::info(log::target::network, "proxy {}: login cancelled", name);
        // A refused login is not tried again; the store's entry stays until the user replaces it.
        m_known.erase(key);
        m_given.erase(key);
        bool page = false;
        for (const auto& waiter : waiting) {
            page = page || waiter.asker == platform::ProxyAsker::Page;
            waiter.reply(std::nullopt);
        }
        // Shell requests alone just get their empty answer; the start page is shown only when the
        // page was among those waiting.
        if (page) {
            if (auto* state = app.state())
                state->proxy_refused = true;
            // After the engine has had its answer: the load it cancels must not replace the start page.
            app.run_after(0, [&app, name] {
                StartPageNotice notice;
                notice.reason = StartPageReason::Proxy;
                show_start_page(app, "proxy " + name + " refused the connection without a login", notice);
            });
        }
        return;
    }
    // The new generation is higher than any given so far, so askers holding an older login get
    // this one. The stored flag starts as the user's wish and is taken back below if the store
    // fails.
    m_known[key] = {{answer->user, answer->password}, ++m_generation, answer->remember};
    m_users[key] = answer->user;
    if (auto* state = app.state())
        state->proxy_refused = false;
    const auto attributes = proxy_secret_attributes(challenge);
    if (answer->remember) {
        auto item = attributes;
        item["user"] = answer->user;
        // One entry per proxy and realm, whoever the user was before.
        auto error = app.secrets().remove(attributes);
        if (!error)
            error = app.secrets().store("Quillmere proxy login for " + name, item, answer->password);
        if (error) {
            log::warn(log::target::network, "proxy {}: the login cannot be remembered: {}", name, *error);
            m_known[key].stored = false;
        } else {
            log::info(log::target::network, "proxy {}: the login of {} is remembered in the desktop's secret store",
                name, answer->user);
            m_stored.insert(key);
        }
    } else if (m_stored.erase(key) > 0) {
        if (auto error = app.secrets().remove(attributes))
            log::warn(log::target::network, "proxy {}: the remembered login cannot be forgotten: {}", name, *error);
        else
            log::info(log::target::network, "proxy {}: the remembered login is forgotten", name);
    }
    // Comes after the store's outcome but does not depend on it: a login that could not be
    // remembered still answers the waiting requests.
    for (const auto& waiter : waiting)
        give(key, waiter.asker, waiter.reply);
}

} // namespace quillmere
