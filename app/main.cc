#include "app/command_line.h"

#ifdef _WIN32
// Masks such as *.fsh are ours to match: the C runtime must not expand them.
int _dowildcard = 0;
#endif

int main(int argc, char** argv) { return korva::run_command_line(argc, argv); }
