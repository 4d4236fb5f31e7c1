// A registry file's damage: reported once on stderr, since every operation on a damaged file
// meets it again, and the line and reason kept for TovarraRegistryDamage.
#include "platform/winapi/advapi32/registry_damage.h"

#include <mutex>

#include "platform/winapi/advapi32/reg_file_reader.h"
#include "platform/winapi/runtime_messages.h"

namespace platform {
namespace registry {

namespace {

std::mutex g_reportMutex;
std::string g_lastReport;
std::string g_lastDamage;  // "line 4: reason", for a host's own message

void ReportDamage(const std::string& file, const ParseError& error) {
    const std::string message = "registry file " + file + ", line " + std::to_string(error.line) + ": " + error.reason +
                                " (the file is left unchanged)";
    std::lock_guard<std::mutex> guard(g_reportMutex);
    g_lastDamage = "line " + std::to_string(error.line) + ": " + error.reason;
    // The same damage is reported once, not at every operation that meets it.
    if (message == g_lastReport) return;
    g_lastReport = message;
    RuntimeMessage(message);
}

}  // namespace

std::string LastDamage() {
    std::lock_guard<std::mutex> guard(g_reportMutex);
    return g_lastDamage;
}

LSTATUS ParseFile(const std::string& file, const std::string& text, Tree* tree) {
    ParseError error;
    if (!Parse(text, tree, &error)) {
        ReportDamage(file, error);
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace platform
