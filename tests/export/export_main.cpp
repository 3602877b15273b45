// The export's tests run with the process limit the program sets at start-up, so the 3-thread
// rendering arena gets its threads on a 2-core machine too.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "export/album_export.hpp"

int main(int argc, char** argv) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<std::size_t>(qx::export_parallelism_limit()));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
