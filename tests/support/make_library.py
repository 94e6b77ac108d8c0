#!/usr/bin/env python3
"""Writes real Apple II disk images for the share's end-to-end tests.

  make_library.py po FILE VOLUME BLOCKS [--boot]   a ProDOS-order volume
  make_library.py 2mg FILE VOLUME BLOCKS [--boot]  the same volume inside a 2MG container
  make_library.py shr FILE                         a Super Hi-Res screen (32768 bytes)

A volume has a boot block, a four-block volume directory at block 2, its volume bitmap and, with
--boot, the seedling files PRODOS and BASIC.SYSTEM that make it start up; otherwise it holds one
text file. Every file's data block is filled with a pattern of its own.
"""
import struct
import sys

BLOCK = 512
DIRECTORY = [2, 3, 4, 5]
BITMAP = 6
ENTRY_LENGTH = 0x27
ENTRIES_PER_BLOCK = 0x0D
# 1 January 2024, 12:00, in ProDOS's date and time words
DATE = ((2024 - 1900 - 100) << 9) | (1 << 5) | 1
TIME = 12 << 8


def name_field(name):
    data = name.encode("ascii")
    assert 1 <= len(data) <= 15
    return data + b"\0" * (15 - len(data))


def volume(name, blocks, boot):
    disk = bytearray(blocks * BLOCK)
    # Boot block: the loader's first byte tells the firmware there is one block to load.
    disk[0] = 0x01
    disk[1:BLOCK] = bytes((i * 13 + 5) & 0xFF for i in range(1, BLOCK))

    files = [("PRODOS", 0xFF, 0x0000), ("BASIC.SYSTEM", 0xFF, 0x2000)] if boot else []
    files.append(("README", 0x04, 0x0000))
    first_data = BITMAP + (blocks + 4095) // 4096
    for i, block in enumerate(DIRECTORY):
        at = block * BLOCK
        previous = DIRECTORY[i - 1] if i > 0 else 0
        following = DIRECTORY[i + 1] if i + 1 < len(DIRECTORY) else 0
        struct.pack_into("<HH", disk, at, previous, following)

    head = DIRECTORY[0] * BLOCK + 4
    disk[head] = 0xF0 | len(name)
    disk[head + 1:head + 16] = name_field(name)
    struct.pack_into("<HHBBBBBHHH", disk, head + 0x18, DATE, TIME, 0, 0, 0xC3, ENTRY_LENGTH,
                     ENTRIES_PER_BLOCK, len(files), BITMAP, blocks)

    for i, (file_name, file_type, aux) in enumerate(files):
        key = first_data + i
        data = bytes((j * 7 + i * 31) & 0xFF for j in range(BLOCK))
        disk[key * BLOCK:(key + 1) * BLOCK] = data
        entry = head + ENTRY_LENGTH * (i + 1)
        disk[entry] = 0x10 | len(file_name)
        disk[entry + 1:entry + 16] = name_field(file_name)
        disk[entry + 0x10] = file_type
        struct.pack_into("<HH", disk, entry + 0x11, key, 1)
        disk[entry + 0x15:entry + 0x18] = BLOCK.to_bytes(3, "little")
        struct.pack_into("<HHBBBHHHH", disk, entry + 0x18, DATE, TIME, 0, 0, 0xE3, aux, DATE,
                         TIME, DIRECTORY[0])

    # Volume bitmap: a set bit is a free block.
    used = first_data + len(files)
    for block in range(used, blocks):
        disk[BITMAP * BLOCK + block // 8] |= 0x80 >> (block % 8)
    return bytes(disk)


def two_img(data, blocks):
    header = struct.pack("<4s4sHHIIIIIIIII", b"2IMG", b"vusk", 64, 1, 1, 0, blocks, 64,
                         len(data), 0, 0, 0, 0)
    return header + b"\0" * (64 - len(header)) + data


def shr():
    pixels = bytes(((x // 8) ^ (y // 8)) & 0xFF for y in range(200) for x in range(160))
    scbs = bytes(200) + bytes(56)
    palette = b"".join(struct.pack("<H", (c * 0x111) & 0xFFF) for c in range(16))
    return pixels + scbs + palette * 16


def main(args):
    kind, file = args[0], args[1]
    if kind == "shr":
        data = shr()
    else:
        name, blocks = args[2], int(args[3])
        data = volume(name, blocks, "--boot" in args[4:])
        if kind == "2mg":
            data = two_img(data, blocks)
    with open(file, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
