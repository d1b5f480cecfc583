// The storage agent: its description tables, its state, and the handlers its groups share.
#pragma once

#include "agents/framework/agent.h"

// Group records, one per arc under the root (record g describes tornel.g).
inline constexpr UINT kDrumlinGroupCount = 18;
inline constexpr UINT kDrumlinDescriptorCount = 61;
inline constexpr UINT kDrumlinSetLibraryCount = 3;

// The storage groups: arc and MIB-store group key index.
inline constexpr UINT kDriveArrayArc = 3;
inline constexpr UINT kScsiArc = 5;
inline constexpr UINT kStorageSystemArc = 8;
inline constexpr UINT kIdeArc = 14;
inline constexpr UINT kFibreArrayArc = 16;
inline constexpr DWORD kDriveArrayKeyIndex = 54;
inline constexpr DWORD kScsiKeyIndex = 57;
inline constexpr DWORD kStorageSystemKeyIndex = 45;
inline constexpr DWORD kIdeKeyIndex = 36;
inline constexpr DWORD kFibreArrayKeyIndex = 104;

// The engine's and the settings' places.
inline constexpr WCHAR kDrumlinEnginePath[] = u"%ProgramFiles%\\OEM\\TLR\\Service\\pelham.dll";
inline constexpr DWORD kDrumlinEnginePathRoom = 255;
inline constexpr WCHAR kDrumlinSettingsKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KzMgStor\\KPZSNMP";

extern MibGroupRecord g_drumlin_groups[kDrumlinGroupCount];
extern MibTableDescriptor g_drumlin_descriptors[kDrumlinDescriptorCount];
extern MibSetLibrary g_drumlin_set_libraries[kDrumlinSetLibraryCount];
extern const MibKeyNameTable kDrumlinKeyNames;
extern const AgentDescription kDrumlinAgent;
extern AgentState g_drumlin;

// Group enabling: the five storage groups become served. 0.
UINT EnableMibGroups();
// Enables the groups and hands the served ones to the engine. 0 on success.
UINT InitMibGroups();

// The scalar handlers of every storage group's revision and condition objects (GET only).
MibValueRecord* GetMibRevision(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* GetMibStats(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
