// The wall-clock time in the user's time zone, to the millisecond ("14:03:27.512" stamps).
#pragma once

namespace platform {

struct LocalTime {
    int year = 0;         // 2024
    int month = 0;        // 1 to 12
    int day = 0;          // 1 to 31
    int hour = 0;         // 0 to 23
    int minute = 0;       // 0 to 59
    int second = 0;       // 0 to 60 (a leap second)
    int millisecond = 0;  // 0 to 999
};

LocalTime CurrentLocalTime();

}  // namespace platform
