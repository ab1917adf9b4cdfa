#!/usr/bin/python3
"""Measures every model mode through the built plug-in and prints a Markdown table.

Per setting: THD (harmonics 2 to 10 of a 1 kHz sine, in %) at -18 dBFS and at 0 dBFS input, and the level
change against the main bypass (RMS dB, processed minus bypass) for the -18 dBFS sine and for the chord.
Renders what it needs with the host into <out>/measure first.

    /usr/bin/python3 tools/listening/measure.py [--host H] [--bundle B] [--out DIR]

Not part of CI: the numbers are for people comparing the modes.
"""

import argparse
import os
import struct
import subprocess
import sys

import numpy as np

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RATE = 48000
FUNDAMENTAL = 1000.0

# The same settings as render_listening_set.sh; the modes run with both tone stages on.
STAGES_ON = ["tubeBypass=@0", "transBypass=@0"]
SETTINGS = [
    ("default", []),
    ("Standard", ["modelMode=Standard"] + STAGES_ON),
    ("Hybrid", ["modelMode=Hybrid"] + STAGES_ON),
    ("Professional", ["modelMode=Professional"] + STAGES_ON),
    ("Professional+", ["modelMode=Professional+"] + STAGES_ON),
    ("Extreme", ["modelMode=Extreme"] + STAGES_ON),
    ("Hybrid+", ["modelMode=Hybrid+"] + STAGES_ON),
    ("Hybrid-", ["modelMode=Hybrid-"] + STAGES_ON),
]
BYPASS = ("bypass", ["bypass=@1"])

# name, signal, seconds
SIGNALS = [
    ("sine-18", "sine:1000:-18", 3.0),
    ("sine0", "sine:1000:0", 3.0),
    ("chord", "chord:-12", 4.0),
]

# The first second holds the switch mute after preparation and the nets' settling; it is not measured.
SKIP_SECONDS = 1.0


def read_float_wav(path):
    """Samples (frames x channels) of a 32-bit float WAV as JUCE writes it."""
    with open(path, "rb") as f:
        data = f.read()

    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")

    position, channels, samples = 12, None, None

    while position + 8 <= len(data):
        chunk_id, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]

        if chunk_id == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            if tag != 3 or bits != 32:
                raise ValueError(f"{path}: not 32-bit float")
        elif chunk_id == b"data":
            samples = np.frombuffer(body, dtype="<f4")

        position += 8 + size + (size & 1)

    if channels is None or samples is None:
        raise ValueError(f"{path}: no format or data chunk")

    return samples.reshape(-1, channels).astype(np.float64)


def steady_part(audio):
    return audio[int(SKIP_SECONDS * RATE):]


def band_power(spectrum, frequencies, centre, half_width):
    band = np.abs(frequencies - centre) <= half_width
    return float(np.sum(spectrum[band]))


def thd_percent(audio):
    """Harmonics 2..10 over the fundamental, from a Blackman-Harris power spectrum of the left channel.

    Each component's power is summed over +-20 Hz, so the delay wobble's slight pitch spread stays inside.
    """
    x = steady_part(audio)[:, 0]
    n = len(x)
    a = [0.35875, 0.48829, 0.14128, 0.01168]
    k = np.arange(n) / (n - 1)
    window = (a[0] - a[1] * np.cos(2 * np.pi * k) + a[2] * np.cos(4 * np.pi * k) - a[3] * np.cos(6 * np.pi * k))
    spectrum = np.abs(np.fft.rfft(x * window)) ** 2
    frequencies = np.fft.rfftfreq(n, 1.0 / RATE)

    fundamental = band_power(spectrum, frequencies, FUNDAMENTAL, 20.0)
    harmonics = sum(band_power(spectrum, frequencies, h * FUNDAMENTAL, 20.0) for h in range(2, 11))
    return 100.0 * np.sqrt(harmonics / fundamental) if fundamental > 0 else float("nan")


def rms_db(audio):
    x = steady_part(audio)
    return 10.0 * np.log10(max(float(np.mean(x * x)), 1e-30))


def file_label(setting_name):
    """The setting as the listening set's file names spell it: Hybrid- is hybrid-minus."""
    label = setting_name.lower().replace("+", "-plus")
    return label[:-1] + "-minus" if label.endswith("-") else label


def render(host, bundle, out_dir, setting, signal):
    setting_name, assignments = setting
    signal_name, text, seconds = signal
    path = os.path.join(out_dir, f"{signal_name}_{file_label(setting_name)}.wav")
    command = [host, "render", bundle, "--signal", text, "--length", str(seconds), "--rate", str(RATE),
               "--channels", "2", "--out", path]

    for assignment in assignments:
        command += ["--set", assignment]

    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    if result.returncode != 0:
        sys.exit(f"render failed ({' '.join(command)}):\n{result.stderr}")

    return read_float_wav(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=os.path.join(REPO, "build", "tools", "host", "amalgora-host"))
    parser.add_argument("--bundle", default=os.path.expanduser("~/.vst3/VRX-707 Amalgora.vst3"))
    parser.add_argument("--out", default=os.path.join(REPO, "out", "listening"))
    args = parser.parse_args()

    if not os.access(args.host, os.X_OK):
        sys.exit(f"no host at {args.host} (build the amalgora-host target, or pass --host)")

    if not os.path.isdir(args.bundle):
        sys.exit(f"no bundle at {args.bundle} (build Amalgora_VST3, or pass --bundle)")

    out_dir = os.path.join(args.out, "measure")
    os.makedirs(out_dir, exist_ok=True)

    bypass = {signal[0]: render(args.host, args.bundle, out_dir, BYPASS, signal) for signal in SIGNALS}
    bypass_sine_db = rms_db(bypass["sine-18"])
    bypass_chord_db = rms_db(bypass["chord"])

    print("| setting | THD -18 dBFS (%) | THD 0 dBFS (%) | level vs bypass, sine -18 dBFS (dB) | level vs bypass, chord (dB) |")
    print("|---|---:|---:|---:|---:|")
    print(f"| bypass | {thd_percent(bypass['sine-18']):.3f} | {thd_percent(bypass['sine0']):.3f} | 0.00 | 0.00 |")

    for setting in SETTINGS:
        rendered = {signal[0]: render(args.host, args.bundle, out_dir, setting, signal) for signal in SIGNALS}
        print(f"| {setting[0]} | {thd_percent(rendered['sine-18']):.3f} | {thd_percent(rendered['sine0']):.3f} "
              f"| {rms_db(rendered['sine-18']) - bypass_sine_db:+.2f} | {rms_db(rendered['chord']) - bypass_chord_db:+.2f} |",
              flush=True)


if __name__ == "__main__":
    main()
