// The iSCSI group (tornel.169): each collection runs the iSCSI data library (iscsi_wmi.h), reads its
// volatile records back, publishes the instance, portal, session and connection tables, stores each
// row in the MIB store under TornelStorage\iSCSI, and raises 169001 or 169002 when the number of
// initiator instances changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/records/iscsi_records.h"
#include "tlr/collect/data_collector.h"
#include "tlr/trap/trap.h"

constexpr DWORD kIscsiInstanceAddedTrap = 169001;
constexpr DWORD kIscsiInstanceRemovedTrap = 169002;
inline constexpr WCHAR kIscsiStoreKey[] = u"TornelStorage\\iSCSI";

class KPZiSCSIDataCollector : public DATACOLLECTOR {
 public:
  // "KPZISCSI", group 169, revision 1.2, Enable flag EnableKPZISCSI.
  KPZiSCSIDataCollector();
  ~KPZiSCSIDataCollector() override;
  // Registers tornel.169.1, .169.2, .169.2.2, .169.2.3, .169.2.11 and .169.2.12 (priority 127); the
  // status of the last one that failed, 0 when all succeeded.
  DWORD RegisterMib(AXSESSION* session) override;
  void Collect(int first, MIBTREE* snapshot) override;

  const std::vector<iscsi::Instance>& SavedInstances() const { return saved_; }

 private:
  void IscsiWriteInstanceRows(MIBTREE* snapshot);
  void IscsiWritePortalRows(MIBTREE* snapshot);
  void IscsiWriteSessionRows(MIBTREE* snapshot);
  void IscsiWriteConnectionRows(MIBTREE* snapshot);
  void IscsiCheckTraps();

  std::vector<iscsi::Instance> saved_;
};

// The records of one volatile key (SYSTEM\QVTLRStorage\iSCSI\<name>) in value order, values of another
// size skipped; nullopt when the key can't be read.
template <class Record>
std::optional<std::vector<Record>> IscsiReadVolatileRecords(const char* key_name);

// Which trap a change of the instance list raises and which entry it describes: 169001 with an entry of
// the fresh list when it grew, 169002 with an entry of the saved list when it shrank; nothing when the
// counts are equal. The entry is the first of the longer list whose instance name the other lacks, or,
// when every name is shared, the one at the end rule: a = 0 when either list is empty, else n - 1 when
// the fresh list's last name is among the saved ones and c - 1 when it is not.
struct IscsiTrapChoice {
  DWORD number = 0;
  iscsi::Instance entry{};
};
std::optional<IscsiTrapChoice> IscsiChooseTrap(const std::vector<iscsi::Instance>& saved,
                                               const std::vector<iscsi::Instance>& fresh);
// The trap with its three bindings; null when traps are disabled.
TrapPtr BuildIscsiTrap(DWORD number, const iscsi::Instance& entry, const std::string& host_name);

// The ISID column: the six bytes as twelve upper-case hex digits.
std::string IscsiIsidText(const iscsi::Session& session);
