// A driver status listener for tests: it records each text and may run something from inside
// the call. Address() is the form RegisterDriverStatusCallback takes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tovarra/tovarra.h"

class RecordingStatus final : public DriverStatusCallback {
public:
    void OnDriverStatus(const char* text) override {
        texts.push_back(text);
        if (onCall) onCall();
    }
    ULONG* Address() { return reinterpret_cast<ULONG*>(static_cast<DriverStatusCallback*>(this)); }

    std::vector<std::string> texts;
    std::function<void()> onCall;
};
