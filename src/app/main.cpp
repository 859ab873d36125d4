// Program entry: one copy at a time, the long-lived windows in their fixed
// order, then the message loop until the main window closes or the program
// is asked to end (see app/ProgramEnd.h).

#include "app/Program.h"

int main(int argc, char *argv[])
{
    return app::runProgram(argc, argv);
}
