#pragma once
// The one thread on which commands run: jobs run one at a time, in the order
// they were submitted, so a slow command never blocks the window's main loop
// and two commands never overlap.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tallo::platform {

class CommandWorker {
 public:
  using Job = std::function<void()>;

  CommandWorker();
  ~CommandWorker();  // stop()
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues a job behind every job submitted before it. After stop(), jobs
  // are dropped.
  void submit(Job job);
  // Lets the running job finish, drops the queued ones and joins the thread.
  void stop();
  // Background work done a step at a time, only while no job waits: `step`
  // runs once when set (work left by the previous process starts without
  // waiting for a command), after each job once the queue is empty, and again
  // while it answers true (more to do) and no job has come in. A job
  // submitted meanwhile waits at most for the step under way.
  void set_idle_work(std::function<bool()> step);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::function<bool()> idle_;
  bool idle_asked_ = false;  // set_idle_work: one step due without a job
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tallo::platform
