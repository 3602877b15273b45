#pragma once
// The desktop program: one GTK window with a browser view serving the page.
namespace qx::desktop {

// Builds the application, runs the loop and returns its exit code (101 on start-up failures).
[[nodiscard]] int run(int argc, char** argv);

}  // namespace qx::desktop
