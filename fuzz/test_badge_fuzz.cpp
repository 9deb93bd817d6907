// "--test-badge=": any value is a count, a split or nothing, and a read value survives
// being written back in the switch's own form.

#include "fuzz_check.h"
#include "tray_status.h"

#include <limits>
#include <string>

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto value = fuzz::as_text(data, size);
    const auto badge = parse_test_badge(value);
    // Refused text has no further property to hold; returning without a crash is enough.
    if (!badge) {
        return 0;
    }
    FUZZ_CHECK(value.find_first_of("0123456789") != std::string_view::npos, "a badge without digits");
    std::string written;
    if (badge->split) {
        const auto [needs_human, waiting] = *badge->split;
        // Added in 64 bits so that two large halves can't wrap: 4294967295 and 1 must give a count
        // of 4294967295, the 32-bit maximum, and not 0.
        const auto sum = static_cast<std::uint64_t>(needs_human) + waiting;
        FUZZ_CHECK(badge->count == std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()),
            "count %u for %u,%u", badge->count, needs_human, waiting);
        written = std::to_string(needs_human) + "," + std::to_string(waiting);
    } else {
        written = std::to_string(badge->count);
    }
    // Compares the parsed badges and not the texts, since the input may spell the same value in
    // another way.
    FUZZ_CHECK(parse_test_badge(written) == badge, "%s reads differently", written.c_str());
    const auto summary = waiting_summary(badge->count, badge->split);
    FUZZ_CHECK(!summary.empty(), "no summary");
    FUZZ_CHECK(tray_tooltip("Quillmere", *badge, false).starts_with("Quillmere"), "tooltip without the product");
    return 0;
}
