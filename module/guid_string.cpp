// Braced GUID text through the COM runtime's own conversions.
#include "module/guid_string.h"

// Converts between a GUID and its 38-character braced text, narrowing or widening each character
// around the COM call.
std::string GuidString(REFGUID guid) {
    OLECHAR wide[40];
    const int n = StringFromGUID2(guid, wide, 40);
    std::string text;
    // The count n includes the terminating null: 39 yields 38 characters, 0 an empty string.
    for (int i = 0; i + 1 < n; ++i) text.push_back(static_cast<char>(wide[i]));
    return text;
}

bool ParseGuidString(const std::string& text, GUID* guid) {
    if (text.size() != 38 || text[0] != '{') return false;
    OLECHAR wide[39];
    for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
    wide[38] = 0;
    return CLSIDFromString(wide, guid) == S_OK;
}
