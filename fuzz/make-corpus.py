#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Small handmade streams that reach every branch a reader has, and cut-down
pieces of the bundled sample clip.  The system stream seeds need a stream
that fennlode made of the sample clip:

    fennlode samples/sample.m1v samples/sample.mp2 sample.mpg
    python3 fuzz/make-corpus.py sample.mpg

The files named found-* beside them are inputs the fuzzer found to reach
further (minimised with -merge=1); they are kept, not made here.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")
PACK = 2324


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def sample(name, size, offset=0):
    with open(os.path.join(SAMPLES, name), "rb") as f:
        f.seek(offset)
        return f.read(size)


# ---------------------------------------------------------------- system streams

def time_stamp(prefix, ticks):
    return bytes([
        (prefix << 4) | (((ticks >> 30) & 7) << 1) | 1,
        (ticks >> 22) & 0xFF, (((ticks >> 15) & 0x7F) << 1) | 1,
        (ticks >> 7) & 0xFF, ((ticks & 0x7F) << 1) | 1,
    ])


def pack_header(scr):
    mux_rate = 3528
    return (b"\x00\x00\x01\xba" + time_stamp(2, scr) +
            bytes([0x80 | (mux_rate >> 15), (mux_rate >> 7) & 0xFF, ((mux_rate & 0x7F) << 1) | 1]))


def system_header(stream_id):
    body = bytes([0x80, 0x1B, 0x83, 0x04, 0xE1, 0xFF, stream_id, 0xE0, 0x20])
    return b"\x00\x00\x01\xbb" + struct.pack(">H", len(body)) + body


def packet(stream_id, body):
    return b"\x00\x00\x01" + bytes([stream_id]) + struct.pack(">H", len(body)) + body


def full_pack(scr, content):
    data = pack_header(scr) + content
    return data + b"\x00" * (PACK - len(data))


def padded(scr, content):
    data = pack_header(scr) + content
    rest = PACK - len(data) - 6
    return data + packet(0xBE, b"\x0f" + b"\xff" * (rest - 1))


def system_streams(sample_mpg):
    end = b"\x00\x00\x01\xb9"
    write("record_reader", "one_pack_end", padded(36000, system_header(0xC0)) + end)
    write("record_reader", "leading_zeros", b"\x00" * 37 + padded(36000, system_header(0xE0)) + end)
    video_audio = packet(0xE0, b"\x0f" + bytes(range(1, 200))) + packet(0xC0, b"\x0f" + b"\x55" * 100)
    write("record_reader", "video_then_audio", full_pack(38400, video_audio) + end)
    write("record_reader", "packet_2306", pack_header(38400) + packet(0xE0, b"\x0f" * 2306) + end)
    write("record_reader", "packet_2307", pack_header(38400) + packet(0xE0, b"\x0f" * 2307) + end)
    write("record_reader", "no_end_code", padded(36000, system_header(0xC0)) * 3)
    write("record_reader", "illegal_tag", pack_header(36000) + b"\x00\x00\x01\x47" + b"\x00" * 8)
    write("record_reader", "cut_packet", pack_header(36000) + packet(0xE0, b"\x0f" * 500)[:300])
    write("record_reader", "video_stream", sample("sample.m1v", 1024))
    if sample_mpg:
        with open(sample_mpg, "rb") as f:
            stream = f.read()
        write("record_reader", "sample_head", stream[:8 * PACK] + end)
        write("record_reader", "sample_tail", stream[-6 * PACK:])
        write("record_reader", "sample_cut", stream[20 * PACK:20 * PACK + 3 * PACK + 777])


# ---------------------------------------------------------------- video streams

def bits(fields):
    value, width = 0, 0
    for v, w in fields:
        value = (value << w) | (v & ((1 << w) - 1))
        width += w
    return value.to_bytes(width // 8, "big")


def sequence_header(rate=3, bit_rate=2880, intra=False, non_intra=False):
    # Bit 94 is the intra flag; a 64-byte intra matrix moves the non-intra
    # flag behind it, and a non-intra matrix follows that flag.
    fields = [(0x1B3, 32), (352, 12), (288, 12), (1, 4), (rate, 4), (bit_rate, 18), (1, 1),
              (20, 10), (0, 1), (1 if intra else 0, 1)]
    if intra:
        fields += [(16, 8)] * 64
    fields += [(1 if non_intra else 0, 1)]
    if non_intra:
        fields += [(16, 8)] * 64
    return bits(fields)


def group_header():
    return b"\x00\x00\x01\xb8\x00\x08\x00\x40"


def picture(temporal_reference, coding_type, payload):
    head = b"\x00\x00\x01\x00" + bits([(temporal_reference, 10), (coding_type, 3), (0xFFFF, 16),
                                        (0x7, 3)])
    return head + bytes(1 + (i * 7 + temporal_reference * 13) % 255 for i in range(payload))


def tiny_video(rate=3, bit_rate=2880, extension=b"", pictures=((0, 1, 40), (1, 2, 30)),
               end=True, **matrices):
    data = sequence_header(rate, bit_rate, **matrices) + extension + group_header()
    for p in pictures:
        data += picture(*p)
    return data + (b"\x00\x00\x01\xb7" if end else b"")


INTERLACED = b"\x00\x00\x01\xb5\x14\x82\x00\x01\x00\x00"
FRAME_PICTURE_EXT = b"\x00\x00\x01\xb5\x8f\xff\xf3\x41\x80"


def video_streams():
    write("video_reader", "tiny", tiny_video())
    write("video_reader", "no_end_code", tiny_video(end=False))
    write("video_reader", "intra_matrix", tiny_video(intra=True))
    write("video_reader", "both_matrices", tiny_video(intra=True, non_intra=True))
    write("video_reader", "non_intra_matrix", tiny_video(non_intra=True))
    write("video_reader", "mpeg2_fields", tiny_video(extension=INTERLACED))
    interlaced_frames = (sequence_header() + INTERLACED + group_header() +
                         picture(0, 1, 10) + FRAME_PICTURE_EXT + picture(1, 2, 10) +
                         b"\x00\x00\x01\xb7")
    write("video_reader", "mpeg2_frames", interlaced_frames)
    two_groups = tiny_video(pictures=((0, 1, 20), (3, 2, 20), (1, 3, 10), (2, 3, 10)), end=False)
    two_groups += group_header() + picture(0, 1, 20) + picture(1, 2, 20) + b"\x00\x00\x01\xb7"
    write("video_reader", "gop_without_sequence_header", two_groups)
    write("video_reader", "sample_head", sample("sample.m1v", 6000))
    write("video_reader", "sample_middle", sequence_header() + sample("sample.m1v", 4000, 100000))


# ---------------------------------------------------------------- audio streams

def audio_header(layer_code=2, bitrate_index=11, frequency=0, mode=0):
    value = (0xFFF << 20) | (1 << 19) | (layer_code << 17) | (1 << 16) | (bitrate_index << 12) | \
            (frequency << 10) | (mode << 6) | 0x4
    return value.to_bytes(4, "big")


def audio_frames(size, **fields):
    body = bytes((i * 31 + i // 251) % 256 for i in range(size))
    return audio_header(**fields) + body[4:]


def audio_streams():
    write("audio_header", "vcd", audio_frames(800))
    write("audio_header", "joint_stereo", audio_frames(300, mode=1))
    write("audio_header", "all_warnings", audio_frames(300, bitrate_index=10, frequency=1, mode=3))
    write("audio_header", "layer1", audio_frames(100, layer_code=3))
    write("audio_header", "free_format", audio_frames(100, bitrate_index=0))
    write("audio_header", "short", b"\xff\xfd")
    write("audio_header", "sample_head", sample("sample.mp2", 3000))


# ---------------------------------------------------------------- whole multiplexer

def pipeline(video, audio):
    return struct.pack("<I", len(video)) + video + audio


def pipeline_streams():
    write("mux_pipeline", "tiny", pipeline(tiny_video(), audio_frames(5000)))
    write("mux_pipeline", "computed_rate",
          pipeline(tiny_video(rate=4, bit_rate=2000), audio_frames(3000, bitrate_index=10)))
    write("mux_pipeline", "fields",
          pipeline(tiny_video(extension=INTERLACED,
                              pictures=((0, 1, 3000), (3, 2, 2300), (1, 3, 100), (2, 3, 2295))),
                   audio_frames(6000)))
    write("mux_pipeline", "sample",
          pipeline(sample("sample.m1v", 20000), sample("sample.mp2", 8000)))
    write("mux_pipeline", "audio_short", pipeline(sample("sample.m1v", 30000), audio_frames(100)))


if __name__ == "__main__":
    system_streams(sys.argv[1] if len(sys.argv) > 1 else None)
    video_streams()
    audio_streams()
    pipeline_streams()
