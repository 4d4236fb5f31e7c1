// Making the IRMan driver current on a port, as monitor and learn need it.
#pragma once

#include <string>

#include "tovarra/tovarra.h"

namespace cli {

class StatusListener;

// The index of the IRMan driver in the receiver's list (found by its name), or -1.
int FindIRManDriver(IReceiver* receiver);

// The IRMan driver current on the port given by --port (or the saved one), with the status
// listener registered on it; prints what it does. 0, or an exit status with the reason printed.
int SelectIRMan(const std::string& command, IReceiver* receiver, const std::string& portOption, StatusListener* status);

}  // namespace cli
