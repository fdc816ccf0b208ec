#include "p2parrivals.h"

#include <atomic>

namespace p2parrivals {
namespace {

std::atomic<uint64_t> g_count{0};

}  // namespace

uint64_t Stamp() { return g_count.fetch_add(1) + 1; }

uint64_t Latest() { return g_count.load(); }

}  // namespace p2parrivals
