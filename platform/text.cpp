// The text conversions both systems share, built on each system's own NarrowToWide.
#include "platform/text.h"

namespace platform {

HRESULT NarrowToBstr(const std::string& text, BSTR* out) {
    try {
        const WideString wide = NarrowToWide(text);
        *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    } catch (...) {
        *out = nullptr;  // the conversion's own buffer could not be had
    }
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace platform
