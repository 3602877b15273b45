// The export's tests run with the process limit the program sets at start-up, so the 3-thread
// rendering arena gets its threads on a 2-core machine too.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <string_view>

#include "export/album_export.hpp"
#include "export_support.hpp"

int main(int argc, char** argv) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<std::size_t>(qx::export_parallelism_limit()));
  if (argc > 1 && std::string_view(argv[1]) == "--killed-export") return qxtest::killed_export_main(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
