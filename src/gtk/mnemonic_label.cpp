/*
 * Copies a label once from left to right, looking one character ahead at each "&" to tell a
 * literal from an access key.
 */
#include "gtk/mnemonic_label.h"

namespace quillmere::platform {

std::string mnemonic_label(std::string_view label)
{
    std::string out;
    out.reserve(label.size() + 2);
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '_') {
            out += "__";
        } else if (c == '&' && i + 1 < label.size()) {
            // "&&" is the literal; any other "&x" marks x.
            out += label[i + 1] == '&' ? "&" : "_";
            // Without this skip the second "&" would be read again; "&&&x" becomes "&_x".
            if (label[i + 1] == '&')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace quillmere::platform
