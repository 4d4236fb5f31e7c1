// Identifiers of the module's resources (string table, registration script, type library).
#pragma once

#define IDR_RECEIVER 101
#define IDS_NULL_STATUS 102
#define IDS_NULL_NAME 103
#define IDS_IRMAN_NAME 104
#define IDS_IRMAN_RUNNING 105
#define IDS_IRMAN_NOT_RUNNING 106
#define IDS_IRMAN_INITIALISING 107
#define IDS_IRMAN_NO_DEVICE 108
