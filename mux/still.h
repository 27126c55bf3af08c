// A still picture as a system stream: one MPEG-1 intra-coded picture, with
// its sequence header and the sequence end code, in packs of 2324 bytes
// under the still picture stream id 0xE1, with no audio.  Video CD players
// show such a stream as a segment play item.
//
//   pack 0      | pack header | system header, stream 0xE1 | padding packet |
//   pack 1      | pack header | 00 00 01 E1 | length | STD | PTS | picture bytes ... |
//   pack 2 ..   | pack header | 00 00 01 E1 | length | 0F  | picture bytes ...       |
//   then        00 00 01 B9 (end code)
//
// The packs follow each other at the Video CD rate of 75 a second; the
// picture is shown once its last byte is in the decoder's buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mux {

// Packs of the still stream of `picture` (the elementary stream of one
// picture; a missing sequence end code is added), written to the new file
// `output_path`.  Throws std::runtime_error for a picture that does not
// begin with a sequence header or does not fit the buffer, and when the
// file cannot be written.  Returns the number of packs.
int32_t write_still_stream(const std::vector<uint8_t>& picture, const std::string& output_path);

}  // namespace mux
