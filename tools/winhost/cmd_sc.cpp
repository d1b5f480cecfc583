// winhost sc: sc.exe over the simulated host (sc_command.h).
#include "tools/winhost/command.h"
#include "tools/winhost/sc_command.h"

WINHOST_COMMAND(sc, "Queries, creates, starts and stops services (sc.exe syntax)", winhost::tool::RunSc);
