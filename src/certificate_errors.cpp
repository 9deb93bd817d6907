/*
 * Puts the engine's certificate errors into words and keeps a refused dashboard certificate until
 * the start page can tell of it. handle_certificate_error logs the problem and stores a notice for
 * a top-frame dashboard document; take_certificate_error later hands that notice over and empties
 * the slot. Both reach the slot through state_of and do without it when there is no record.
 */
#include "certificate_errors.h"

#include "module_state.h"
#include "ports/app.h"
#include "ports/log.h"
#include "url.h"

namespace quillmere {
namespace {

// The engine's numbers (Chromium's net_error_list.h, which QWebEngineCertificateError mirrors).
struct CodeText {
    int code;
    CertificateErrorText text;
};

constexpr CertificateErrorText kInvalid{"invalid", "is not valid"};

// The texts are literals, so the views handed out stay valid for the whole run.
constexpr CodeText kTexts[] = {
    {-150, {"pinned", "is not one this site is pinned to"}},
    {-200, {"name", "is not valid for this name"}},
    {-201, {"expired", "has expired"}},
    {-202, {"authority", "is signed by an authority this computer does not trust"}},
    {-203, kInvalid},
    {-204, {"revocation", "cannot be checked for revocation"}},
    {-205, {"revocation", "cannot be checked for revocation"}},
    {-206, {"revoked", "has been revoked"}},
    {-207, kInvalid},
    {-208, {"weak", "uses a weak signature or key"}},
    {-210, {"name", "is not valid for this name"}},
    {-211, {"weak", "uses a weak signature or key"}},
    {-212, {"name", "is not valid for this name"}},
    {-213, {"validity", "is valid for too long"}},
    {-214, {"transparency", "is not publicly logged"}},
    {-215, {"authority", "is signed by an authority this computer does not trust"}},
    {-217, {"interception", "belongs to software that intercepts connections"}},
    {-218, {"obsolete", "is offered over an obsolete TLS version"}},
};

std::string host_text(const QUrl& url)
{
    return url.host(QUrl::FullyEncoded).toStdString();
}

} // namespace

CertificateErrorText certificate_error_text(int code, bool not_yet_valid)
{
    // The flag counts only together with -201: that code with true gives "not-yet-valid", with
    // false "expired" from the table.
    if (code == -201 && not_yet_valid)
        return {"not-yet-valid", "is not valid yet"};
    for (const auto& entry : kTexts)
        if (entry.code == code)
            return entry.text;
    // A code without a row, say -999, ends here with the same text as -203 and -207.
    return kInvalid;
}

StartPageNotice certificate_notice(const platform::CertificateProblem& problem)
{
    StartPageNotice notice;
    notice.reason = StartPageReason::Certificate;
    notice.certificate = CertificateNotice{host_text(problem.url),
        std::string(certificate_error_text(problem.code, problem.not_yet_valid).key), problem.issuer};
    return notice;
}

void handle_certificate_error(
    platform::App& app, const NavigationPolicy& policy, const platform::CertificateProblem& problem)
{
    const auto text = certificate_error_text(problem.code, problem.not_yet_valid);
    const bool dashboard = policy.is_dashboard(problem.url);
    // Another site's certificate only costs that site's content, which the page goes without.
    log::warn(log::target::window, "certificate error for {}: {} (the certificate {}; issuer: {}){}",
        host_text(problem.url), problem.code, text.words, problem.issuer.empty() ? "unknown" : problem.issuer,
        dashboard ? std::string() : format("; {} refused", url_text(problem.url)));
    auto* state = state_of<CertificateErrorState>(app);
    // A certificate refused for something inside the dashboard page is logged but not stored,
    // since the page's own document has not failed.
    if (dashboard && problem.main_frame && state)
        state->refused.set(certificate_notice(problem));
}

std::optional<StartPageNotice> take_certificate_error(platform::App& app)
{
    auto* state = state_of<CertificateErrorState>(app);
    // The slot is left empty, so a second call finds nothing and an old refusal is not shown for a
    // later load.
    return state ? state->refused.exchange(std::nullopt) : std::nullopt;
}

} // namespace quillmere
