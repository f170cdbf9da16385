"""The tests' one way to read a PNG: ffmpeg's own decoder turns it into RGB
rows, whatever the writer (cairo, Chromium, orvanta-capture) chose for its
filters, depth or alpha.

    width, height, rows = decode_png(data)   # rows[y][x] == (r, g, b)
"""
import struct
import subprocess

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def decode_png(data):
    """(width, height, rows) of the PNG bytes `data`, rows as lists of
    (r, g, b) tuples; ValueError when it is not a PNG ffmpeg can read."""
    if data[:8] != SIGNATURE or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    width, height = struct.unpack(">II", data[16:24])
    done = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "png_pipe", "-i", "-", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    rgb = done.stdout
    if done.returncode != 0 or len(rgb) != 3 * width * height:
        raise ValueError("PNG not decoded: " + done.stderr.decode(errors="replace").strip())
    stride = 3 * width
    return width, height, [[tuple(rgb[y * stride + x:y * stride + x + 3]) for x in range(0, stride, 3)]
                           for y in range(height)]


def read_png(path):
    """decode_png of the file at `path`."""
    with open(path, "rb") as f:
        return decode_png(f.read())
