/*
 * Builds the XML of Windows toasts and the tags that identify them by conversation. The plain
 * toast is one escaped template, and the reply toast is made by reopening that document near its
 * end and inserting the input box and its button.
 */
#include "windows/toast_xml.h"

#include "shared/notification_markup.h"

#include <algorithm>
#include <cstdint>

namespace quillmere {

std::string toast_document(std::string_view launch, std::string_view title, std::string_view body)
{
    return "<toast launch=\"" + escape_xml(launch)
        + "\" activationType=\"protocol\"><visual><binding template=\"ToastGeneric\"><text>" + escape_xml(title)
        + "</text><text>" + escape_xml(body) + "</text></binding></visual><audio silent=\"true\"/></toast>";
}

std::string reply_toast_document(std::string_view launch, std::string_view title, std::string_view body,
    std::string_view reply_label, std::string_view conversation)
{
    auto document = toast_document(launch, title, body);
    const std::string_view audio = "<audio silent=\"true\"/></toast>";
    // Cuts off the closing part so the actions can go in before it. The cut is by length alone, so
    // `audio` must stay identical to the end of toast_document's text.
    document.resize(document.size() - audio.size());
    return document + "<actions><input id=\"reply\" type=\"text\" placeHolderContent=\"" + escape_xml(reply_label)
        + "\"/><action content=\"" + escape_xml(reply_label) + "\" arguments=\"reply:" + escape_xml(conversation)
        + "\" activationType=\"background\" hint-inputId=\"reply\"/></actions>" + std::string(audio);
}

std::string toast_tag(std::string_view conversation)
{
    constexpr size_t kTagLimit = 64;
    // A space or a byte outside ASCII makes the name unfit, as does a 65th character.
    const bool plain = conversation.size() <= kTagLimit
        && std::all_of(conversation.begin(), conversation.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (plain)
        return std::string(conversation);
    // FNV-1a: stable across runs and builds, so a later run still finds the toasts it tagged.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : conversation) {
        // The cast keeps bytes above 0x7F from being sign-extended into the upper bits of the
        // hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag = "#";
    // Shifts 60, 56 and so on down to 0 give 16 digits with leading zeros kept, so a hashed tag
    // has 17 characters.
    for (int shift = 60; shift >= 0; shift -= 4)
        tag += kHex[(hash >> shift) & 0xF];
    return tag;
}

} // namespace quillmere
