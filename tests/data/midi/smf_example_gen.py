#!/usr/bin/python3
"""Writes smf_example.mid: the format-0 example of the Standard MIDI File 1.0
document, typed in byte for byte from its listing (one track, division 96,
running status and a two-byte delta time), then checks with mido that the
file is well formed and that the track length field matches its events.

Run: /usr/bin/python3 tests/data/midi/smf_example_gen.py [FOLDER]
(writes smf_example.mid into FOLDER, by default the folder of this script)
"""
import os
import sys

import mido

HEADER = "4D 54 68 64 00 00 00 06 00 00 00 01 00 60"
TRACK_HEADER = "4D 54 72 6B 00 00 00 3B"
# delta-time, event code, other bytes: comment
EVENTS = [
    "00 FF 58 04 04 02 18 08",  # time signature
    "00 FF 51 03 07 A1 20",  # tempo
    "00 C0 05",
    "00 C1 2E",
    "00 C2 46",
    "00 92 30 60",
    "00 3C 60",  # running status
    "60 91 43 40",
    "60 90 4C 20",
    "81 40 82 30 40",  # two-byte delta-time
    "00 3C 40",  # running status
    "00 81 43 40",
    "00 80 4C 40",
    "00 FF 2F 00",  # end of track
]


def outfile(name):
    """NAME in the folder given as the first argument (default: this script's folder)."""
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def hexbytes(text):
    return bytes(int(b, 16) for b in text.split())


def main():
    body = b"".join(hexbytes(e) for e in EVENTS)
    track = hexbytes(TRACK_HEADER)
    assert int.from_bytes(track[4:8], "big") == len(body), "track length field"
    data = hexbytes(HEADER) + track + body
    path = outfile("smf_example.mid")
    with open(path, "wb") as f:
        f.write(data)

    mid = mido.MidiFile(path)
    assert mid.type == 0 and mid.ticks_per_beat == 96 and len(mid.tracks) == 1
    notes = [m for m in mid.tracks[0] if m.type in ("note_on", "note_off")]
    assert len(notes) == 8, notes
    assert sum(m.time for m in mid.tracks[0]) == 96 + 96 + 192


if __name__ == "__main__":
    main()
