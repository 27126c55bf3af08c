// The whole run of hollin, the plan apart from the doing.
//
//   stage   file         takes                     gives
//   probe   probe.*      the videos' paths         SourceInfo per video
//   plan    plan.*       options, SourceInfo       RunPlan, all checked: the
//           disc_plan.*                            SetPlan (discs, tracks,
//                                                  chapters); per video its
//                                                  Subtitles, VideoCuts and
//                                                  EncoderCommand; per track
//                                                  its files (TrackStreams);
//                                                  the tools and fonts
//   encode  encode.*     EncoderCommand            the video's .m1v and .mp2
//   cut     cut.*        the whole video's         each part's .m1v and .mp2
//                        streams, VideoCuts
//   mux     mux.*        TrackStreams              the track's .mpg and the
//                                                  places of its sequence
//                                                  headers
//   disc    disc.*       DiscTrack per track       the disc's image, TOC and
//                                                  cue sheet, staged;
//                                                  SummaryDisc
//
// run() probes and plans everything before the first child process
// starts; the Runner (run.cpp) then carries the plan out: it encodes the
// videos, several at once, cuts and multiplexes each as soon as its
// encoder ends, builds each disc, puts the finished files into place and
// prints the summary.
#pragma once

#include <cstdio>

#include "hollin/options.h"

namespace hollin {

// Probes every video, plans, and makes the discs.  Progress goes to `err`,
// the summary to `out`.  Throws Failure or Interrupted.
void run(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace hollin
