// One VelkoPC per data folder: the running program holds an exclusive
// flock(2) on velko.lock in its data folder. The lock ends with the process
// however it ends (a crash, kill -9), so a stale file never keeps the
// program from starting; the file itself stays and names the last holder.
#pragma once

#include <QString>

class CInstanceLock {
 public:
  CInstanceLock() = default;
  ~CInstanceLock();
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;

  enum Result {
    kTaken,        // this process now holds the folder
    kHeld,         // another process holds it (Holder() names it)
    kUnavailable,  // the lock file cannot be made; the program runs without it
  };
  // Takes the lock of the data folder (made when missing).
  Result Acquire(const QString& folder);
  // The process id another holder wrote into the file (0 when unknown).
  long Holder() const { return m_holder; }
  QString Path() const { return m_path; }

 private:
  int m_fd = -1;
  long m_holder = 0;
  QString m_path;
};
