// Narrow text is UTF-8 on POSIX; BSTRs hold UTF-16.
#include "platform/text.h"

namespace platform {

// Decoding never fails: a byte that starts no valid sequence becomes one U+FFFD, and the scan goes
// on at the very next byte. Embedded NULs are kept, because the length comes from the string.
WideString NarrowToWide(const std::string& text) {
    WideString out;
    // UTF-16 never needs more units than UTF-8 needs bytes, so this is enough room for any input.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            // A sequence cut off by the end of the text clears ok here, which keeps the loop below
            // from reading past it.
            bool ok = i + len <= n;
            // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for two,
            // three or four bytes. E2 82 AC starts with v = 2, then gives 0x82 and finally 0x20AC.
            uint32_t v = c & (0x7F >> len);
            for (size_t k = 1; ok && k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) ok = false;
                v = (v << 6) | (s[i + k] & 0x3F);
            }
            // The smallest value that needs each length, indexed by len. It rejects overlong
            // forms: C0 80 decodes to 0, which is below 0x80.
            static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
            } else {
                len = 1;  // resynchronise on the next byte
            }
        }
        // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give
        // D83D and lower ten bits DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

namespace {

void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 to UTF-8 over [text, end) (end null: up to the first NUL). A lone surrogate becomes
// '?' when `lenient`, else ends the conversion with false.
bool ToUtf8(const OLECHAR* text, const OLECHAR* end, bool lenient, std::string* out) {
    out->clear();
    if (text == nullptr) return true;
    const auto more = [&](const OLECHAR* p) { return end != nullptr ? p < end : *p != 0; };
    for (const OLECHAR* p = text; more(p); ++p) {
        uint32_t cp = *p;
        // The test of more(p + 1) must come before p[1] is read, since a high surrogate may be the
        // last unit of a counted text.
        if (cp >= 0xD800 && cp <= 0xDBFF && more(p + 1) && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // out keeps what was converted before the lone surrogate, so a caller must not use it
            // after false.
            if (!lenient) return false;
            out->push_back('?');  // a lone surrogate has no narrow form
            continue;
        }
        AppendUtf8(cp, out);
    }
    return true;
}

}  // namespace

std::string WideToNarrow(const OLECHAR* text) {
    std::string out;
    ToUtf8(text, nullptr, true, &out);
    return out;
}

// The length alone ends the text, so embedded NULs are converted too.
std::string WideToNarrow(const OLECHAR* text, size_t length) {
    std::string out;
    if (text != nullptr) ToUtf8(text, text + length, true, &out);
    return out;
}

bool WideToNarrowExact(const OLECHAR* text, std::string* out) { return ToUtf8(text, nullptr, false, out); }

// Narrow text is UTF-8 here, as file names are.
bool WideToFileName(const OLECHAR* text, std::string* out) { return WideToNarrowExact(text, out); }

HRESULT FileNameToBstr(const std::string& fileName, BSTR* out) { return NarrowToBstr(fileName, out); }

bool FileNameToNarrow(const std::string& fileName, std::string* out) {
    *out = fileName;
    return true;
}

std::string NarrowToFileName(const std::string& text) { return text; }

}  // namespace platform
