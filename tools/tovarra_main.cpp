// The command-line host. Until its subcommands arrive it creates a receiver and prints its
// drivers and the current driver's status.
#include <cstdio>
#include <string>

#include "platform/text.h"
#include "receiver/receiver.h"

static std::string Take(BSTR b) {
    std::string s = platform::WideToNarrow(b);
    SysFreeString(b);
    return s;
}

int main() {
    auto* receiver = new CReceiver();
    receiver->AddRef();
    ULONG count = 0, current = 0;
    receiver->GetNumDrivers(&count);
    receiver->GetDriver(&current);
    for (ULONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        receiver->GetDriverInfo(i, &name);
        std::printf("%c %lu %s\n", i == current ? '*' : ' ', static_cast<unsigned long>(i), Take(name).c_str());
    }
    BSTR status = nullptr;
    receiver->GetDriverStatus(&status);
    std::printf("status: %s\n", Take(status).c_str());
    receiver->Release();
    return 0;
}
