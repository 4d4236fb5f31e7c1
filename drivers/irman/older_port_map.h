// Earlier versions kept the lasting COM-port map in the settings' [Ports] section (COM1=/dev/ttyUSB0).
// The map belongs to the platform now; this brings such a section over once.
#pragma once

namespace irman {

// Where the system maps COM names to devices and has no lasting map yet, records each entry of
// the settings' [Ports] section for the ports the driver can open (COM0 to COM9) in the map.
// Once a map exists, even an empty one, the section is never read again.
void ImportOlderPortMap();

}  // namespace irman
