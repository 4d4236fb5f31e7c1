// Placeholder key-file methods.
#include "receiver/receiver.h"

HRESULT CReceiver::SetFilename(BSTR) { return E_NOTIMPL; }
HRESULT CReceiver::GetFilename(BSTR* pFilename) { return pFilename == nullptr ? E_POINTER : E_NOTIMPL; }
