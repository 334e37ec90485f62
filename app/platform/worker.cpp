/*
 * Runs queued jobs on one thread, with idle steps between them: callers change the shared state
 * under the mutex and wake the loop, which picks work under that mutex and runs it unlocked.
 */
#include "worker.hpp"

namespace tallo::platform {

// thread_ is declared last, so the mutex, queue and flags exist before run() uses them.
CommandWorker::CommandWorker() : thread_([this] { run(); }) {}

CommandWorker::~CommandWorker() { stop(); }

void CommandWorker::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void CommandWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void CommandWorker::set_idle_work(std::function<bool()> step) {
  {
    std::lock_guard lock(mutex_);
    idle_ = std::move(step);
    idle_asked_ = true;
  }
  wake_.notify_one();
}

void CommandWorker::run() {
  bool idle_due = false;  // a job ran, or the last step had more to do
  for (;;) {
    Job job;
    std::function<bool()> idle;
    {
      std::unique_lock lock(mutex_);
      // With an idle step due the wait is skipped, but a stop or a queued job still goes first.
      if (!idle_due) wake_.wait(lock, [&] { return stopping_ || !jobs_.empty() || idle_asked_; });
      idle_asked_ = false;
      if (stopping_ && jobs_.empty()) return;
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else {
        idle = idle_;
      }
    }
    if (job) {
      job();
      idle_due = true;
    } else {
      idle_due = idle && idle();
    }
  }
}

}  // namespace tallo::platform
