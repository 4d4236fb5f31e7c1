// What a refused opening of a COM port on Windows means: the reason the tool names, taken from
// CreateFile's error. A port another program holds is refused with "access denied" on Windows,
// which Wine never answers for a second opening, so this is where that case is checked.
#include <gtest/gtest.h>

#include "platform/win32/serial_port_open.h"

namespace {

using platform::SerialOpenError;

TEST(SerialOpenError, TheRefusalNamesTheReason) {
    const struct {
        DWORD error;       // CreateFile's, asking to read and write
        DWORD queryError;  // an opening that asks for no rights (ERROR_SUCCESS: it opened)
        SerialOpenError reason;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, SerialOpenError::NotFound},
        {ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, SerialOpenError::NotFound},
        {ERROR_DEV_NOT_EXIST, ERROR_DEV_NOT_EXIST, SerialOpenError::NotFound},
        // Held by another program: the port refuses every opener.
        {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, SerialOpenError::Busy},
        {ERROR_SHARING_VIOLATION, ERROR_SUCCESS, SerialOpenError::Busy},
        {ERROR_BUSY, ERROR_SUCCESS, SerialOpenError::Busy},
        // Free, but its security refuses this user reading and writing.
        {ERROR_ACCESS_DENIED, ERROR_SUCCESS, SerialOpenError::AccessDenied},
        {ERROR_PRIVILEGE_NOT_HELD, ERROR_SUCCESS, SerialOpenError::AccessDenied},
        {ERROR_SEM_TIMEOUT, ERROR_SUCCESS, SerialOpenError::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::SerialOpenErrorOf(c.error, c.queryError), c.reason)
            << "error " << c.error << ", query " << c.queryError;
}

}  // namespace
