// cmd: the host's command interpreter ("cmd.exe /c ..."), platform/process/create_process.h.
#include "platform/process/create_process.h"

int main(int argc, char** argv) {
  return winhost::process::RunCommandInterpreter(argc, argv);
}
