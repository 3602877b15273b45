/*
 * Passes the tool name and command line on to qxcli::main.
 */
#include "cli/cli.hpp"

int main(int argc, char** argv) { return qxcli::main("qxtool", argc, argv); }
