// The module's string table, read through the resource-string lookup.
#include <gtest/gtest.h>

#include "drivers/driver_strings.h"
#include "platform/resources.h"

TEST(ResourceStrings, TableHoldsTheDriverTexts) {
    struct Case {
        unsigned id;
        const char* text;
    };
    // The ids run from 102 to 116 without a gap. 106 and 111 hold the same text but are separate
    // entries, one for each driver.
    const Case cases[] = {
        {102, "Infrared reception is disabled"},
        {103, "IR Disabled"},
        {104, "IRMan Driver v1.0"},
        {105, "Driver is configured correctly and is running"},
        {106, "Driver is not running"},
        {107, "Driver is initialising"},
        {108, "No receiver device is connected to the selected COM Port"},
        {109, "LIRC Client Driver v1.0"},
        {110, "Driver is connected to the LIRC server and is running"},
        {111, "Driver is not running"},
        {112, "Driver is connecting to the LIRC server"},
        {113, "No LIRC server answers at"},
        {114, "The LIRC server went away; reconnecting to"},
        {115, "A local lircd socket is not available on this system; choose the Network option"},
        {116, "The LIRC server's endpoint cannot be used:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(platform::LoadResourceString(c.id), c.text);
    }
    // The loop above uses plain numbers, so these lines tie the header's names to them: the first
    // id, one in the middle and the last. Renumbering the header alone would fail here.
    EXPECT_EQ(IDS_NULL_STATUS, 102);
    EXPECT_EQ(IDS_IRMAN_NO_DEVICE, 108);
    EXPECT_EQ(IDS_LIRC_BAD_ENDPOINT, 116);
}

TEST(ResourceStrings, MissingIdGivesTheEmptyText) {
    // 101 and 117 lie just outside the table on either side; 0 and the largest 32-bit value are
    // the extremes of the id's range.
    for (unsigned id : {0u, 1u, 101u, 117u, 0xFFFFFFFFu}) EXPECT_EQ(platform::LoadResourceString(id), "") << id;
}
