#!/usr/bin/env python3
"""Cuts a FIT file down to a small fuzz seed at message boundaries.

Keeps every definition message and every data message that is not a record, plus the first
and last few records; rewrites the header's data size and both CRCs. The seed keeps the shape
of a real file (file id, developer fields, events, laps, session, activity) at a few KiB, so a
fuzzer runs thousands of inputs a second from it.

    cut_fit_seed.py <in.fit> <out> [records kept at each end] [prefix byte in hex]

A negative count keeps records from the start only and leaves out laps, sessions and the
activity message, which makes the activity that short.

The optional prefix byte goes first: the FIT fuzz targets read their limits from it.
"""
import struct
import sys

RECORD = 20
LAP = 19
SESSION = 18
ACTIVITY = 34
CRC_TABLE = [0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
             0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400]


def crc16(data, crc=0):
    for byte in data:
        tmp = CRC_TABLE[crc & 0xF]
        crc = (crc >> 4) & 0x0FFF
        crc = crc ^ tmp ^ CRC_TABLE[byte & 0xF]
        tmp = CRC_TABLE[crc & 0xF]
        crc = (crc >> 4) & 0x0FFF
        crc = crc ^ tmp ^ CRC_TABLE[(byte >> 4) & 0xF]
    return crc


def messages(data, start, end):
    """Yields (bytes, is_definition, global number) of each message."""
    local = {}
    pos = start
    while pos < end:
        header = data[pos]
        if header & 0x80:  # compressed timestamp: a data message
            kind = (header >> 5) & 0x3
            number, size = local[kind]
            yield data[pos:pos + 1 + size], False, number
            pos += 1 + size
        elif header & 0x40:  # definition
            kind = header & 0x0F
            big = data[pos + 2] == 1
            number = struct.unpack('>H' if big else '<H', data[pos + 3:pos + 5])[0]
            count = data[pos + 5]
            fields = data[pos + 6:pos + 6 + 3 * count]
            size = sum(fields[i + 1] for i in range(0, len(fields), 3))
            length = 6 + 3 * count
            if header & 0x20:
                dev_count = data[pos + length]
                dev = data[pos + length + 1:pos + length + 1 + 3 * dev_count]
                size += sum(dev[i + 1] for i in range(0, len(dev), 3))
                length += 1 + 3 * dev_count
            local[kind] = (number, size)
            yield data[pos:pos + length], True, number
            pos += length
        else:
            number, size = local[header & 0x0F]
            yield data[pos:pos + 1 + size], False, number
            pos += 1 + size


def main():
    source, target = sys.argv[1], sys.argv[2]
    ends = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    # A negative count keeps that many records from the start only: a short activity.
    tail = ends > 0
    ends = abs(ends)
    prefix = bytes([int(sys.argv[4], 16)]) if len(sys.argv) > 4 else b''
    data = open(source, 'rb').read()
    header_size = data[0]
    data_size = struct.unpack('<I', data[4:8])[0]
    found = list(messages(data, header_size, header_size + data_size))
    records = [i for i, (_, definition, number) in enumerate(found)
               if not definition and number == RECORD]
    keep = set(records[:ends] + (records[-ends:] if tail else []))
    # A short activity also leaves out the summaries that would stretch it to its full length.
    dropped = {RECORD} if tail else {RECORD, LAP, SESSION, ACTIVITY}
    body = b''.join(m for i, (m, definition, number) in enumerate(found)
                    if definition or number not in dropped or i in keep)
    header = bytearray(data[:header_size])
    header[4:8] = struct.pack('<I', len(body))
    if header_size == 14:
        header[12:14] = struct.pack('<H', crc16(header[:12]))
    out = bytes(header) + body
    out += struct.pack('<H', crc16(out))
    open(target, 'wb').write(prefix + out)


if __name__ == '__main__':
    main()
