// The names of what a run leaves: each disc's files below --output (in
// "discN/" for a set of discs) and each track's streams below --keep.
#pragma once

#include <string>
#include <vector>

#include "hollin/disc_plan.h"

namespace hollin {

// The CHD image beside the three disc files (--chd).
inline constexpr char kChdName[] = "vcd_image.chd";

// "07": a track's number as its file names carry it.
std::string two_digits(int number);

// "disc2/" in a set of discs, "" for a single disc.
std::string disc_prefix(const SetPlan& set, int disc);

// avseqNN.m1v, .mp2 and .mpg of a track (NN its number on its disc).
std::string track_file(const SetPlan& set, int disc, int number, const std::string& ext);

// The names the kept streams of every track get below --keep: the video
// (".m1v", or ".m2v" on a Super Video CD), the sound and the track's stream.
std::vector<std::string> kept_names(const SetPlan& set, const char* video_extension = ".m1v");

// The names every disc's files get below --output.
std::vector<std::string> disc_names(const SetPlan& set, bool chd);

}  // namespace hollin
