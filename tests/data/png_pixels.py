#!/usr/bin/python3
"""Reads an 8-bit PNG with nothing but zlib and prints its size and pixels.

    png_pixels.py FILE [X,Y ...]

prints "WIDTH HEIGHT" and then, for each point, its colour as six hex digits
(RRGGBB). The tests use it as the reader that is not libpng.
"""
import struct
import sys
import zlib


def decode(path, lastrow):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG file')
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])[0]:
            raise ValueError('bad CRC in ' + kind.decode('latin-1'))
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    if depth != 8 or interlace != 0:
        raise ValueError('only 8-bit images without interlace')
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(min(height, lastrow + 1)):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        previous = line
    return width, height, channels, rows


def main():
    points = [tuple(int(v) for v in p.split(',')) for p in sys.argv[2:]]
    # Rows below the lowest point asked for are not decoded.
    width, height, channels, rows = decode(sys.argv[1], max([y for _, y in points], default=-1))
    print(width, height)
    for x, y in points:
        px = rows[y][x * channels:(x + 1) * channels]
        rgb = (px[0], px[0], px[0]) if channels < 3 else tuple(px[:3])
        print('%02x%02x%02x' % rgb)


if __name__ == '__main__':
    main()
