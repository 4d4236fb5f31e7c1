// The words for the result and error codes the tool meets.
#include "tools/cli/error_text.h"

#include "tools/cli/console.h"

namespace cli {

// Turns numeric codes into text for messages, keeping the number so that a code without words can
// still be looked up. HResultText starts with the hexadecimal value and adds words in brackets
// where it has them; SystemErrorText starts with words and ends with the decimal value. Neither
// keeps any state between calls.
std::string HResultText(HRESULT hr) {
    const char* what = nullptr;
    switch (hr) {
        case S_OK: what = "done"; break;
        case S_FALSE: what = "nothing to do"; break;
        case E_NOTIMPL: what = "not implemented"; break;
        case E_NOINTERFACE: what = "interface not supported"; break;
        case E_POINTER: what = "null pointer"; break;
        case E_FAIL: what = "failed"; break;
        case E_ACCESSDENIED: what = "access denied"; break;
        case E_OUTOFMEMORY: what = "out of memory"; break;
        case E_INVALIDARG: what = "invalid argument"; break;
        case CLASS_E_CLASSNOTAVAILABLE: what = "class not available from the module"; break;
        case REGDB_E_CLASSNOTREG: what = "class not registered"; break;
        case CO_E_CLASSSTRING: what = "ProgID not registered"; break;
        case CO_E_ERRORINDLL: what = "the module is no COM server"; break;
        case CO_E_NOTINITIALIZED: what = "COM not initialised"; break;
        default: break;
    }
    // Null means the switch had no words. The codes compared here are Win32 errors wrapped as
    // HRESULTs: 126 arrives as 0x8007007E.
    if (what == nullptr) {
        // Made by a function on Windows, so not a case label.
        if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) what = "the module could not be loaded";
        if (hr == HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT)) what = "the registry file is damaged";
    }
    // HRESULT is signed, and %X expects an unsigned value: E_FAIL prints as 0x80004005.
    std::string s = Format("0x%08X", static_cast<unsigned>(hr));
    // An unlisted code stays a bare number, with no empty brackets.
    if (what != nullptr) s += std::string(" (") + what + ")";
    return s;
}

std::string SystemErrorText(long code) {
    // Stays for a code not listed below: 2 gives "failed (error 2)".
    const char* what = "failed";
    switch (code) {
        case ERROR_ACCESS_DENIED: what = "access denied"; break;
        case ERROR_NOT_ENOUGH_MEMORY: what = "out of memory"; break;
        case ERROR_NOT_SUPPORTED: what = "not supported here"; break;
        case ERROR_INVALID_NAME: what = "not a valid name"; break;
        case ERROR_CANTOPEN:
        case ERROR_CANTREAD: what = "the file cannot be read"; break;
        case ERROR_CANTWRITE: what = "the file cannot be written"; break;
        case ERROR_REGISTRY_CORRUPT: what = "the file is damaged; mend it or remove it"; break;
        default: break;
    }
    return Format("%s (error %ld)", what, code);
}

}  // namespace cli
