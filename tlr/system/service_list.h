// The services and drivers that the service control manager knows, with the image file each one runs
// (its ImagePath resolved to one plain expanded path), that file's date and its version texts. Services
// whose image can't be located on disk are left out. Built afresh by each user (the software catalogue
// refresh, the Driver and Service health-log records).
#pragma once

#include <string>
#include <vector>

#include "platform/base/time.h"
#include "platform/base/types.h"
#include "platform/service/service.h"

struct ServiceRecord {
  DWORD service_type = 0;
  DWORD current_state = 0;
  std::string service_name;
  std::string display_name;
  std::string image_path;   // resolved and expanded, ANSI
  SYSTEMTIME image_date{};  // last write, local time; all zero when unread
  std::string company_name;
  std::string product_name;
  std::string fixed_product_version;
  std::string product_version;
  std::string file_description;
  std::string fixed_file_version;
  std::string file_version;

  // Sets the image path from the service's ImagePath (see service_list.cpp); false leaves it empty.
  bool ResolveImagePath();
  void ReadImageDate();
  void ReadImageVersion();
};

class ServiceList {
 public:
  // Empties the list and fills it with the services of the given types (0x13F: all), in the manager's
  // order. An empty list is the only sign of failure.
  void Enumerate(DWORD service_type);
  // Appends the entry's record when its image path resolves.
  void Add(const ENUM_SERVICE_STATUS_PROCESSA& entry);
  // The record at a position, or null past the last.
  const ServiceRecord* At(std::size_t position) const;
  std::size_t Count() const { return records_.size(); }

 private:
  std::vector<ServiceRecord> records_;
};
