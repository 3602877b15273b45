/*
 * Has eight threads report progress on one shared counter and checks the order in which the sink
 * received the events. The start event fixes index 0, then the counts must read 1, 2, 3 up to 400
 * with no gap or repeat. An event passed along with a step must stand directly before a count.
 */
#include "lib/state/event_sink.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "recording_sink.hpp"

namespace qx {
namespace {

TEST(EmitProgress, CountsRiseAndEachEventPrecedesItsOwnCount) {
  qxtest::RecordingSink sink;
  ProgressCounter counter;
  counter.event = "analysis-progress";
  counter.albumId = "00000000000000aa";
  counter.phase = "images";
  counter.total = 400;
  emit_start(sink, counter);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const EventText before{"photo-analyzed", "{\"n\":" + std::to_string(t * 50 + i) + "}"};
        (void)emit_progress(sink, counter, i % 2 ? &before : nullptr);
      }
    });
  for (auto& t : threads) t.join();

  // One start event, 8 * 50 = 400 counts, and an extra event for each odd i: 8 * 25 = 200.
  ASSERT_EQ(sink.events.size(), 1u + 400 + 200);
  EXPECT_EQ(sink.events[0].payload,
            "{\"albumId\":\"00000000000000aa\",\"phase\":\"images\",\"done\":0,\"total\":400}");
  std::uint64_t last = 0;
  for (std::size_t i = 1; i < sink.events.size(); ++i) {
    const auto& e = sink.events[i];
    if (e.name == "photo-analyzed") {
      ASSERT_LT(i + 1, sink.events.size());
      EXPECT_EQ(sink.events[i + 1].name, "analysis-progress") << "at " << i;
      continue;
    }
    ASSERT_EQ(e.name, "analysis-progress");
    EXPECT_EQ(qxtest::done_of(e.payload), last + 1) << "at " << i;
    last = qxtest::done_of(e.payload);
  }
  EXPECT_EQ(last, 400u);
  EXPECT_EQ(counter.done.load(), 400u);
}

}  // namespace
}  // namespace qx
