/*
 * Keeps secrets in the Windows Credential Manager, one generic credential per set of attributes,
 * found again through a target name built from those attributes. The credential work of a find,
 * store or remove happens at once, in the caller; just the answer is queued on the event loop. A
 * callback therefore never runs inside the call that asked for it, and the application object must
 * exist when a call is made. The label and the user name travel with the item but take no part in
 * finding it.
 */
#include "qt/system_parts.h"

#include <QCoreApplication>
#include <QString>

#include <windows.h>
#include <wincred.h>

namespace quillmere::platform {
namespace {

// The Credential Manager of the user: one generic credential per item, named after the
// application and the item's attributes; the user name attribute travels as its user name.
// Its calls are local and never wait for a user: answered from the event loop, as the port says.
class CredentialStore final : public SecretStore {
public:
    explicit CredentialStore(std::string identifier) : m_prefix(QString::fromStdString(identifier) + QLatin1Char('/'))
    {
    }

    void find(const SecretAttributes& match, std::function<void(SecretLookup)> done) override
    {
        later([result = read(match), done = std::move(done)]() mutable { done(std::move(result)); });
    }

    void store(const std::string& label, const SecretAttributes& attributes, const std::string& secret,
        SecretDone done) override
    {
        later(
            [result = write(label, attributes, secret), done = std::move(done)]() mutable { done(std::move(result)); });
    }

    void remove(const SecretAttributes& match, SecretDone done) override
    {
        later([result = erase(match), done = std::move(done)]() mutable { done(std::move(result)); });
    }

private:
    template <class Task> static void later(Task task)
    {
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    }

    // The target name has to match as a whole, so a lookup needs the same attributes, apart from
    // the user, that the item was stored with; a subset of them finds nothing.
    SecretLookup read(const SecretAttributes& match)
    {
        PCREDENTIALW credential = nullptr;
        const auto target = name(match).toStdWString();
        // An absent item is a successful answer without a secret; other errors become a message.
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
            return GetLastError() == ERROR_NOT_FOUND ? SecretLookup(std::optional<StoredSecret>())
                                                     : SecretLookup(std::string("the credential manager failed"));
        StoredSecret secret{match,
            std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize)};
        // The stored user name replaces whatever user the caller asked with, because the name
        // lookup ignored that one.
        if (credential->UserName)
            secret.attributes["user"] = QString::fromWCharArray(credential->UserName).toStdString();
        // Wipes the plain secret from the buffer the system allocated. This has to come after the
        // copy above and before CredFree gives the memory back.
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        return std::optional<StoredSecret>(std::move(secret));
    }

    std::optional<std::string> write(
        const std::string& label, const SecretAttributes& attributes, const std::string& secret)
    {
        auto key = attributes;
        const auto user = QString::fromStdString(key["user"]).toStdWString();
        key.erase("user");
        const auto target = name(key).toStdWString();
        const auto comment = QString::fromStdString(label).toStdWString();
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        // The structure borrows the buffers of target, comment, user and secret, so they must live
        // until CredWriteW returns. The casts are needed because the fields are not const.
        credential.TargetName = const_cast<wchar_t*>(target.c_str());
        credential.Comment = const_cast<wchar_t*>(comment.c_str());
        credential.UserName = const_cast<wchar_t*>(user.c_str());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0))
            return "the credential manager refused the item";
        return std::nullopt;
    }

    std::optional<std::string> erase(const SecretAttributes& match)
    {
        const auto target = name(match).toStdWString();
        // Removing an item that is not there counts as success, so a removal can be repeated.
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
            return "the credential manager cannot remove the item";
        return std::nullopt;
    }

    // With the prefix "app/" and the attributes a=1 and user=x this gives "app/a=1;". Changing the
    // format would leave the items already stored out of reach.
    QString name(const SecretAttributes& attributes) const
    {
        auto text = m_prefix;
        for (const auto& [key, value] : attributes)
            if (key != "user")
                text += QString::fromStdString(key + '=' + value + ';');
        return text;
    }

    QString m_prefix;
};

} // namespace

std::unique_ptr<SecretStore> make_secret_store(std::string identifier, int)
{
    return std::make_unique<CredentialStore>(std::move(identifier));
}

} // namespace quillmere::platform
