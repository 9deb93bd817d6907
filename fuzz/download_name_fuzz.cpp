// Download names: whatever the engine suggests or the URL says, the file lands in the
// Downloads folder itself, under a name the folder can hold.

#include "download.h"
#include "fuzz_check.h"
#include "text.h"

#include <filesystem>

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = fuzz::fields(fuzz::as_text(data, size), 2);
    const auto url = QUrl(QString::fromUtf8(input[1].data(), static_cast<qsizetype>(input[1].size())));
    const auto suggested = suggested_download_name(input[0], url);
    FUZZ_CHECK(!suggested.empty(), "no suggested name");
    const auto name = download_name(suggested);
    FUZZ_CHECK(!name.empty() && name != "." && name != "..", "name \"%s\"", name.c_str());
    FUZZ_CHECK(name.find_first_of("\"*/:<>?\\|") == std::string::npos, "reserved character in \"%s\"", name.c_str());
    FUZZ_CHECK(name.front() != '.', "hidden name \"%s\"", name.c_str());
    // Trimmed before the leading dots go, so " . x" keeps the space after its dot; the end
    // is always trimmed, and a cleaned name that starts with neither is a fixed point.
    const auto trimmed = trim_white_space(name);
    FUZZ_CHECK(trimmed.data() + trimmed.size() == name.data() + name.size(), "untrimmed end in \"%s\"", name.c_str());
    if (trimmed.data() == name.data())
        FUZZ_CHECK(download_name(name) == name, "cleaning \"%s\" again changes it", name.c_str());

    // The first few candidates taken: a numbered one must stay in the folder too.
    const std::string folder = "/home/user/Downloads";
    const int taken_count = input[0].empty() ? 0 : static_cast<unsigned char>(input[0].front()) % 4;
    int asked = 0;
    const auto path = unique_download_path(folder, name, [&](const std::string&) { return asked++ < taken_count; });
    FUZZ_CHECK(path.has_value(), "no free name after %d taken", taken_count);
    const std::filesystem::path chosen(*path);
    FUZZ_CHECK(chosen.parent_path() == folder, "%s is outside the folder", path->c_str());
    FUZZ_CHECK(chosen.filename() != "." && chosen.filename() != "..", "%s", path->c_str());
    return 0;
}
