#include "shared/minisign.h"

#include "minisign_tool.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>

namespace quillmere::platform {
namespace {

// Keys and signatures made by the real minisign tool once per run, so the parser is checked
// against what the release tooling actually writes, not against our own idea of it.
struct Material {
    std::string public_key; // the key file's text
    std::string other_public_key; // a second, unrelated key pair's
    std::string data;
    std::string prehashed; // signature files' text
    std::string legacy;
};

struct Setup {
    std::optional<Material> material;
    std::string error;
};

std::string read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

Setup make_material()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return {std::nullopt, "no temporary folder"};
    const auto run = [&](const QStringList& args) { return testing::run_minisign(dir.path(), args); };

    Material m;
    for (int i = 0; i < 5000; ++i)
        m.data += static_cast<char>((i * 131 + i / 7) & 0xFF); // binary, with NUL bytes
    QFile data(dir.filePath(QStringLiteral("release.bin")));
    if (!data.open(QIODevice::WriteOnly) || data.write(m.data.data(), qint64(m.data.size())) != qint64(m.data.size()))
        return {std::nullopt, "could not write the data file"};
    data.close();

    for (const auto& error :
        {run({"-G", "-W", "-p", "k.pub", "-s", "k.key"}), run({"-G", "-W", "-p", "other.pub", "-s", "other.key"}),
            run({"-S", "-s", "k.key", "-m", "release.bin", "-x", "prehashed.minisig", "-t", "quillmere 1.0.6"}),
            run({"-S", "-l", "-s", "k.key", "-m", "release.bin", "-x", "legacy.minisig", "-t", "quillmere 1.0.6"})})
        if (!error.empty())
            return {std::nullopt, error};
    m.public_key = read_file(dir.filePath(QStringLiteral("k.pub")));
    m.other_public_key = read_file(dir.filePath(QStringLiteral("other.pub")));
    m.prehashed = read_file(dir.filePath(QStringLiteral("prehashed.minisig")));
    m.legacy = read_file(dir.filePath(QStringLiteral("legacy.minisig")));
    return {m, {}};
}

const Setup& setup()
{
    static const Setup made = make_material();
    return made;
}

std::string base64(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

std::string unbase64(const std::string& text)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Applies `edit` to line `index` of `text`, keeping every line end as it was.
std::string edit_line(const std::string& text, size_t index, const std::function<std::string(std::string)>& edit)
{
    auto lines = split_lines(text);
    lines.at(index) = edit(lines.at(index));
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

// Flips the lowest bit of byte `at` in the bytes a Base64 line holds.
std::function<std::string(std::string)> flip_decoded(size_t at)
{
    return [at](std::string line) {
        auto bytes = unbase64(line);
        bytes.at(at) = static_cast<char>(bytes.at(at) ^ 1);
        return base64(bytes);
    };
}

std::function<std::string(std::string)> replace_decoded(size_t at, std::string with)
{
    return [at, with](std::string line) { return base64(unbase64(line).replace(at, with.size(), with)); };
}

std::function<std::string(std::string)> drop_last(size_t count)
{
    return [count](std::string line) { return line.substr(0, line.size() - count); };
}

std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::span<const unsigned char> bytes_of(const std::string& text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// What one verification is given, starting from the good prehashed signature.
struct Input {
    std::string key;
    std::string signature;
    std::string data;
    const Material& m;
};

struct VerifyCase {
    const char* name;
    std::function<void(Input&)> change;
    const char* reason; // part of the expected reason; null when the signature must verify
};

std::ostream& operator<<(std::ostream& out, const VerifyCase& c)
{
    return out << c.name;
}

class MinisignTable : public ::testing::TestWithParam<VerifyCase> {
protected:
    void SetUp() override { ASSERT_TRUE(setup().material) << setup().error; }
};

TEST_P(MinisignTable, Verify)
{
    const auto& m = *setup().material;
    Input in{m.public_key, m.prehashed, m.data, m};
    GetParam().change(in);
    const auto reason = verify_minisign(in.key, in.signature, bytes_of(in.data));

    // The form a download is checked in: its hash, taken in pieces as it arrives.
    MinisignHasher hasher;
    for (size_t at = 0; at < in.data.size(); at += 999)
        hasher.update(bytes_of(in.data.substr(at, 999)));
    const auto hashed = verify_minisign_hash(in.key, in.signature, hasher.final());
    const auto* hashed_reason = std::get_if<std::string>(&hashed);

    if (!GetParam().reason) {
        EXPECT_EQ(reason, std::nullopt) << *reason;
        if (hashed_reason)
            EXPECT_NE(hashed_reason->find("legacy form"), std::string::npos) << *hashed_reason;
        else
            EXPECT_EQ(std::get<SignedComment>(hashed).text, "quillmere 1.0.6");
        return;
    }
    ASSERT_TRUE(reason) << "accepted";
    EXPECT_NE(reason->find(GetParam().reason), std::string::npos) << *reason;
    ASSERT_TRUE(hashed_reason) << "accepted as a hash";
    EXPECT_TRUE(hashed_reason->find(GetParam().reason) != std::string::npos
        || hashed_reason->find("legacy form") != std::string::npos)
        << *hashed_reason;
}

const auto name_of = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Accepted, MinisignTable,
    ::testing::Values(VerifyCase{"Prehashed", [](Input&) {}, nullptr},
        VerifyCase{"Legacy", [](Input& in) { in.signature = in.m.legacy; }, nullptr},
        VerifyCase{"KeyAsBase64OfFile", [](Input& in) { in.key = base64(in.key); }, nullptr},
        VerifyCase{"SignatureAsBase64", [](Input& in) { in.signature = base64(in.signature); }, nullptr},
        VerifyCase{"LegacyBothAsBase64",
            [](Input& in) {
                in.key = base64(in.key);
                in.signature = base64(in.m.legacy);
            },
            nullptr},
        VerifyCase{"FilesWithoutFinalNewline",
            [](Input& in) {
                in.key.pop_back();
                in.signature.pop_back();
            },
            nullptr}),
    name_of);

INSTANTIATE_TEST_SUITE_P(Tampered, MinisignTable,
    ::testing::Values(
        VerifyCase{"FlippedBitInData", [](Input& in) { in.data[1234] ^= 0x10; }, "does not match the data"},
        VerifyCase{"FlippedBitInDataLegacy",
            [](Input& in) {
                in.signature = in.m.legacy;
                in.data[0] ^= 0x01;
            },
            "does not match the data"},
        VerifyCase{"DataCutShort", [](Input& in) { in.data.pop_back(); }, "does not match the data"},
        VerifyCase{"FlippedBitInSignature",
            [](Input& in) { in.signature = edit_line(in.signature, 1, flip_decoded(40)); }, "does not match the data"},
        VerifyCase{"FlippedBitInGlobalSignature",
            [](Input& in) { in.signature = edit_line(in.signature, 3, flip_decoded(5)); },
            "trusted comment signature is invalid"},
        VerifyCase{"ChangedTrustedComment",
            [](Input& in) {
                in.signature = edit_line(in.signature, 2, [](std::string l) {
                    l.back() ^= 0x01;
                    return l;
                });
            },
            "trusted comment signature is invalid"},
        VerifyCase{"FlippedBitInSignatureKeyId",
            [](Input& in) { in.signature = edit_line(in.signature, 1, flip_decoded(3)); }, "key id"},
        VerifyCase{
            "FlippedBitInPublicKeyKeyId", [](Input& in) { in.key = edit_line(in.key, 1, flip_decoded(9)); }, "key id"},
        VerifyCase{"FlippedBitInPublicKey", [](Input& in) { in.key = edit_line(in.key, 1, flip_decoded(20)); },
            "does not match the data"},
        VerifyCase{"WrongKey", [](Input& in) { in.key = in.m.other_public_key; }, "key id"},
        VerifyCase{"WrongKeyCarryingOurKeyId",
            [](Input& in) {
                const auto our_id = unbase64(split_lines(in.key).at(1)).substr(2, 8);
                in.key = edit_line(in.m.other_public_key, 1, replace_decoded(2, our_id));
            },
            "does not match the data"},
        VerifyCase{"PrehashedPassedOffAsLegacy",
            [](Input& in) { in.signature = edit_line(in.signature, 1, replace_decoded(0, "Ed")); },
            "does not match the data"},
        VerifyCase{"LegacyPassedOffAsPrehashed",
            [](Input& in) { in.signature = edit_line(in.m.legacy, 1, replace_decoded(0, "ED")); },
            "does not match the data"}),
    name_of);

INSTANTIATE_TEST_SUITE_P(Malformed, MinisignTable,
    ::testing::Values(VerifyCase{"EmptyKey", [](Input& in) { in.key.clear(); }, "public key is neither"},
        VerifyCase{"EmptySignature", [](Input& in) { in.signature.clear(); }, "signature is neither"},
        VerifyCase{"UnknownAlgorithm",
            [](Input& in) { in.signature = edit_line(in.signature, 1, replace_decoded(0, "EX")); },
            "unknown signature algorithm"},
        VerifyCase{"KeyNotEd25519", [](Input& in) { in.key = edit_line(in.key, 1, replace_decoded(0, "ED")); },
            "not an Ed25519 key"},
        VerifyCase{"TruncatedSignatureLine", [](Input& in) { in.signature = edit_line(in.signature, 1, drop_last(1)); },
            "not the Base64 of 74 bytes"},
        VerifyCase{"SignatureLineShortByOneGroup",
            [](Input& in) { in.signature = edit_line(in.signature, 1, drop_last(4)); }, "not the Base64 of 74 bytes"},
        VerifyCase{"SignatureLineTooLong",
            [](Input& in) {
                in.signature = edit_line(in.signature, 1, [](std::string l) { return base64(unbase64(l) + "xyz"); });
            },
            "not the Base64 of 74 bytes"},
        VerifyCase{"TruncatedGlobalSignatureLine",
            [](Input& in) { in.signature = edit_line(in.signature, 3, drop_last(2)); }, "not the Base64 of 64 bytes"},
        VerifyCase{"TruncatedKeyLine", [](Input& in) { in.key = edit_line(in.key, 1, drop_last(1)); },
            "not the Base64 of 42 bytes"},
        VerifyCase{"BadBase64Character",
            [](Input& in) {
                in.signature = edit_line(in.signature, 1, [](std::string l) { return l.replace(7, 1, "*"); });
            },
            "not the Base64 of 74 bytes"},
        VerifyCase{"NonZeroPaddingBits",
            [](Input& in) {
                // The character before "==" carries 2 bits of data and 4 that must be zero.
                in.signature = edit_line(in.signature, 3, [](std::string l) {
                    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                    auto& c = l.at(l.size() - 3);
                    c = alphabet.at(alphabet.find(c) | 1);
                    return l;
                });
            },
            "not the Base64 of 64 bytes"},
        VerifyCase{"TruncatedBase64Key",
            [](Input& in) {
                const auto whole = base64(in.key);
                in.key = whole.substr(0, whole.size() - 1);
            },
            "public key is neither"},
        // Whole groups off the end: still valid Base64, but the key line comes out short. Two
        // groups, as one may only take the final newline when minisign wrote a shorter key id.
        VerifyCase{"Base64KeyCutShort",
            [](Input& in) {
                const auto whole = base64(in.key);
                in.key = whole.substr(0, whole.size() - 8);
            },
            "not the Base64 of 42 bytes"},
        VerifyCase{
            "Base64KeyWithTrailingNewline", [](Input& in) { in.key = base64(in.key) + "\n"; }, "public key is neither"},
        VerifyCase{"TruncatedBase64Signature",
            [](Input& in) { in.signature = base64(in.signature).substr(0, base64(in.signature).size() - 1); },
            "signature is neither"},
        VerifyCase{"CrlfSignature", [](Input& in) { in.signature = crlf(in.signature); }, "CRLF"},
        VerifyCase{"CrlfSignatureAsBase64", [](Input& in) { in.signature = base64(crlf(in.signature)); }, "CRLF"},
        VerifyCase{"CrlfKey", [](Input& in) { in.key = crlf(in.key); }, "CRLF"},
        VerifyCase{"CrlfKeyAsBase64", [](Input& in) { in.key = base64(crlf(in.key)); }, "CRLF"},
        VerifyCase{"MissingGlobalSignatureLine",
            [](Input& in) {
                in.signature = in.signature.substr(0, in.signature.rfind('\n', in.signature.size() - 2) + 1);
            },
            "3 lines, not 4"},
        VerifyCase{"ExtraLine", [](Input& in) { in.signature += "more\n"; }, "5 lines, not 4"},
        VerifyCase{"BlankLineAtEnd", [](Input& in) { in.signature += "\n"; }, "5 lines, not 4"},
        VerifyCase{
            "KeyLineMissing", [](Input& in) { in.key = in.key.substr(0, in.key.find('\n') + 1); }, "1 lines, not 2"},
        VerifyCase{"NoUntrustedCommentLine",
            [](Input& in) { in.signature = in.signature.substr(in.signature.find('\n') + 1); }, "signature is neither"},
        VerifyCase{"NoTrustedCommentPrefix",
            [](Input& in) {
                in.signature = edit_line(
                    in.signature, 2, [](std::string l) { return l.substr(std::string("trusted ").size()); });
            },
            "no trusted comment line"},
        VerifyCase{"KeyAndSignatureSwapped", [](Input& in) { std::swap(in.key, in.signature); },
            "public key has 4 lines, not 2"}),
    name_of);

TEST(MinisignReleaseKey, ShippedConfigsCarryOneParsableKey)
{
    ASSERT_TRUE(setup().material) << setup().error;
    std::vector<std::string> keys;
    for (const char* file : {"config/quillmere.conf.json", "config/quillmere.demo.conf.json"}) {
        const auto text = read_file(QStringLiteral(QUILLMERE_SOURCE_DIR "/") + QString::fromLatin1(file));
        const auto config = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(config.is_discarded()) << file;
        keys.push_back(config.at("plugins").at("updater").at("pubkey").get<std::string>());
    }
    EXPECT_EQ(keys[0], keys[1]);
    // A key that parses gets as far as the key id, which no test key shares.
    const auto& m = *setup().material;
    const auto reason = verify_minisign(keys[0], m.prehashed, bytes_of(m.data));
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("key id"), std::string::npos) << *reason;
}

} // namespace
} // namespace quillmere::platform
