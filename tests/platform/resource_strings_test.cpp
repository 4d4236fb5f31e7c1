// The module's string table, read through the resource-string lookup.
#include <gtest/gtest.h>

#include "drivers/driver_strings.h"
#include "platform/resources.h"

// Walks the whole id range 102 to 108 through the lookup and compares each text exactly.
TEST(ResourceStrings, TableHoldsTheDriverTexts) {
    struct Case {
        unsigned id;
        const char* text;
    };
    const Case cases[] = {
        {102, "Infrared reception is disabled"},
        {103, "IR Disabled"},
        {104, "IRMan Driver v1.0"},
        {105, "Driver is configured correctly and is running"},
        {106, "Driver is not running"},
        {107, "Driver is initialising"},
        {108, "No receiver device is connected to the selected COM Port"},
    };
    for (const Case& c : cases) {
        // Puts the id into a failure report, since the comparison shows only the texts.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(platform::LoadResourceString(c.id), c.text);
    }
    // Ties the header's constants to both ends of the table above.
    EXPECT_EQ(IDS_NULL_STATUS, 102);
    EXPECT_EQ(IDS_IRMAN_NO_DEVICE, 108);
}

TEST(ResourceStrings, MissingIdGivesTheEmptyText) {
    // 101 and 109 sit just outside the table's two ends.
    for (unsigned id : {0u, 1u, 101u, 109u, 0xFFFFFFFFu}) EXPECT_EQ(platform::LoadResourceString(id), "") << id;
}
