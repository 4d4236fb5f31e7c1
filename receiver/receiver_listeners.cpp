// Placeholder listener registries and delivery.
#include "receiver/receiver.h"

HRESULT CReceiver::AddCallback(IReceiverCallback*) { return E_NOTIMPL; }
HRESULT CReceiver::RemoveCallback(IReceiverCallback*) { return E_NOTIMPL; }
HRESULT CReceiver::AddRawCallback(IReceiverCallback*) { return E_NOTIMPL; }
HRESULT CReceiver::RemoveRawCallback(IReceiverCallback*) { return E_NOTIMPL; }
HRESULT CReceiver::AddPostbackWindow(HWND, UINT* msgId) { return msgId == nullptr ? E_POINTER : E_NOTIMPL; }
HRESULT CReceiver::RemovePostbackWindow(HWND) { return E_NOTIMPL; }
HRESULT CReceiver::AddListener(ListenerList&, const ListenerEntry&) { return E_NOTIMPL; }
HRESULT CReceiver::RemoveListener(ListenerList&, const ListenerEntry&) { return E_NOTIMPL; }
bool CReceiver::HasListener(const ListenerList&, const ListenerEntry&) { return false; }
bool CReceiver::DeliverToListeners(const ListenerList&, uint32_t, uint32_t) { return false; }
void CReceiver::DispatchRawCode(uint32_t, uint32_t) {}
