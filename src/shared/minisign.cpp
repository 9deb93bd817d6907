#include "shared/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <variant>
#include <vector>

namespace quillmere::platform {
namespace {

constexpr std::string_view k_untrusted = "untrusted comment: ";
constexpr std::string_view k_trusted = "trusted comment: ";

using Bytes = std::vector<unsigned char>;
using KeyId = std::array<unsigned char, 8>;

struct Failure {
    std::string reason;
};

template <class T> using Parsed = std::variant<T, Failure>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    bool prehashed = true; // "ED" signs the BLAKE2b-512 hash of the data, legacy "Ed" the data itself
    KeyId key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::string_view as_text(const Bytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Standard alphabet with padding. Without an end pointer libsodium fails on anything it
// did not consume, so stray characters and truncated text are errors, not shorter output.
std::optional<Bytes> from_base64(std::string_view text)
{
    Bytes out(text.size() / 4 * 3 + 2);
    size_t size = 0;
    if (sodium_base642bin(
            out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    out.resize(size);
    return out;
}

// Decodes a Base64 line that must hold exactly `size` bytes.
std::optional<Bytes> decode_exact(std::string_view line, size_t size)
{
    auto bytes = from_base64(line);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

// Minisign prints key ids as a little-endian 64-bit number.
std::string key_id_text(const KeyId& id)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += digits[*it >> 4];
        out += digits[*it & 0xF];
    }
    return out;
}

// A minisign file as configured: its text, or the Base64 of its text.
Parsed<std::string> file_text(std::string_view given, std::string_view what)
{
    if (given.starts_with(k_untrusted))
        return std::string(given);
    const auto decoded = from_base64(given);
    if (!decoded || !as_text(*decoded).starts_with(k_untrusted))
        return Failure{std::string(what) + " is neither a minisign file nor the Base64 of one"};
    return std::string(as_text(*decoded));
}

// Exactly `count` lines ended by '\n'; the last one may also end the text. CR is refused
// outright: a CRLF file has been through a text conversion, and its comment lines would
// otherwise carry a stray '\r' into the signed trusted comment.
Parsed<std::vector<std::string_view>> lines_of(std::string_view text, size_t count, std::string_view what)
{
    if (text.find('\r') != std::string_view::npos)
        return Failure{std::string(what) + " has CRLF line ends"};
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (;;) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    if (lines.size() != count)
        return Failure{
            std::string(what) + " has " + std::to_string(lines.size()) + " lines, not " + std::to_string(count)};
    return lines;
}

Parsed<PublicKey> parse_public_key(std::string_view given)
{
    const auto text = file_text(given, "public key");
    if (const auto* failure = std::get_if<Failure>(&text))
        return *failure;
    const auto lines = lines_of(std::get<std::string>(text), 2, "public key");
    if (const auto* failure = std::get_if<Failure>(&lines))
        return *failure;
    const auto bytes = decode_exact(std::get<0>(lines)[1], 2 + 8 + crypto_sign_PUBLICKEYBYTES);
    if (!bytes)
        return Failure{"public key line is not the Base64 of 42 bytes"};
    if (as_text(*bytes).substr(0, 2) != "Ed")
        return Failure{"public key is not an Ed25519 key"};
    PublicKey key;
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

Parsed<Signature> parse_signature(std::string_view given)
{
    const auto text = file_text(given, "signature");
    if (const auto* failure = std::get_if<Failure>(&text))
        return *failure;
    const auto parsed = lines_of(std::get<std::string>(text), 4, "signature");
    if (const auto* failure = std::get_if<Failure>(&parsed))
        return *failure;
    const auto& lines = std::get<0>(parsed);
    const auto bytes = decode_exact(lines[1], 2 + 8 + crypto_sign_BYTES);
    if (!bytes)
        return Failure{"signature line is not the Base64 of 74 bytes"};
    if (!lines[2].starts_with(k_trusted))
        return Failure{"signature has no trusted comment line"};
    const auto global = decode_exact(lines[3], crypto_sign_BYTES);
    if (!global)
        return Failure{"global signature line is not the Base64 of 64 bytes"};

    Signature sig;
    const auto algorithm = as_text(*bytes).substr(0, 2);
    if (algorithm == "ED")
        sig.prehashed = true;
    else if (algorithm == "Ed")
        sig.prehashed = false;
    else
        return Failure{"unknown signature algorithm"};
    std::copy_n(bytes->begin() + 2, sig.key_id.size(), sig.key_id.begin());
    std::copy_n(bytes->begin() + 10, sig.signature.size(), sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(k_trusted.size()));
    std::copy(global->begin(), global->end(), sig.global_signature.begin());
    return sig;
}

} // namespace

namespace {

struct Verifier {
    PublicKey key;
    Signature sig;
};

// The key and signature parsed and belonging together, or the reason they do not.
std::variant<Verifier, std::string> parse_pair(std::string_view public_key, std::string_view signature)
{
    if (sodium_init() < 0)
        return std::string("libsodium could not be initialised");
    const auto parsed_key = parse_public_key(public_key);
    if (const auto* failure = std::get_if<Failure>(&parsed_key))
        return failure->reason;
    const auto parsed_sig = parse_signature(signature);
    if (const auto* failure = std::get_if<Failure>(&parsed_sig))
        return failure->reason;
    Verifier pair{std::get<PublicKey>(parsed_key), std::get<Signature>(parsed_sig)};
    if (pair.sig.key_id != pair.key.key_id)
        return "signature key id " + key_id_text(pair.sig.key_id) + " is not the public key's "
            + key_id_text(pair.key.key_id);
    return pair;
}

// Checks the signature over `message` (the data or its hash) and the global signature that
// binds the trusted comment to it.
std::optional<std::string> verify_pair(const Verifier& pair, std::span<const unsigned char> message)
{
    const auto& [key, sig] = pair;
    if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return std::string("signature does not match the data");
    Bytes global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(
            sig.global_signature.data(), global_message.data(), global_message.size(), key.key.data())
        != 0)
        return std::string("trusted comment signature is invalid");
    return std::nullopt;
}

} // namespace

std::optional<std::string> verify_minisign(
    std::string_view public_key, std::string_view signature, std::span<const unsigned char> data)
{
    const auto pair = parse_pair(public_key, signature);
    if (const auto* failure = std::get_if<std::string>(&pair))
        return *failure;
    const auto& verifier = std::get<Verifier>(pair);
    if (!verifier.sig.prehashed)
        return verify_pair(verifier, data);
    MinisignHasher hasher;
    hasher.update(data);
    const auto hash = hasher.final();
    return verify_pair(verifier, hash);
}

struct MinisignHasher::State {
    crypto_generichash_state hash;
};

MinisignHasher::MinisignHasher() : m_state(std::make_unique<State>())
{
    // Idempotent; a failure shows when the hash is verified.
    [[maybe_unused]] const int ready = sodium_init();
    crypto_generichash_init(&m_state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

MinisignHasher::~MinisignHasher() = default;

void MinisignHasher::update(std::span<const unsigned char> data)
{
    crypto_generichash_update(&m_state->hash, data.data(), data.size());
}

MinisignHash MinisignHasher::final()
{
    static_assert(std::tuple_size_v<MinisignHash> == crypto_generichash_BYTES_MAX);
    MinisignHash hash{};
    crypto_generichash_final(&m_state->hash, hash.data(), hash.size());
    return hash;
}

std::variant<SignedComment, std::string> verify_minisign_hash(
    std::string_view public_key, std::string_view signature, const MinisignHash& hash)
{
    const auto pair = parse_pair(public_key, signature);
    if (const auto* failure = std::get_if<std::string>(&pair))
        return *failure;
    const auto& verifier = std::get<Verifier>(pair);
    if (!verifier.sig.prehashed)
        return std::string("signature is of the legacy form over the whole data; sign without -l");
    if (auto error = verify_pair(verifier, hash))
        return *error;
    return SignedComment{verifier.sig.trusted_comment};
}

} // namespace quillmere::platform
