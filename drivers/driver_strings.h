// The drivers' texts in the module's string table: their ids. The texts themselves are listed
// once, in driver_strings.inc, for every place that builds the table or needs its words.
#pragma once

#define IDS_NULL_STATUS 102
#define IDS_NULL_NAME 103
#define IDS_IRMAN_NAME 104
#define IDS_IRMAN_RUNNING 105
#define IDS_IRMAN_NOT_RUNNING 106
#define IDS_IRMAN_INITIALISING 107
#define IDS_IRMAN_NO_DEVICE 108
#define IDS_LIRC_NAME 109
#define IDS_LIRC_RUNNING 110
#define IDS_LIRC_NOT_RUNNING 111
#define IDS_LIRC_CONNECTING 112
#define IDS_LIRC_NO_SERVER 113
#define IDS_LIRC_CONNECTION_LOST 114
#define IDS_LIRC_NO_LOCAL_SOCKETS 115
#define IDS_LIRC_BAD_ENDPOINT 116
