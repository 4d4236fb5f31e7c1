// Writing the registry's tree as .reg text (UTF-8), in the form regedit exports and the reader
// reads back to the same tree.
#pragma once

#include <string>

#include "platform/winapi/advapi32/registry_tree.h"

namespace platform {
namespace registry {

// The whole file: the header, then every key but a root without values, default value first.
std::string Format(const Tree& tree);

}  // namespace registry
}  // namespace platform
