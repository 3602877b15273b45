/*
 * Hands the command line to the registry, which the other source files fill before main runs.
 */
#include "cli/cli.hpp"

int main(int argc, char** argv) { return qxcli::main("qx-imaging", argc, argv); }
