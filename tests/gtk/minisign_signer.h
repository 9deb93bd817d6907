/*
 * Makes a fresh Ed25519 key pair and a random key id for each object, then writes the public key
 * and the signatures as text from them. The id goes into both texts, so a verifier can match a
 * signature to its key. Signing works in two layers: the first signature covers the hash of the
 * data, the second covers the first together with the trusted comment.
 */
#pragma once
// A throw-away minisign key made with libsodium, and prehashed signatures with it, in the
// files' own text form: what the release tooling writes, without the tool.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace quillmere::testing {

class MinisignSigner {
public:
    MinisignSigner()
    {
        // A repeated call returns 1, which is fine; only a negative result means the library
        // cannot be used.
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_keypair(m_public.data(), m_secret.data());
        randombytes_buf(m_key_id.data(), m_key_id.size());
    }

    // The public key file's text.
    [[nodiscard]] std::string public_key() const
    {
        // The payload is 2 + 8 + 32 = 42 bytes: algorithm, key id, key.
        return "untrusted comment: minisign public key\n" + base64("Ed" + id() + bytes(m_public)) + "\n";
    }

    // The signature file's text for `data`, its trusted comment `comment`.
    [[nodiscard]] std::string sign(std::string_view data, const std::string& comment) const
    {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(
            hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        // Kept as raw bytes, because the second signature is made over these and not over their
        // base64 form.
        const auto signature = detached(bytes(hash));
        return "untrusted comment: signature\n" + base64("ED" + id() + signature) + "\ntrusted comment: " + comment
            + "\n" + base64(detached(signature + comment)) + "\n";
    }

private:
    template <std::size_t N> static std::string bytes(const std::array<unsigned char, N>& from)
    {
        return {reinterpret_cast<const char*>(from.data()), from.size()};
    }
    [[nodiscard]] std::string id() const { return bytes(m_key_id); }

    [[nodiscard]] std::string detached(const std::string& message) const
    {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), m_secret.data());
        return bytes(signature);
    }

    static std::string base64(const std::string& raw)
    {
        std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
            sodium_base64_VARIANT_ORIGINAL);
        // The encoded length counts the terminator: 42 raw bytes give 57, cut to 56.
        out.resize(out.size() - 1); // the NUL
        return out;
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_public{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_secret{};
    std::array<unsigned char, 8> m_key_id{};
};

} // namespace quillmere::testing
