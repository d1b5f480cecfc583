// The process-wide objects that the start routine makes and the stop routine frees: the live MIB tree
// (read by the AgentX session, merged into by the scheduler) and the SMBIOS reader (read by the
// collectors).
#pragma once

class MIBTREE;
class SMBIOS;

// The live tree, or null before the start made it and after the stop freed it.
MIBTREE* GetLiveMibTree();
// The SMBIOS reader, or null when there is none; a reader whose table could not be read is kept (its
// IsValid() is false) so callers see "no SMBIOS data" rather than a missing object.
SMBIOS* GetSmbios();

// Start and stop halves, called by the service's step table.
bool CreateLiveMibTree();
void FreeLiveMibTree();
bool CreateSmbiosReader();
void FreeSmbiosReader();
