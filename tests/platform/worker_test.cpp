// The command worker: jobs one at a time in arrival order, what stop() drops,
// and the idle work that runs between jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/worker.hpp"

namespace tallo::platform {
namespace {

TEST(CommandWorker, StopDropsQueuedJobsAndLaterSubmissions) {
  std::atomic<int> ran{0};
  std::promise<void> started, release, dropped;
  // Tells when the queued job is let go of: before the running job is
  // released, only stop() dropping it does that. The running job is released
  // then, not after a pause that a busy machine may spend before stop() runs.
  struct Dropped {
    std::promise<void>& told;
    ~Dropped() { told.set_value(); }
  };
  {
    CommandWorker worker;
    worker.submit([&] {
      started.set_value();
      release.get_future().wait();
      ++ran;
    });
    auto queued = std::make_shared<Dropped>(dropped);
    worker.submit([&ran, queued] { ++ran; });
    queued.reset();  // the queued job holds the last reference
    started.get_future().wait();
    std::thread stopper([&] { worker.stop(); });
    EXPECT_EQ(dropped.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "stop() did not drop the queued job";
    release.set_value();
    stopper.join();
    worker.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran, 1);  // the running job finished; the queued and later ones never ran
}

// Idle work runs only while no job waits, a step at a time, and stops once a
// step says there is no more.
TEST(CommandWorker, IdleWorkRunsBetweenJobs) {
  std::mutex m;
  std::vector<std::string> log;
  auto note = [&](std::string what) {
    std::lock_guard lock(m);
    log.push_back(std::move(what));
  };
  std::promise<void> started, release, steps_done, last_job;
  int steps = 3;
  {
    CommandWorker worker;
    worker.submit([&] {
      started.set_value();
      release.get_future().wait();
      note("job 1");
    });
    started.get_future().wait();
    worker.set_idle_work([&] {
      if (steps == 0) return false;  // nothing left: a look, no step
      note("step");
      if (--steps == 0) steps_done.set_value();
      return steps > 0;
    });
    worker.submit([&] { note("job 2"); });  // queued before any step may run
    release.set_value();
    steps_done.get_future().wait();
    worker.submit([&] {
      note("job 3");
      last_job.set_value();
    });
    last_job.get_future().wait();
    worker.stop();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"job 1", "job 2", "step", "step", "step", "job 3"}));
}

// Work left by the previous process (counts it left stale) starts without
// waiting for a first command.
TEST(CommandWorker, IdleWorkStartsWhenSetWithoutAJob) {
  std::promise<void> stepped;
  std::atomic<int> steps{0};
  CommandWorker worker;
  worker.set_idle_work([&] {
    if (++steps == 2) stepped.set_value();
    return steps < 2;
  });
  // A hang guard only: the step comes at once.
  EXPECT_EQ(stepped.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  worker.stop();
  EXPECT_EQ(steps, 2);
}

}  // namespace
}  // namespace tallo::platform
