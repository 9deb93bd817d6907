#include "qt/engine_flags.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace quillmere::platform {
namespace {

constexpr std::string_view kSwitches[] = {"--disable-background-timer-throttling", "--disable-renderer-backgrounding"};
constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kFeature = "IntensiveWakeUpThrottling";

bool lists(std::string_view list, std::string_view name)
{
    for (size_t start = 0; start <= list.size();) {
        const auto comma = std::min(list.find(',', start), list.size());
        if (list.substr(start, comma - start) == name)
            return true;
        start = comma + 1;
    }
    return false;
}

} // namespace

std::string engine_flags(std::string_view existing)
{
    std::vector<std::string> flags;
    std::istringstream words{std::string(existing)};
    for (std::string word; words >> word;)
        flags.push_back(word);
    for (const auto flag : kSwitches)
        if (std::find(flags.begin(), flags.end(), flag) == flags.end())
            flags.emplace_back(flag);
    // The engine reads the last of several, so one list carries the user's features and ours.
    const auto list = std::find_if(
        flags.rbegin(), flags.rend(), [](const std::string& flag) { return flag.starts_with(kDisableFeatures); });
    if (list == flags.rend())
        flags.push_back(std::string(kDisableFeatures) + std::string(kFeature));
    else if (!lists(std::string_view(*list).substr(kDisableFeatures.size()), kFeature))
        *list += (list->size() > kDisableFeatures.size() ? "," : "") + std::string(kFeature);
    std::string out;
    for (const auto& flag : flags)
        out += (out.empty() ? "" : " ") + flag;
    return out;
}

} // namespace quillmere::platform
