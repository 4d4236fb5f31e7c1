// Reading the .reg text (UTF-8, an optional byte-order mark) into the registry's tree, with the
// line and reason of the first thing that does not read.
#pragma once

#include <string>

#include "platform/winapi/advapi32/registry_tree.h"

namespace platform {
namespace registry {

struct ParseError {
    unsigned line = 0;  // 1-based; a value continued over several lines is at its first line
    std::string reason;
};

// Applies the text to tree as regedit imports it: [-key] lines and "name"=- values delete.
// False at the first line that does not read, described in *error.
bool Parse(const std::string& text, Tree* tree, ParseError* error);

}  // namespace registry
}  // namespace platform
