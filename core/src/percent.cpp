/*
 * Decodes percent escapes in a single pass, so a byte produced by one escape is never read as part
 * of another.
 */
#include "core/src/percent.hpp"

namespace pimo_capture_core::percent {

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Both digits must exist: "%41" becomes "A", while a final "%4" is copied unchanged.
        if (text[at] == '%' && at + 2 < text.size()) {
            const int high = hex_value(text[at + 1]);
            const int low = hex_value(text[at + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                at += 2;
                continue;
            }
        }
        out.push_back(text[at]);
    }
    return out;
}

}  // namespace pimo_capture_core::percent
