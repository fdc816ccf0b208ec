// What a frame of H.264 holds, read from its NAL unit headers (behind 3- or
// 4-byte start codes): the players count and pace pictures, not parameter
// sets, SEI or access unit delimiters, whatever type code a record file or a
// camera gave the frame.
#pragma once

#include <cstdint>
#include <vector>

struct H264Content {
  bool annexB = false;    // at least one start code with a NAL unit behind it
  bool picture = false;   // a slice (NAL unit types 1 to 5)
  bool idr = false;       // an IDR slice (type 5)
  bool sps = false;       // a sequence parameter set (type 7)
};

H264Content ScanH264(const uint8_t* data, uint32_t size);

// Reading the headers the MP4 writer needs to put pictures in presentation
// order: the sequence and picture parameter sets, the start of a slice
// header, and the picture order count that follows from them. Every parser
// takes one NAL unit without its start code (the header byte first) and
// returns false for a unit it cannot read (cut short, out-of-range values,
// a layout it does not know).

struct H264Sps {
  int id = 0;
  int profile = 0;
  int chromaFormat = 1;
  bool separateColourPlane = false;
  int log2MaxFrameNum = 4;
  int pocType = 0;
  int log2MaxPocLsb = 4;           // type 0
  bool deltaPicOrderAlwaysZero = false;  // type 1
  int32_t offsetForNonRefPic = 0;        // type 1
  int32_t offsetForTopToBottomField = 0;  // type 1
  std::vector<int32_t> offsetForRefFrame;  // type 1, at most 255
  int maxNumRefFrames = 0;
  bool frameMbsOnly = true;
};

struct H264Pps {
  int id = 0;
  int spsId = 0;
  bool bottomFieldPicOrderInFramePresent = false;
};

struct H264SliceHeader {
  int nalRefIdc = 0;
  bool idr = false;
  uint32_t firstMb = 0;
  int sliceType = 0;  // 0..9
  int ppsId = 0;
  int frameNum = 0;
  bool field = false;
  bool bottom = false;
  int idrPicId = 0;
  int pocLsb = 0;
  int32_t deltaPocBottom = 0;
  int32_t deltaPoc[2] = {0, 0};
};

// The slice_type (0..9) of a slice NAL unit (types 1 and 5), read without
// its parameter sets; -1 when it cannot be read. slice_type % 5 == 2 is an
// I slice (4 an SI slice).
int H264SliceType(const uint8_t* nal, uint32_t size);
bool ParseH264Sps(const uint8_t* nal, uint32_t size, H264Sps* sps);
bool ParseH264Pps(const uint8_t* nal, uint32_t size, H264Pps* pps);
// Reads up to the picture order count fields, with the PPS of the slice and
// its SPS from the tables (indexed by id); false when either is missing.
bool ParseH264SliceHeader(const uint8_t* nal, uint32_t size, const std::vector<H264Pps>& ppsById,
                          const std::vector<bool>& havePps, const std::vector<H264Sps>& spsById,
                          const std::vector<bool>& haveSps, H264SliceHeader* slice);

// The picture order count of each picture in decode order (all three
// types); reset by an IDR picture. Feed the first slice of every picture.
class H264PocCounter {
 public:
  int64_t Next(const H264Sps& sps, const H264SliceHeader& slice);

 private:
  int64_t prevPocMsb_ = 0;
  int prevPocLsb_ = 0;
  int64_t prevFrameNumOffset_ = 0;
  int prevFrameNum_ = 0;
  bool started_ = false;
};
