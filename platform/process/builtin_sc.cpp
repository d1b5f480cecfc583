// sc: the service database with sc.exe's syntax (tools/winhost/sc_command.h).
#include "platform/process/cmd_builtins.h"
#include "tools/winhost/sc_command.h"

CMD_BUILTIN(sc, winhost::tool::RunSc);
