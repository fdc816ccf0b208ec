// What a frame of H.264 holds, read from its NAL unit headers (behind 3- or
// 4-byte start codes): the players count and pace pictures, not parameter
// sets, SEI or access unit delimiters, whatever type code a record file or a
// camera gave the frame.
#pragma once

#include <cstdint>

struct H264Content {
  bool annexB = false;    // at least one start code with a NAL unit behind it
  bool picture = false;   // a slice (NAL unit types 1 to 5)
  bool idr = false;       // an IDR slice (type 5)
  bool sps = false;       // a sequence parameter set (type 7)
};

H264Content ScanH264(const uint8_t* data, uint32_t size);
