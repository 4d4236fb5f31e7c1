// Finding a receiver's drivers, and a driver or an option by what a user types for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tovarra/tovarra.h"

namespace cli {

std::string Lower(std::string s);

// The entries of a list of `count` names that `wanted` stands for: the one at its index when it
// is all digits; else the one whose name it is, case ignored; else every one whose name begins
// with it. nameAt(i) gives entry i's name, empty when it cannot be read.
std::vector<ULONG> MatchNames(const std::string& wanted, ULONG count, const std::function<std::string(ULONG)>& nameAt);

// The index of the first driver whose name begins with `start`, or -1.
int FindDriverNamed(IReceiver* receiver, const std::string& start);

// True when the driver at `index` (-1 for none) is the current driver.
bool IsCurrentDriver(IReceiver* receiver, int index);

}  // namespace cli
