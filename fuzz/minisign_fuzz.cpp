// Minisign keys and signatures: any text is refused with a reason or verifies, and a
// signature that verifies holds for its data only.

#include "fuzz_check.h"
#include "shared/minisign.h"

#include <vector>

using quillmere::platform::MinisignHasher;
using quillmere::platform::SignedComment;
using quillmere::platform::verify_minisign;
using quillmere::platform::verify_minisign_hash;
namespace fuzz = quillmere::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // public key \0 signature \0 signed data
    const auto input = fuzz::fields(fuzz::as_text(data, size), 3);
    std::vector<unsigned char> bytes(input[2].begin(), input[2].end());
    const auto result = verify_minisign(input[0], input[1], bytes);
    MinisignHasher hasher;
    hasher.update(bytes);
    const auto hashed = verify_minisign_hash(input[0], input[1], hasher.final());
    // The form a download is checked in never accepts what the whole-data form refuses.
    FUZZ_CHECK(!(result && std::holds_alternative<SignedComment>(hashed)), "the hash verifies, the data does not");
    if (result) {
        FUZZ_CHECK(!result->empty(), "refused without a reason");
        return 0;
    }
    for (std::size_t i = 0; i < bytes.size(); i += 1 + bytes.size() / 8) {
        bytes[i] ^= 0x01;
        FUZZ_CHECK(verify_minisign(input[0], input[1], bytes).has_value(), "byte %zu changed, still verifies", i);
        bytes[i] ^= 0x01;
    }
    bytes.push_back(0);
    FUZZ_CHECK(verify_minisign(input[0], input[1], bytes).has_value(), "longer data still verifies");
    return 0;
}
