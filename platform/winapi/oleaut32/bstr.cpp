// BSTR allocation of the shared runtime: a 4-byte byte length, the UTF-16 units, a NUL.
#include <cstdlib>
#include <cstring>

#include "tovarra/wintypes.h"

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // Refuse lengths whose byte count would not fit the 4-byte prefix.
    if (ui > (0xFFFFFFFFu - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
    const size_t bytes = static_cast<size_t>(ui) * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    const uint32_t len = static_cast<uint32_t>(bytes);
    std::memcpy(block, &len, kPrefix);
    auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (strIn != nullptr)
        std::memcpy(text, strIn, bytes);
    else
        std::memset(text, 0, bytes);
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) return nullptr;
    UINT n = 0;
    while (psz[n] != 0) ++n;
    return SysAllocStringLen(psz, n);
}

UINT SysStringLen(BSTR pbstr) {
    if (pbstr == nullptr) return 0;
    uint32_t len = 0;
    std::memcpy(&len, reinterpret_cast<unsigned char*>(pbstr) - kPrefix, kPrefix);
    return len / sizeof(OLECHAR);
}

void SysFreeString(BSTR bstrString) {
    if (bstrString == nullptr) return;
    std::free(reinterpret_cast<unsigned char*>(bstrString) - kPrefix);
}
