// winhost device disk list|add|remove|set|fail|heal.
#pragma once

void DiskUsage();
int RunDiskCommand(int argc, char** argv);
