#pragma once
// Minisign signature verification for the updater. Its own library so that only the
// updater links libsodium; the core stays on the standard library, JSON and QtCore.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::platform {

// Verifies `data` against a minisign signature. `public_key` is the configured key: the
// standard Base64 of a whole minisign public-key file (comment line + key line), or the
// key file's text itself. `signature` is the minisign signature file's text, or its Base64.
// Returns the reason on failure, nothing when the signature is good.
[[nodiscard]] std::optional<std::string> verify_minisign(
    std::string_view public_key, std::string_view signature, std::span<const unsigned char> data);

// The BLAKE2b-512 hash that a prehashed signature (minisign's default form) signs.
using MinisignHash = std::array<unsigned char, 64>;

// Hashes data fed in pieces, so a large download is verified as it arrives, never held whole.
class MinisignHasher {
public:
    MinisignHasher();
    ~MinisignHasher();
    MinisignHasher(const MinisignHasher&) = delete;
    MinisignHasher& operator=(const MinisignHasher&) = delete;

    void update(std::span<const unsigned char> data);
    // Ends the hash; call once.
    [[nodiscard]] MinisignHash final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// What the signer put in the signed trusted comment line.
struct SignedComment {
    std::string text;
};

// Verifies a prehashed signature against the data's hash. The trusted comment when the
// signature and the comment's own signature hold, else the reason. A legacy signature over
// the data itself ("minisign -l") is refused: it cannot be checked without the whole data.
[[nodiscard]] std::variant<SignedComment, std::string> verify_minisign_hash(
    std::string_view public_key, std::string_view signature, const MinisignHash& hash);

} // namespace quillmere::platform
