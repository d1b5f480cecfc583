// The parts of `winhost net` that have files of their own: teams (net_team.cpp) and the NDIS
// miniports' answers (net_oid.cpp), the NIC vendors' libraries (net_vendor.cpp). Each gets the arguments after "net" (argv[0] is "team" or "oid").
#pragma once

namespace winhost::tool {

int RunNetTeam(int argc, char** argv);
int RunNetOid(int argc, char** argv);
int RunNetVendor(int argc, char** argv);

}  // namespace winhost::tool
