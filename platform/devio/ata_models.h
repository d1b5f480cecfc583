// The ATA side of the host's disks and SCSI ports: the `ata` member of the description's storage
// section gives a disk of the `disks` section its ATA data (IDENTIFY, SMART, the logs, SCT, the
// maker's wear log), which \\.\PhysicalDriveN serves through the SMART controls and the ATA
// pass-through, and gives a SCSI port its storage adapter bus type and the devices it lists
// (IOCTL_SCSI_GET_INQUIRY_DATA):
//
//   "ata": {
//     "disks": {"sata0": {"disk": 0, "identify": "ata/sata0-identify.txt",      (hdparm --Istdout text)
//                         "smart": {"threshold_exceeded": false, "attributes": [{"id": 194, "raw": 33}]},
//                         "statistics": {"temperature": 34, "max_operating": 70},   (log 0x04 page 5)
//                         "sct": {"threshold": 70, "critical": 80},                 (logs 0xE0/0xE1)
//                         "vendor_log": {"identifier": "QVWL", "hours": 8123, "used": 1250,
//                                        "worn_out": false}}},                      (log 0xB6)
//     "ports": [{"port": 0, "bus_type": 11,
//                "devices": [{"path": 0, "target": 0, "lun": 0, "type": 5, "removable": true,
//                             "vendor": "HARWICK", "product": "DVD-RW DH8", "revision": "1.04"}]}]}
//
// A disk without `statistics`, `sct` or `vendor_log` fails those reads. The host's changes are the
// storage section's ($WINHOST_ROOT/storage/state.json): "set": {"sata0": {"smart.threshold_exceeded":
// true}} replaces the member the dotted path names. A bad `ata` member ends the process (exit 78).
#pragma once

#include "platform/base/types.h"

namespace winhost::ata {

// The SMART and ATA pass-through controls of the disk of `index`: false when the disk has no ATA data
// or the code is not one of them; else the Win32 status and byte count of the answer.
bool AnswerDiskControl(DWORD index, DWORD code, const BYTE* input, DWORD input_length, BYTE* output,
                       DWORD capacity, DWORD* status, DWORD* bytes);
// The storage adapter query and the inquiry data of a described port; false for other ports and codes.
bool AnswerPortControl(DWORD port, DWORD code, const BYTE* input, DWORD input_length, BYTE* output,
                       DWORD capacity, DWORD* status, DWORD* bytes);
// Whether `id` names a disk of the `ata` member (winhost device storage set).
bool KnownAtaDisk(const char* id);

}  // namespace winhost::ata
