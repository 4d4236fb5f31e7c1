// BSTR helpers of the tool.
#include "tools/cli/bstr.h"

#include "platform/text.h"

namespace cli {

// Carries text between BSTRs and narrow strings, freeing each BSTR once its text is copied out or
// its holder ends.
std::string TakeBstr(BSTR text) {
    if (text == nullptr) return std::string();
    std::string s = platform::WideToNarrow(text, SysStringLen(text));
    SysFreeString(text);
    return s;
}

Bstr::Bstr(const std::string& text) { platform::NarrowToBstr(text, &m_bstr); }

Bstr::~Bstr() { SysFreeString(m_bstr); }

}  // namespace cli
