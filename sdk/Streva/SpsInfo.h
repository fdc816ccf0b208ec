// Picture size from an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1),
// as carried in an SDP's sprop-parameter-sets (RFC 6184).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Width and height in pixels (cropping applied) of the SPS NAL unit `sps`
// (header byte included, no start code). false for a unit that is no SPS or
// ends early.
bool ParseSpsPictureSize(const uint8_t* sps, size_t length, int* width, int* height);

// The SPS among the "sprop-parameter-sets=" of an a=fmtp parameter text,
// base64-decoded; empty when there is none.
std::string SpsFromFmtp(const char* fmtpParams);

// Every parameter set of "sprop-parameter-sets=", base64-decoded, in order;
// sets that do not decode, or whose NAL header is no parameter set (types 7
// and 8) or has its forbidden bit set, are left out.
std::vector<std::string> ParameterSetsFromFmtp(const char* fmtpParams);
