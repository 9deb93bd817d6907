/*
 * Answers a proxy's 407 straight away from the logins this run holds, or refuses the request while
 * the secret store and then the user are asked beside it. answer() wraps answer_now(), which gives
 * a login, refuses for good, or opens an entry in m_asking and starts look_up() or ask(). Their
 * callbacks end in finish(), which drops the entry, runs the queued retries and loads the refused
 * page again. Logins are kept by proxy and realm, questions and cancellations by proxy alone. The
 * outcome reaches the app state through proxy_login_waits and proxy_refused.
 */
#include "proxy_login.h"

#include "app_state.h"
#include "links.h"
#include "ports/app.h"
#include "ports/log.h"
#include "ports/shell_urls.h"
#include "start_page.h"

#include <QString>

#include <utility>

namespace quillmere {
namespace {

// Racing requests each ask once: beyond this many, the oldest are forgotten.
constexpr std::size_t kGivenKept = 256;

std::string_view asker_name(platform::ProxyAsker asker)
{
    return asker == platform::ProxyAsker::Page ? "the page" : "the shell";
}

// A request as far as the engine names it, for the adapters that cannot tell what it sent.
std::string request_name(const platform::ProxyChallenge& challenge)
{
    auto who = std::string(asker_name(challenge.asker));
    // A page request is told apart by its URL, so two for the same URL count as one; the shell's
    // requests share a single name.
    if (challenge.asker == platform::ProxyAsker::Page)
        who += ' ' + challenge.url.toString(QUrl::FullyEncoded).toStdString();
    return who;
}

// Uses the cleaned text, so a realm with line breaks still takes one log line; one with nothing
// visible reads "no realm".
std::string realm_log(const std::string& realm)
{
    const auto shown = proxy_realm_text(realm);
    return shown.empty() ? std::string("no realm") : "realm " + shown;
}

// Whether a character is left out of the shown realm and counts as a gap. It takes whole code
// points, so a surrogate seen here is a stray one, not half of a character.
bool hidden_character(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format: // direction overrides, zero-width characters
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return true;
    default:
        return QChar::isSpace(c);
    }
}

bool quote_mark(char32_t c)
{
    return c == U'"' || c == U'\u201C' || c == U'\u201D' || c == U'\u201E' || c == U'\u00AB' || c == U'\u00BB';
}

} // namespace

// A port of zero or less counts as not known: host "cache" with port 3128 gives "cache:3128", with
// port 0 just "cache". The result is also the key of m_asking and m_cancelled.
std::string proxy_name(const platform::ProxyChallenge& challenge)
{
    return challenge.port > 0 ? challenge.host + ":" + std::to_string(challenge.port) : challenge.host;
}

// Takes the raw realm, not the shown text, so two long realms that shorten to the same words keep
// separate entries. Lookup, removal and storing share this map: change it and entries already
// stored are no longer found.
std::map<std::string, std::string> proxy_secret_attributes(const platform::ProxyChallenge& challenge)
{
    return {{"proxy", proxy_name(challenge)}, {"realm", challenge.realm}};
}

std::string proxy_realm_text(std::string_view realm)
{
    std::u32string shown;
    bool gap = false;
    // Decoded to code points, so that the length limit below counts characters rather than bytes.
    for (const auto c : QString::fromUtf8(realm.data(), static_cast<qsizetype>(realm.size())).toUcs4()) {
        if (hidden_character(c)) {
            // A run of hidden characters becomes one pending space, written once a visible
            // character follows. At the start there is nothing to separate, and at the end nothing
            // follows, so "  a\t\tb " is shown as "a b".
            gap = !shown.empty();
            continue;
        }
        if (gap)
            shown += U' ';
        gap = false;
        // Its own quotes would let it end the quotation and go on as the shell's words.
        shown += quote_mark(c) ? U'\'' : static_cast<char32_t>(c);
    }
    if (shown.empty())
        return {};
    // One place is kept for the ellipsis: 50 characters are cut to 39, spaces left at the cut are
    // dropped, and the ellipsis makes it 40 at most. The quotation marks come on top of that.
    if (shown.size() > static_cast<std::size_t>(kRealmShownLength)) {
        shown.resize(static_cast<std::size_t>(kRealmShownLength) - 1);
        while (!shown.empty() && shown.back() == U' ')
            shown.pop_back();
        shown += U'\u2026';
    }
    return (QStringLiteral("\u201C") + QString::fromUcs4(shown.data(), static_cast<qsizetype>(shown.size()))
        + QStringLiteral("\u201D"))
        .toStdString();
}

bool proxy_may_ask(const platform::ProxyChallenge& challenge, const NavigationPolicy& policy)
{
    if (challenge.asker == platform::ProxyAsker::Shell)
        return true;
    auto url = challenge.url;
    const auto scheme = url.scheme();
    if (scheme == u"https" || scheme == u"wss")
        return true;
    // The policy is asked about the http form of a socket's URL, so a ws request is judged like an
    // http request to the same place. The change is made on a copy; the challenge keeps its own
    // URL.
    if (scheme == u"ws")
        url.setScheme(QStringLiteral("http"));
    return policy.is_dashboard(url);
}

std::optional<platform::ProxyCredentials> ProxyLogins::answer(
    platform::App& app, const platform::ProxyChallenge& challenge, platform::ProxyRetry retry)
{
    // answer_now() empties retry when it queues it. One still set without credentials is therefore
    // held by no question and has to be run here; when credentials are returned it is dropped
    // without a call.
    auto credentials = answer_now(app, challenge, retry);
    // Neither given nor waiting for a question: the refusal is final.
    if (!credentials && retry)
        retry(false);
    return credentials;
}

std::optional<platform::ProxyCredentials> ProxyLogins::answer_now(
    platform::App& app, const platform::ProxyChallenge& challenge, platform::ProxyRetry& retry)
{
    auto* state = app.state();
    if (!state)
        return std::nullopt;
    const auto name = proxy_name(challenge);
    // The realm is part of the key, so one proxy can have a different login for each realm it
    // names.
    const auto key = name + '\n' + challenge.realm;
    log::info(log::target::network, "proxy {} asks for a login ({}) for {}", name, realm_log(challenge.realm),
        asker_name(challenge.asker));
    const auto policy = NavigationPolicy::from(state->config);
    if (!proxy_may_ask(challenge, policy)) {
        // Not even a known login: a pass-through proxy could hand it on to that server.
        log::warn(log::target::network, "proxy {}: the 407 for {} may be that server's own: refused without a question",
            name, challenge.url.host().toStdString());
        return std::nullopt;
    }
    bool refused = false;
    if (const auto known = m_known.find(key); known != m_known.end()) {
        // A request that did not send the known login gets it now, such as one that set out before
        // the login was entered.
        if (!sent_known_login(key, challenge))
            return give(key, challenge);
        // Asked again by a request that sent this very login: the proxy refused it.
        log::warn(log::target::network, "proxy {} refused the {} login of {}", name,
            known->second.stored ? "remembered" : "entered", known->second.credentials.user);
        // Both go together, as m_given speaks of the login just dropped. m_looked_up keeps the
        // key, so the refused entry is not fetched from the store again.
        m_known.erase(known);
        m_given.erase(key);
        refused = true;
    }

    auto* window = app.window(kMainLabel);
    const bool on_start_page = window && platform::is_shell_page(window->url());
    // What to load again once the login is given: the dashboard's document, or its home for the
    // start page's check.
    std::optional<QUrl> reload;
    // A page request that is not for a document sets no reload here, unless the start page is
    // showing.
    if (challenge.document && policy.is_dashboard(challenge.url))
        reload = challenge.url;
    else if (on_start_page && (challenge.asker == platform::ProxyAsker::Shell || policy.is_dashboard(challenge.url)))
        reload = dashboard_home(state->config.app_url);

    // Found by proxy, not by key: a request for another realm of the same proxy joins this
    // question too, and can be asked about when it comes again.
    if (const auto open = m_asking.find(name); open != m_asking.end()) {
        // One question per proxy: this request goes without; its document comes again after the answer.
        if (reload && !open->second.reload)
            open->second.reload = reload;
        if (retry)
            open->second.retries.push_back(std::exchange(retry, {}));
        // Raised but not lowered here, since another proxy's question may have set it; finish()
        // works it out afresh.
        state->proxy_login_waits = state->proxy_login_waits || reload.has_value();
        return std::nullopt;
    }
    // The start page's check comes from the user's "Try again" (it makes none by itself then).
    if (const auto cancelled = m_cancelled.find(name);
        cancelled != m_cancelled.end() && cancelled->second == state->user_reloads && !on_start_page) {
        log::debug(log::target::network, "proxy {}: its login was cancelled: refused until the user tries again", name);
        return std::nullopt;
    }
    m_cancelled.erase(name);
    // The entry must exist before look_up() or ask() starts: their callbacks find it by name and
    // do nothing without it.
    m_asking[name] = {key, challenge, reload, {}};
    if (retry)
        m_asking[name].retries.push_back(std::exchange(retry, {}));
    state->proxy_login_waits = state->proxy_login_waits || reload.has_value();
    // insert() reports true the first time a key comes, so the store is read once for each proxy
    // and realm. A login just refused goes straight to the user.
    if (!refused && m_looked_up.insert(key).second)
        look_up(app, key, challenge);
    else
        ask(app, key, challenge, refused);
    return std::nullopt;
}

// The key must be in m_known, or at() throws; answer_now() checks that before calling.
bool ProxyLogins::sent_known_login(const std::string& key, const platform::ProxyChallenge& challenge) const
{
    const auto& known = m_known.at(key).credentials;
    switch (challenge.sent) {
    case platform::ProxySent::Nothing:
        return false;
    case platform::ProxySent::Login:
        // An older login refused is no refusal of a newer one.
        return challenge.sent_login.user == known.user && challenge.sent_login.password == known.password;
    case platform::ProxySent::Unknown:
        break;
    }
    // What was sent is not known, so a note in m_given stands for it: give() made that note when
    // it handed this request the login.
    const auto given = m_given.find(key);
    return given != m_given.end() && given->second.count(request_name(challenge)) > 0;
}

platform::ProxyCredentials ProxyLogins::give(const std::string& key, const platform::ProxyChallenge& challenge)
{
    const auto& known = m_known.at(key);
    auto& given = m_given[key];
    auto who = request_name(challenge);
    // Reached when a request noted earlier asks again without having sent the login: it gets the
    // same one, with no new note or log line.
    if (given.count(who) > 0)
        return known.credentials;
    // A full set is emptied as a whole. Requests noted before then count as new, so where the
    // adapter cannot tell what was sent, they get the same login once more before a refusal is
    // recognised.
    if (given.size() >= kGivenKept)
        given.clear();
    given.insert(std::move(who));
    // A size of one means the first request given this login, or the first after emptying, which
    // keeps the log from repeating the line for each request.
    if (given.size() == 1)
        log::info(log::target::network, "proxy {}: using the {} login of {}", proxy_name(challenge),
            known.stored ? "remembered" : "entered", known.credentials.user);
    return known.credentials;
}

void ProxyLogins::look_up(platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge)
{
    const auto name = proxy_name(challenge);
    // The callback may run after this call has returned, so it holds copies of key and name and
    // takes the challenge from the entry in m_asking.
    app.secrets().find(proxy_secret_attributes(challenge), [this, &app, key, name](platform::SecretLookup found) {
        const auto asking = m_asking.find(name);
        if (asking == m_asking.end())
            return;
        const auto challenge = asking->second.challenge;
        if (const auto* error = std::get_if<std::string>(&found)) {
            log::warn(log::target::network, "proxy {}: the secret store cannot be read: {}", name, *error);
        } else if (const auto& item = std::get<std::optional<platform::StoredSecret>>(found)) {
            // An item without a "user" attribute gives a login with an empty user name.
            const auto user = item->attributes.find("user");
            m_known[key] = {{user == item->attributes.end() ? std::string() : user->second, item->secret}, true};
            // No request has been given this login yet; notes left from an earlier one would read
            // as its refusal.
            m_given.erase(key);
            m_users[key] = m_known[key].credentials.user;
            m_stored.insert(key);
            log::info(log::target::network, "proxy {}: the remembered login of {} is in the desktop's secret store",
                name, m_known[key].credentials.user);
            return finish(app, name, true);
        }
        // An unreadable store and a missing entry both end here, with the question to the user.
        ask(app, key, challenge, false);
    });
}

void ProxyLogins::ask(
    platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge, bool refused)
{
    platform::ProxyLoginPrompt prompt;
    prompt.proxy = proxy_name(challenge);
    prompt.realm = proxy_realm_text(challenge.realm);
    prompt.refused = refused;
    // The name comes from m_users because a refused login has already left m_known.
    if (const auto user = m_users.find(key); user != m_users.end())
        prompt.user = user->second;
    prompt.remember = m_stored.count(key) > 0;
    log::info(log::target::network, "proxy {}: asking the user for the login", prompt.proxy);
    app.proxy_login_dialog().ask(
        prompt, [this, &app, name = prompt.proxy](std::optional<platform::ProxyLoginAnswer> answer) {
            answered(app, name, std::move(answer));
        });
}

void ProxyLogins::answered(
    platform::App& app, const std::string& name, std::optional<platform::ProxyLoginAnswer> answer)
{
    const auto asking = m_asking.find(name);
    if (asking == m_asking.end())
        return;
    // Copied, because finish() erases the entry they come from.
    const auto key = asking->second.key;
    const auto challenge = asking->second.challenge;
    if (!answer) {
        log::info(log::target::network, "proxy {}: login cancelled", name);
        if (auto* state = app.state())
            m_cancelled[name] = state->user_reloads;
        return finish(app, name, false);
    }
    // Set before finish(), whose retries and page load may ask for this login again. The stored
    // mark follows the user's wish for now; remember() takes it back if the store fails.
    m_known[key] = {{answer->user, answer->password}, answer->remember};
    m_given.erase(key);
    m_users[key] = answer->user;
    remember(app, key, challenge, *answer);
    finish(app, name, true);
}

void ProxyLogins::remember(platform::App& app, const std::string& key, const platform::ProxyChallenge& challenge,
    const platform::ProxyLoginAnswer& answer)
{
    const auto name = proxy_name(challenge);
    const auto attributes = proxy_secret_attributes(challenge);
    if (!answer.remember) {
        // With no entry known for this key, the store is left alone.
        if (m_stored.erase(key) == 0)
            return;
        app.secrets().remove(attributes, [name](std::optional<std::string> error) {
            if (error)
                log::warn(log::target::network, "proxy {}: the remembered login cannot be forgotten: {}", name, *error);
            else
                log::info(log::target::network, "proxy {}: the remembered login is forgotten", name);
        });
        return;
    }
    auto item = attributes;
    item["user"] = answer.user;
    // Errors of the removal and of the storing both come here. The login itself stays usable for
    // this run and just no longer counts as stored.
    const auto failed = [this, key, name](const std::string& error) {
        log::warn(log::target::network, "proxy {}: the login cannot be remembered: {}", name, error);
        m_stored.erase(key);
        if (const auto known = m_known.find(key); known != m_known.end())
            known->second.stored = false;
    };
    // One entry per proxy and realm, whoever the user was before.
    app.secrets().remove(attributes,
        [this, &app, key, name, item, password = answer.password, failed](std::optional<std::string> error) {
            if (error)
                return failed(*error);
            // Started from the removal's callback, so that the old entry is gone first; the new
            // item carries the same proxy and realm, and a later removal could take it as well.
            app.secrets().store("Quillmere proxy login for " + name, item, password,
                [this, key, name, user = item.at("user"), failed](std::optional<std::string> error) {
                    if (error)
                        return failed(*error);
                    m_stored.insert(key);
                    log::info(log::target::network,
                        "proxy {}: the login of {} is remembered in the desktop's secret store", name, user);
                });
        });
}

void ProxyLogins::finish(platform::App& app, const std::string& name, bool login)
{
    const auto asking = m_asking.find(name);
    if (asking == m_asking.end())
        return;
    const auto reload = asking->second.reload;
    // The entry is gone before the retries run: one that comes back into answer() at once must not
    // join a question that has already ended.
    const auto retries = std::move(asking->second.retries);
    m_asking.erase(asking);
    for (const auto& retry : retries)
        retry(login);
    auto* state = app.state();
    if (!state)
        return;
    // Another proxy's question may still hold a page back, so the flag is taken from the entries
    // left rather than cleared.
    bool waits = false;
    for (const auto& [other, open] : m_asking)
        waits = waits || open.reload.has_value();
    state->proxy_login_waits = waits;
    if (login)
        state->proxy_refused = false;
    // Without a reload no dashboard page was waiting, so the main window stays as it is, after a
    // login and after a cancellation alike.
    if (!reload)
        return;
    if (!login) {
        state->proxy_refused = true;
        StartPageNotice notice;
        notice.reason = StartPageReason::Proxy;
        show_start_page(app, "proxy " + name + " refused the connection without a login", notice);
        return;
    }
    if (auto* window = app.window(kMainLabel)) {
        log::info(log::target::window, "proxy {}: loading the dashboard again with the login", name);
        window->navigate(*reload);
    }
}

} // namespace quillmere
