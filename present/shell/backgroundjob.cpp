/*
 * Wait() joins the worker thread, then bumps the generation so its queued result is dropped.
 */
#include "backgroundjob.h"

CBackgroundJob::CBackgroundJob(QObject* parent) : QObject(parent) {}

CBackgroundJob::~CBackgroundJob() { Join(); }

void CBackgroundJob::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void CBackgroundJob::Wait() {
  Join();
  m_busy = false;
  ++m_generation;
}
