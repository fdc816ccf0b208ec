// The order in which camera messages arrive. Each message the P2P library
// hands the program gets the next number of one count (the main window does
// it on the library's thread, before the message is queued for the GUI
// thread). A dialog notes the count just before its request leaves: cameras
// do not echo every request in their answers, so an answer numbered no
// higher than that note arrived before the request went out and answers an
// earlier one.
#pragma once

#include <cstdint>

namespace p2parrivals {

// The number of a message that has just arrived (1, 2, ...).
uint64_t Stamp();
// The number of the latest message so far (0 before the first).
uint64_t Latest();

}  // namespace p2parrivals
