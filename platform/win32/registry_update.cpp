// Registry updates on Win32. The system registry saves every change as it is made and groups
// none, so the registration's update records the keys it is told of before the first change and,
// when it ends uncommitted, puts each back: every value as it was (type and bytes), subkeys that
// were not there removed, subkeys that were there made again, keys that were not there removed.
// Names and data are kept as the wide functions give them, so no code page loses anything. A
// host's update (tovarra::RegistryUpdate) records nothing: its Commit has nothing to save.
#include "platform/registry_update.h"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/win32/wide_names.h"
#include "tovarra/host.h"

namespace tovarra {

RegistryUpdate::RegistryUpdate() = default;

RegistryUpdate::~RegistryUpdate() = default;

bool RegistryUpdate::Commit() { return true; }

}  // namespace tovarra

namespace platform {
namespace {

struct Value {
    std::wstring name;  // empty: the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A key as it was: its values and, when recorded with them, its subkeys, each in name order.
struct Key {
    std::wstring name;
    std::vector<Value> values;
    std::vector<Key> subkeys;
};

// Names compare without regard to case, as the registry compares them.
int CompareNames(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE);
}
bool SameName(const std::wstring& a, const std::wstring& b) { return CompareNames(a, b) == CSTR_EQUAL; }
bool NameBefore(const std::wstring& a, const std::wstring& b) { return CompareNames(a, b) == CSTR_LESS_THAN; }

// A value that changes while it is read is read again from the start, a few times at most.
constexpr int kReadAttempts = 8;

LSTATUS ReadValues(HKEY key, std::vector<Value>* out) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        out->clear();
        DWORD count = 0, longestName = 0, longestData = 0;
        LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                          &longestName, &longestData, nullptr, nullptr);
        if (status != ERROR_SUCCESS) return status;
        std::vector<wchar_t> name(longestName + 1);
        std::vector<BYTE> data(longestData + 1);
        for (DWORD i = 0; i < count && status == ERROR_SUCCESS; ++i) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD size = static_cast<DWORD>(data.size());
            Value value;
            status = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &value.type, data.data(), &size);
            if (status != ERROR_SUCCESS) break;
            value.name.assign(name.data(), nameLength);
            value.data.assign(data.begin(), data.begin() + size);
            out->push_back(std::move(value));
        }
        if (status == ERROR_MORE_DATA) continue;  // one grew meanwhile
        if (status != ERROR_SUCCESS && status != ERROR_NO_MORE_ITEMS) return status;
        std::sort(out->begin(), out->end(), [](const Value& a, const Value& b) { return NameBefore(a.name, b.name); });
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LSTATUS ReadSubkeyNames(HKEY key, std::vector<std::wstring>* out) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        out->clear();
        DWORD longest = 0;
        LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) return status;
        std::vector<wchar_t> name(longest + 1);
        for (DWORD i = 0; status == ERROR_SUCCESS; ++i) {
            DWORD length = static_cast<DWORD>(name.size());
            status = RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_SUCCESS) out->emplace_back(name.data(), length);
        }
        if (status == ERROR_MORE_DATA) continue;  // a longer one came meanwhile
        if (status != ERROR_NO_MORE_ITEMS) return status;
        std::sort(out->begin(), out->end(), NameBefore);
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LSTATUS ReadKey(HKEY key, bool withSubkeys, Key* out) {
    LSTATUS status = ReadValues(key, &out->values);
    if (status != ERROR_SUCCESS || !withSubkeys) return status;
    std::vector<std::wstring> names;
    if ((status = ReadSubkeyNames(key, &names)) != ERROR_SUCCESS) return status;
    for (auto& name : names) {
        HKEY child = nullptr;
        status = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child);
        if (status == ERROR_FILE_NOT_FOUND) continue;  // gone meanwhile
        if (status != ERROR_SUCCESS) return status;
        Key sub;
        sub.name = std::move(name);
        status = ReadKey(child, true, &sub);
        RegCloseKey(child);
        if (status != ERROR_SUCCESS) return status;
        out->subkeys.push_back(std::move(sub));
    }
    return ERROR_SUCCESS;
}

const Value* FindValue(const std::vector<Value>& values, const std::wstring& name) {
    for (const auto& value : values)
        if (SameName(value.name, name)) return &value;
    return nullptr;
}

// Makes the open key hold what `was` holds again: its values and, with subkeys, its subtree.
// Only what differs is written, so keys and values that were left alone are not touched. What
// cannot be put back (the system refuses) is left as it is and the rest still put back.
void PutBack(HKEY key, const Key& was, bool withSubkeys) {
    Key now;
    ReadKey(key, withSubkeys, &now);
    for (const auto& value : now.values)
        if (FindValue(was.values, value.name) == nullptr) RegDeleteValueW(key, value.name.c_str());
    for (const auto& value : was.values) {
        const Value* current = FindValue(now.values, value.name);
        if (current != nullptr && current->type == value.type && current->data == value.data) continue;
        static const BYTE kNothing = 0;
        RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.empty() ? &kNothing : value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    }
    if (!withSubkeys) return;
    for (const auto& sub : now.subkeys) {
        const bool kept = std::any_of(was.subkeys.begin(), was.subkeys.end(),
                                      [&](const Key& w) { return SameName(w.name, sub.name); });
        if (!kept) RegDeleteTreeW(key, sub.name.c_str());
    }
    for (const auto& sub : was.subkeys) {
        HKEY child = nullptr;
        if (RegCreateKeyExW(key, sub.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                            &child, nullptr) != ERROR_SUCCESS)
            continue;
        PutBack(child, sub, true);
        RegCloseKey(child);
    }
}

struct Record {
    HKEY root = nullptr;
    std::wstring path;
    bool withSubkeys = true;
    bool existed = false;
    Key key;
};

void Restore(const Record& record) {
    const wchar_t* path = record.path.empty() ? nullptr : record.path.c_str();
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(record.root, path, 0, KEY_READ | KEY_WRITE, &key);
    if (!record.existed) {
        if (status != ERROR_SUCCESS || path == nullptr) return;
        RegCloseKey(key);
        // A shared container that was made goes only when nothing else has come to be in it.
        if (record.withSubkeys) {
            RegDeleteTreeW(record.root, path);
        } else {
            RegDeleteKeyW(record.root, path);
        }
        return;
    }
    if (status == ERROR_FILE_NOT_FOUND)
        status = RegCreateKeyExW(record.root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                                 &key, nullptr);
    if (status != ERROR_SUCCESS) return;
    PutBack(key, record.key, record.withSubkeys);
    RegCloseKey(key);
}

}  // namespace

struct RegistryUpdate::State {
    std::vector<Record> records;
    bool committed = false;
};

RegistryUpdate::RegistryUpdate() : m_state(std::make_unique<State>()) {}

RegistryUpdate::~RegistryUpdate() {
    if (m_state->committed) return;
    try {
        // The last record first: a key is put back after the keys recorded below it.
        for (auto record = m_state->records.rbegin(); record != m_state->records.rend(); ++record) Restore(*record);
    } catch (...) {
        // Out of memory while comparing: what is not put back yet stays as it is.
    }
}

bool RegistryUpdate::Keep(const ChangedKey& key, LSTATUS* status) {
    Record record;
    record.root = key.root;
    record.withSubkeys = key.withSubkeys;
    record.path = WideName(key.path);
    if (record.path.empty() != key.path.empty()) {
        *status = ERROR_INVALID_NAME;  // not UTF-8: names no key
        return false;
    }
    HKEY open = nullptr;
    *status = RegOpenKeyExW(key.root, record.path.empty() ? nullptr : record.path.c_str(), 0, KEY_READ, &open);
    if (*status == ERROR_SUCCESS) {
        record.existed = true;
        *status = ReadKey(open, key.withSubkeys, &record.key);
        RegCloseKey(open);
    } else if (*status == ERROR_FILE_NOT_FOUND) {
        *status = ERROR_SUCCESS;
    }
    if (*status != ERROR_SUCCESS) return false;
    m_state->records.push_back(std::move(record));
    return true;
}

bool RegistryUpdate::Commit() {
    m_state->committed = true;
    m_state->records.clear();
    return true;
}

}  // namespace platform
