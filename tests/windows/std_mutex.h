// std::mutex and std::condition_variable for the -win32 MinGW runtime, which has neither: only
// GoogleTest's thread notification names them, and the tests run on one thread.
#pragma once

#include "../../sys/windows_api.h"  // lean, without min and max

#include <mutex>

#ifndef _GLIBCXX_HAS_GTHREADS
namespace std {

class mutex {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  SRWLOCK* native_handle() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class condition_variable {
 public:
  void notify_one() { WakeConditionVariable(&cv_); }
  void notify_all() { WakeAllConditionVariable(&cv_); }
  template <typename Predicate>
  void wait(unique_lock<mutex>& lock, Predicate done) {
    while (!done()) SleepConditionVariableSRW(&cv_, lock.mutex()->native_handle(), INFINITE, 0);
  }

 private:
  CONDITION_VARIABLE cv_ = CONDITION_VARIABLE_INIT;
};

}  // namespace std
#endif
