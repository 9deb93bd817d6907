/*
 * Checks where trusted authorities are read from and how they reach their users.
 * system_trust_paths picks the certificate file, trust_module_parameters packs paths into one
 * parameter string and returns those it cannot pass, read_authorities loads certificates from
 * files and folders, and with_authorities puts them into a QSslConfiguration. The first two are
 * tested by tables alone; the other two work on real certificates written to a temporary folder.
 */
#include "qt/system_trust.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <set>

namespace quillmere::platform {
namespace {

// QTemporaryDir deletes the folder in its destructor, so it also goes when a test is skipped or
// fails halfway.
class TempFolder {
public:
    [[nodiscard]] QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

TEST(SystemTrustPaths, FollowSslCertFileElseTheDistributionsBundle)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::set<std::string> present;
        std::vector<std::string> expected;
    };
    // One bundle is taken, even when two are present as in the Debian row. SSL_CERT_FILE is used
    // without asking whether it exists: /tmp/corp.pem is not among the present files and is still
    // returned.
    const Case cases[] = {
        {"Debian", std::nullopt, {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/cert.pem"},
            {"/etc/ssl/certs/ca-certificates.crt"}},
        {"Fedora", std::nullopt, {"/etc/pki/tls/certs/ca-bundle.crt"}, {"/etc/pki/tls/certs/ca-bundle.crt"}},
        {"openSUSE", std::nullopt, {"/etc/ssl/ca-bundle.pem"}, {"/etc/ssl/ca-bundle.pem"}},
        {"Alpine", std::nullopt, {"/etc/ssl/cert.pem"}, {"/etc/ssl/cert.pem"}},
        {"no bundle", std::nullopt, {}, {}},
        {"SSL_CERT_FILE replaces the bundle", "/tmp/corp.pem", {"/etc/ssl/certs/ca-certificates.crt"},
            {"/tmp/corp.pem"}},
        {"an empty SSL_CERT_FILE counts as unset", "", {"/etc/ssl/certs/ca-certificates.crt"},
            {"/etc/ssl/certs/ca-certificates.crt"}},
    };
    for (const auto& c : cases) {
        // Passed in, so the result does not depend on the machine the test runs on.
        const auto exists = [&](const std::string& path) { return c.present.count(path) > 0; };
        EXPECT_EQ(system_trust_paths(c.file, exists), c.expected) << c.name;
    }
}

TEST(TrustModuleParameters, CarryEveryPathTheSyntaxAllowsOnce)
{
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        TrustParameters expected;
    };
    // The colon separates paths, so a path containing one cannot be passed, nor can an empty path
    // or one with a space, tab, quote or backslash. Those come back in their order, so the caller
    // can tell which were left out. When no path remains the string is empty, not a bare "paths=".
    const Case cases[] = {
        {"none", {}, {"", {}}},
        {"one", {"/etc/ssl/certs/ca-certificates.crt"}, {"paths=/etc/ssl/certs/ca-certificates.crt", {}}},
        {"several, duplicates once", {"/a.pem", "/b", "/a.pem"}, {"paths=/a.pem:/b", {}}},
        {"unpassable ones are skipped",
            {"/a.pem", "/my certs/corp.pem", "/x:y.pem", "/q\"uote", "/back\\slash", "/tab\t", ""},
            {"paths=/a.pem", {"/my certs/corp.pem", "/x:y.pem", "/q\"uote", "/back\\slash", "/tab\t", ""}}},
        {"only unpassable", {"/my certs/corp.pem"}, {"", {"/my certs/corp.pem"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trust_module_parameters(c.paths), c.expected) << c.name;
}

TEST(ExtraAuthorities, AreAddedToTheSystemsWithoutReplacingThem)
{
    TempFolder folder;
    // Any real certificate stands in for an authority: only the lists are compared.
    const auto samples = QSslConfiguration::systemCaCertificates();
    // The bundle, the folder and the extra file need a certificate each.
    if (samples.size() < 3)
        GTEST_SKIP() << "no system certificates to stand in for the test's";
    // Writes the certificates one after another as PEM and returns the path; an empty list leaves
    // an empty file.
    const auto write = [&](const QString& name, const QList<QSslCertificate>& certificates) {
        QFile file(folder.path() + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        for (const auto& certificate : certificates)
            file.write(certificate.toPem());
        return (folder.path() + QLatin1Char('/') + name).toStdString();
    };
    QDir(folder.path()).mkdir(QStringLiteral("store"));
    const auto bundle = write(QStringLiteral("bundle.pem"), {samples[0]});
    write(QStringLiteral("store/a.pem"), {samples[1]});
    const auto corp = write(QStringLiteral("corp.pem"), {samples[2]});
    const auto empty = write(QStringLiteral("empty.pem"), {});

    // A folder is read through the files in it, and the certificates follow the order of the paths
    // given.
    const auto system = read_authorities({bundle, folder.path().toStdString() + "/store"});
    EXPECT_EQ(system, (QList<QSslCertificate>{samples[0], samples[1]}));
    // An empty or missing file adds nothing and does not count as a failure.
    EXPECT_TRUE(read_authorities({empty, folder.path().toStdString() + "/missing.pem"}).isEmpty());

    // Nothing given: the configuration stays as it was, Qt's loading on demand included.
    const auto base = QSslConfiguration::defaultConfiguration();
    EXPECT_EQ(with_authorities(base, {}, {}), base);
    // A store of its own alone (SSL_CERT_FILE): that store.
    EXPECT_EQ(with_authorities(base, system, {}).caCertificates(), system);
    // With extras: the system's store as given, then the extras.
    const auto extra = read_authorities({corp});
    EXPECT_EQ(with_authorities(base, system, extra).caCertificates(),
        (QList<QSslCertificate>{samples[0], samples[1], samples[2]}));
    // Without a store of its own, Qt's idea of the system's.
    EXPECT_EQ(with_authorities(base, {}, extra).caCertificates().size(), samples.size() + 1);
}

} // namespace
} // namespace quillmere::platform
