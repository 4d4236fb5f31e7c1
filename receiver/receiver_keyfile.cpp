// The key-file methods of IReceiver: naming the key file (which loads it) and asking for its name.
#include <new>
#include <string>

#include "platform/mutex.h"
#include "platform/text.h"
#include "receiver/receiver.h"

namespace receiver {

HRESULT CReceiver::SetFilename(BSTR filename) {
    if (filename == nullptr || filename[0] == 0) return E_FAIL;
    try {
        // The name up to its first NUL, as a file name (UTF-8, on Windows too: every character
        // stays, and GetFilename gives back exactly this text). A name without one (a lone
        // surrogate) is refused: a stand-in character would name another file.
        std::string name;
        if (!platform::WideToFileName(filename, &name) || name.empty()) return E_INVALIDARG;
        // Read into a map of its own, outside the receiver lock, so that a large file holds up
        // neither deliveries nor other calls. The swap is all a lookup sees: the old bindings
        // whole until then, the new ones whole after.
        keymap::KeyMap loaded;
        loaded.Load(name.c_str());
        {
            platform::LockGuard guard(m_lock);
            m_keyMap.Swap(loaded);
        }
        // `loaded` now holds the old bindings, freed here, outside the lock too.
    } catch (const std::bad_alloc&) {
        // Nothing was swapped in: the name and bindings stay as they were.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CReceiver::GetFilename(BSTR* pFilename) {
    if (pFilename == nullptr) return E_POINTER;
    try {
        std::string name;
        {
            platform::LockGuard guard(m_lock);
            name = m_keyMap.FileName();
        }
        return platform::FileNameToBstr(name, pFilename);
    } catch (const std::bad_alloc&) {
        *pFilename = nullptr;
        return E_OUTOFMEMORY;
    }
}

}  // namespace receiver
