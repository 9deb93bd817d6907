#!/usr/bin/python3
"""Writes the shell's notification chime, sounds/notification.wav.

Usage:
  tools/chime.py           regenerate the WAV
  tools/chime.py --check   exit 1 when the committed WAV differs from what this writes

Two sine notes, 880 Hz at 0 s and 1175 Hz (about a fourth above) at 0.18 s. Each rises
over 20 ms to a quarter of full scale and then decays with a 42 ms time constant; the
first keeps ringing under the second. The tail is faded to exact zero by 0.58 s so the
last 20 ms are digital silence and the sound never ends on a click. Standard library
only, so the bytes depend on nothing but this file.
"""
import math
import os
import struct
import sys

WAV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sounds", "notification.wav")

RATE = 44100
SAMPLES = 26460  # 0.6 s
PEAK = 8100  # about a quarter of full scale: audible, never startling
ATTACK = 0.020
DECAY = 0.042
NOTES = [(0.0, 880.0), (0.18, 1175.0)]  # (start in seconds, frequency in hertz)
FADE = (0.54, 0.58)  # the decay is already below a few steps here


def envelope(age):
    if age < 0:
        return 0.0
    if age < ATTACK:
        # Half a raised cosine: no corner at either end of the rise.
        return 0.5 * (1 - math.cos(math.pi * age / ATTACK))
    return math.exp(-(age - ATTACK) / DECAY)


def sample(i):
    t = i / RATE
    value = sum(PEAK * envelope(t - start) * math.sin(2 * math.pi * freq * (t - start))
                for start, freq in NOTES if t >= start)
    if t >= FADE[1]:
        return 0
    if t > FADE[0]:
        value *= (FADE[1] - t) / (FADE[1] - FADE[0])
    return max(-32768, min(32767, round(value)))


def wav_bytes():
    data = struct.pack(f"<{SAMPLES}h", *(sample(i) for i in range(SAMPLES)))
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)  # PCM, mono, 16-bit
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"data" + struct.pack("<I", len(data)) + data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main(args):
    wanted = wav_bytes()
    if args == ["--check"]:
        try:
            with open(WAV, "rb") as f:
                committed = f.read()
        except OSError as e:
            print(f"chime: {e}", file=sys.stderr)
            return 1
        if committed != wanted:
            print("chime: sounds/notification.wav differs from tools/chime.py's output; "
                  "run tools/chime.py", file=sys.stderr)
            return 1
        print("chime ok")
        return 0
    if args:
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(os.path.dirname(WAV), exist_ok=True)
    with open(WAV, "wb") as f:
        f.write(wanted)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
