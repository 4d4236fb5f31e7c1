// BSTRs to and from the tool's text (UTF-8 on every system), through the platform's one set of
// conversions.
#pragma once

#include <string>

#include "tovarra/tovarra.h"

namespace cli {

// Takes ownership of a BSTR and returns its text.
std::string TakeBstr(BSTR text);

// A BSTR of the text, freed with the holder.
class Bstr {
public:
    explicit Bstr(const std::string& text);
    ~Bstr();
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_bstr; }

private:
    BSTR m_bstr = nullptr;
};

}  // namespace cli
