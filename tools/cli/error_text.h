// Result and error codes as the tool shows them.
#pragma once

#include <string>

#include "tovarra/tovarra.h"

namespace cli {

// "0x80040154 (class not registered)".
std::string HResultText(HRESULT hr);

// A system error code of the Windows API (a registry function's result), in words:
// "the file is damaged (error 1015)".
std::string SystemErrorText(long code);

}  // namespace cli
