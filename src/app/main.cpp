#include <cstdio>

#include <unistd.h>

#include "app/gtk_shell.hpp"

int main(int argc, char** argv) {
  const int code = qx::desktop::run(argc, argv);
  // Jobs still running are abandoned: no static destructors while pool threads run.
  std::fflush(nullptr);
  ::_exit(code);
}
