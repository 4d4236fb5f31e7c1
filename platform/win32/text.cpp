// Narrow text is the ANSI code page on Win32; BSTRs hold UTF-16. The system converts: the ANSI
// code page may be a single-byte one, a double-byte one, or UTF-8, and each needs its own flags.
// File names are UTF-8, converted to and from the UTF-16 of the system's wide functions.
#include "platform/text.h"

#include <climits>
#include <cwchar>

#include "platform/win32/wide_names.h"

namespace platform {
namespace {

// The ANSI code page is UTF-8 where the user chose it; the conversion flags differ for it.
bool AnsiIsUtf8() { return GetACP() == CP_UTF8; }

bool IsHigh(OLECHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(OLECHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool HasSurrogate(const OLECHAR* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (IsHigh(text[i]) || IsLow(text[i])) return true;
    return false;
}

// The text made ready for a lenient conversion: each lone surrogate becomes '?' (UTF-8 would
// write U+FFFD for it), and where the code page is not UTF-8 each surrogate pair becomes one '?'
// (the ANSI code pages have no characters beyond the BMP, and the system would write "??").
WideString LenientText(const OLECHAR* text, size_t length, bool utf8) {
    WideString out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (IsHigh(text[i]) && i + 1 < length && IsLow(text[i + 1])) {
            if (utf8) {
                out.append(text + i, 2);
            } else {
                out.push_back(L'?');
            }
            ++i;
        } else if (IsHigh(text[i]) || IsLow(text[i])) {
            out.push_back(L'?');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// UTF-16 to the ANSI code page over `length` code units. Characters without an exact narrow
// form become '?' (no "best fit" look-alikes) or, when `exact`, end the conversion with false.
bool ToNarrow(const OLECHAR* text, size_t length, bool exact, std::string* out) {
    out->clear();
    if (text == nullptr || length == 0) return true;
    if (length > static_cast<size_t>(INT_MAX)) return false;
    const bool utf8 = AnsiIsUtf8();
    WideString lenient;
    if (!exact && HasSurrogate(text, length)) {
        lenient = LenientText(text, length, utf8);
        text = lenient.data();
        length = lenient.size();
    }
    // UTF-8 takes no default character and reports lone surrogates only as an error; the other
    // code pages say whether the default character had to be used.
    const DWORD flags = utf8 ? (exact ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
    const char* defaultChar = utf8 ? nullptr : "?";
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int units = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_ACP, flags, text, units, nullptr, 0, defaultChar, usedDefaultOut);
    if (size <= 0) return false;
    out->resize(static_cast<size_t>(size));
    const int written = WideCharToMultiByte(CP_ACP, flags, text, units, &(*out)[0], size, defaultChar, usedDefaultOut);
    if (written <= 0) {
        out->clear();
        return false;
    }
    out->resize(static_cast<size_t>(written));
    return !(exact && usedDefault);
}

// The narrow character at the start of [text, text + left), converted strictly: how many bytes
// it takes, 0 when no byte sequence of the code page's longest length forms one.
int OneCharacter(const char* text, size_t left, int longest, wchar_t (&out)[2], int* units) {
    for (int n = 1; n <= longest && static_cast<size_t>(n) <= left; ++n) {
        const int got = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, n, out, 2);
        if (got > 0) {
            *units = got;
            return n;
        }
    }
    return 0;
}

}  // namespace

WideString NarrowToWide(const std::string& text) {
    WideString out;
    if (text.empty()) return out;
    if (text.size() <= static_cast<size_t>(INT_MAX)) {
        // Valid text, the usual case, converts in one go.
        const int bytes = static_cast<int>(text.size());
        const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
        if (size > 0) {
            out.resize(static_cast<size_t>(size));
            const int got = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), bytes, &out[0], size);
            if (got > 0) {
                out.resize(static_cast<size_t>(got));
                return out;
            }
        }
        out.clear();
    }
    // Bytes that do not form a character: one character at a time, each stray byte U+FFFD.
    CPINFO info{};
    const int longest = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 0 ? static_cast<int>(info.MaxCharSize) : 1;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        wchar_t one[2];
        int units = 0;
        const int taken = OneCharacter(text.data() + i, text.size() - i, longest, one, &units);
        if (taken == 0) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.append(one, static_cast<size_t>(units));
            i += static_cast<size_t>(taken);
        }
    }
    return out;
}

std::string WideToNarrow(const OLECHAR* text) {
    std::string out;
    if (text != nullptr) ToNarrow(text, std::wcslen(text), false, &out);
    return out;
}

std::string WideToNarrow(const OLECHAR* text, size_t length) {
    std::string out;
    ToNarrow(text, length, false, &out);
    return out;
}

bool WideToNarrowExact(const OLECHAR* text, std::string* out) {
    if (text == nullptr) {
        out->clear();
        return true;
    }
    return ToNarrow(text, std::wcslen(text), true, out);
}

bool Utf8Name(const wchar_t* text, size_t length, std::string* out) {
    out->clear();
    if (text == nullptr || length == 0) return true;
    if (length > static_cast<size_t>(INT_MAX)) return false;
    const int units = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    out->resize(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, &(*out)[0], size, nullptr, nullptr) != size) {
        out->clear();
        return false;
    }
    return true;
}

std::string Utf8Name(const wchar_t* text) {
    std::string out;
    if (text == nullptr || !Utf8Name(text, std::wcslen(text), &out)) out.clear();
    return out;
}

std::wstring WideName(const std::string& name) {
    std::wstring out;
    if (name.empty() || name.size() > static_cast<size_t>(INT_MAX)) return out;
    const int bytes = static_cast<int>(name.size());
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), bytes, nullptr, 0);
    if (size <= 0) return out;
    out.resize(static_cast<size_t>(size));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), bytes, &out[0], size) != size) out.clear();
    return out;
}

std::wstring ShortPathName(const std::wstring& path) {
    if (path.empty()) return std::wstring();
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring shortName(size, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), &shortName[0], size);
    if (length == 0 || length >= size) return std::wstring();
    shortName.resize(length);
    return shortName;
}

bool WideToFileName(const OLECHAR* text, std::string* out) {
    return Utf8Name(text, text == nullptr ? 0 : std::wcslen(text), out);
}

HRESULT FileNameToBstr(const std::string& fileName, BSTR* out) {
    try {
        const std::wstring wide = WideName(fileName);
        *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    } catch (...) {
        *out = nullptr;
    }
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

bool FileNameToNarrow(const std::string& fileName, std::string* out) {
    const std::wstring wide = WideName(fileName);
    if (wide.empty() != fileName.empty()) return false;  // not UTF-8: names nothing
    if (ToNarrow(wide.data(), wide.size(), true, out)) return true;
    // The short name holds only characters every code page has, when the volume keeps one.
    const std::wstring shortName = ShortPathName(wide);
    return !shortName.empty() && ToNarrow(shortName.data(), shortName.size(), true, out);
}

std::string NarrowToFileName(const std::string& text) {
    const WideString wide = NarrowToWide(text);
    std::string out;
    Utf8Name(wide.data(), wide.size(), &out);
    return out;
}

}  // namespace platform
