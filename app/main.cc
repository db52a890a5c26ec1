#include "app/command_line.h"
#include "platform/platform.h"

#ifdef _WIN32
// Masks such as *.fsh are ours to match: the C runtime must not expand them.
int _dowildcard = 0;
#endif

int main(int argc, char** argv) {
  korva::platform::prepare_process();
  return korva::run_command_line(argc, argv);
}
