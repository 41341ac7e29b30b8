// LockHold: an SRW lock held in exclusive mode for one scope, the programs'
// one kind of lock. Not recursive (see win32.h's stand-in): a function that
// holds a lock must not call one that takes it again.
#pragma once

#include "win32.h"

namespace vyx {

class LockHold {
  public:
    explicit LockHold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~LockHold() { ReleaseSRWLockExclusive(&lock_); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

  private:
    SRWLOCK& lock_;
};

} // namespace vyx
