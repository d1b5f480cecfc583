// The `tlr` program's collector table (tlr/program_collectors.cpp), installed at program entry.
#pragma once

void InstallProgramCollectors();
