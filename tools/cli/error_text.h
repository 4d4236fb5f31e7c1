// Result codes as the tool shows them.
#pragma once

#include <string>

#include "tovarra/tovarra.h"

namespace cli {

// "0x80040154 (class not registered)".
std::string HResultText(HRESULT hr);

}  // namespace cli
