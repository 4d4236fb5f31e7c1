// Drivers found by name, and names matched by index, whole name or beginning.
#include "tools/cli/driver_lookup.h"

#include <cctype>

#include "tools/cli/bstr.h"

namespace cli {

// Turns what a user types into list indexes. MatchNames takes digits as an index and other text as
// a name or its beginning, folding both sides through Lower, while FindDriverNamed compares case
// as it stands.
std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<ULONG> MatchNames(const std::string& wanted, ULONG count, const std::function<std::string(ULONG)>& nameAt) {
    std::vector<ULONG> matches;
    if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos) {
        // At most nine digits reach std::stoul, so it cannot overflow; longer input, even with
        // leading zeros, becomes count and matches nothing.
        const unsigned long index = wanted.size() < 10 ? std::stoul(wanted) : count;
        if (index < count) matches.push_back(static_cast<ULONG>(index));
        return matches;
    }
    const std::string w = Lower(wanted);
    for (ULONG i = 0; i < count; ++i) {
        const std::string name = Lower(nameAt(i));
        if (name.empty()) continue;
        // A whole name drops the beginnings already collected: with names "ab" and "a", "a" gives
        // {1}, not {0, 1}.
        if (name == w) return {i};
        if (name.compare(0, w.size(), w) == 0) matches.push_back(i);
    }
    return matches;
}

int FindDriverNamed(IReceiver* receiver, const std::string& start) {
    ULONG count = 0;
    if (FAILED(receiver->GetNumDrivers(&count))) return -1;
    for (ULONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        if (FAILED(receiver->GetDriverInfo(i, &name))) continue;
        if (TakeBstr(name).compare(0, start.size(), start) == 0) return static_cast<int>(i);
    }
    return -1;
}

bool IsCurrentDriver(IReceiver* receiver, int index) {
    ULONG current = 0;
    // -1 is refused before the cast, which would make it 4294967295.
    return index >= 0 && SUCCEEDED(receiver->GetDriver(&current)) && current == static_cast<ULONG>(index);
}

}  // namespace cli
