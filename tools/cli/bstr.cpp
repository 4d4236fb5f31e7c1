// BSTR helpers of the tool. The tool's text is UTF-8 on every system, as file names are, so a key
// file's name (or any text) crosses to and from the receiver whole.
#include "tools/cli/bstr.h"

#include "platform/text.h"

namespace cli {

std::string TakeBstr(BSTR text) {
    if (text == nullptr) return std::string();
    std::string s;
    // A lone surrogate has no UTF-8 form: then the text with a stand-in for it.
    if (!platform::WideToFileName(text, &s)) s = platform::WideToNarrow(text, SysStringLen(text));
    SysFreeString(text);
    return s;
}

Bstr::Bstr(const std::string& text) { platform::FileNameToBstr(text, &m_bstr); }

Bstr::~Bstr() { SysFreeString(m_bstr); }

}  // namespace cli
