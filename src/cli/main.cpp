/*
 * Hands the command line to checkProgramMain and returns its exit status.
 */
#include "cli/CheckProgram.h"

int main(int argc, char *argv[])
{
    return vardenix::checkProgramMain(argc, argv);
}
