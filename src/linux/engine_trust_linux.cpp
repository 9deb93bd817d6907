// NSS first: its module struct has a member named `slots`, which Qt's headers make a macro.
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secmod.h>

#include "qt/system_parts.h"

#include "ports/log.h"
#include "qt/system_trust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace quillmere::platform {
namespace {

// The engine verifies certificates with the system's NSS, in this process, against the user's
// NSS database and NSS's built-in roots, never the store update-ca-certificates fills. p11-kit's
// trust module reads that store (or the files named to it) and serves it as an NSS module:
// loaded here, every verification of the engine sees it, the page's document, its fetches and
// its sockets alike, with the engine's own checks of name, dates and chain. Accepting such
// certificates one by one from QWebEnginePage::certificateError instead would leave the origin
// marked as broken (no service workers, no cache) and put a second verifier beside the
// engine's. Only loaded for this process: the user's database files are never changed.
constexpr const char* kTrustModule = QUILLMERE_P11_KIT_TRUST;

// Opens NSS on the database the engine would open itself (Chromium: sql:$HOME/.pki/nssdb, made
// if missing), so that the engine finds NSS ready and goes on as always (its roots, the user's
// certificates). A database that cannot be opened leaves NSS without one, as the engine would.
bool open_nss()
{
    if (NSS_IsInitialized())
        return true;
    const auto folder = QDir::homePath() + QStringLiteral("/.pki/nssdb");
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto spec = (QStringLiteral("sql:") + folder).toStdString();
    if (NSS_InitReadWrite(spec.c_str()) == SECSuccess)
        return true;
    log::warn(log::target::lib, "trusted certificates: the NSS database {} cannot be opened (NSS error {})",
        folder.toStdString(), PR_GetError());
    return NSS_NoDB_Init(nullptr) == SECSuccess;
}

} // namespace

void trust_in_engine(const std::vector<std::string>& paths)
{
    const auto trust = trust_module_parameters(paths);
    for (const auto& path : trust.skipped)
        log::warn(log::target::lib, "trusted certificates: {} cannot be passed to the page's engine", path);
    if (trust.parameters.empty())
        return;
    if (!QFileInfo::exists(QString::fromUtf8(kTrustModule))) {
        log::warn(log::target::lib,
            "trusted certificates: {} is missing (p11-kit-modules): the page trusts only "
            "the user's NSS database",
            kTrustModule);
        return;
    }
    if (!open_nss()) {
        log::warn(log::target::lib, "trusted certificates: NSS cannot start (error {})", PR_GetError());
        return;
    }
    auto spec = std::string("name=\"Quillmere system trust\" library=\"") + kTrustModule + "\" parameters=\""
        + trust.parameters + "\"";
    // Stays loaded for the life of the process, the engine's verifications depending on it.
    static SECMODModule* module = nullptr;
    module = SECMOD_LoadUserModule(spec.data(), nullptr, PR_FALSE);
    if (!module || !module->loaded) {
        log::warn(log::target::lib, "trusted certificates: p11-kit's trust module did not load (NSS error {})",
            PR_GetError());
        if (module)
            SECMOD_DestroyModule(std::exchange(module, nullptr));
        return;
    }
    log::info(log::target::lib, "trusted certificates: the page trusts {}", trust.parameters.substr(6));
}

} // namespace quillmere::platform
