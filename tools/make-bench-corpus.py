#!/usr/bin/env python3
"""Makes the RefPack benchmark corpus in the folder given as the first argument
(default: bench-corpus).

Every byte is generated from the seed (--seed, default 1): nothing is read from
the machine, so the same seed gives the same files everywhere. Only integer
and correctly rounded float arithmetic is used (no libm), and random numbers
come from random.Random with a string seed, which every Python 3 draws alike.
db.sqlite is written through the sqlite3 module, so its bytes also rest on how
the SQLite library lays out its pages; the header field naming the library
version is set to a fixed value. Python 3 standard library only.

Files (all < 16 MiB, RefPack's 24-bit size field):
  text.txt        6 MiB of man-page source: roff requests around English-like
                  prose, words drawn from a vocabulary with Zipf frequencies
  x86.bin         about 9 MiB shaped like an x86-64 executable: an ELF header,
                  code built from function prologues/epilogues, moves, calls and
                  jumps with varying operands (many near-repeats), string data,
                  relocation and unwind tables
  image.rgba      1024x1024 RGBA8: smooth gradients, flat shapes, a little noise
  audio.pcm       16-bit LE stereo 44.1 kHz, 786432 frames (3 MiB): notes of
                  three harmonics under an envelope, and rests, plus noise
  repetitive.bin  4 MiB = 4096 copies of one 1 KiB random block
  random.bin      2 MiB of random bytes, incompressible
  db.sqlite       SQLite 3 database (page size 4096): one table of 40000 rows
                  and an index
  src.tar         ustar archive (fixed headers) of generated C++ sources

MANIFEST.txt, written last, lists each file's size and SHA-256. A folder whose
MANIFEST.txt says it was made by this same script with this same seed, and
whose files still match it, is left as it is.
"""

import argparse
import hashlib
import io
import os
import random
import struct
import sys
import tempfile

LIMIT = 1 << 24  # RefPack stores the uncompressed size in 24 bits.
MIB = 1 << 20


# ---- helpers for every file ----------------------------------------------------

def rng_for(seed, name):
    # A string seed goes through SHA-512 inside random.seed: stable across
    # versions and machines, and independent streams per file.
    return random.Random("korva-bench-corpus:%d:%s" % (seed, name))


def rand_bytes(rng, n):
    # What Random.randbytes does, spelled out for Pythons older than 3.9.
    return rng.getrandbits(n * 8).to_bytes(n, "little") if n else b""


def zipf_cumulative(count):
    """Integer cumulative weights 1/rank, so that no float rounding differs."""
    total, cum = 0, []
    for rank in range(1, count + 1):
        total += 10**9 // rank
        cum.append(total)
    return cum


class ZipfPicker:
    def __init__(self, rng, items):
        self.rng, self.items = rng, items
        self.cum = zipf_cumulative(len(items))

    def pick(self):
        return self.rng.choices(self.items, cum_weights=self.cum, k=1)[0]

    def picks(self, k):
        # random() times an integer below 2**53, then a search: exact in IEEE
        # double arithmetic, so the same on every machine.
        return self.rng.choices(self.items, cum_weights=self.cum, k=k)


# The most frequent English words first, then words of manuals and programs. The
# tail of the vocabulary is made of generated words.
COMMON = """the of and to a in is it that for on as with be by this are or not
from at which an can if all but one their has have there more was will when
each other so these two than also may into only any its used must some new
such no set them use then time way first out same would should what how been
were they we you your our he she his her who where why could does do make made
like over before after because while between both under without through most
many those very well much where given here just every next last still even
upon about against during above below since until again further once""".split()

TECHNICAL = """file files option options output input command default directory
name names value values list print show display write read error errors
standard line lines number mode format string character characters path
program user users system process data text byte bytes size buffer memory
version message messages argument arguments link links status exit return
search pattern match matches field fields record records entry entries table
archive member members header offset stream block blocks compress compressed
level flag flags variable variables environment shell script terminal window
key keys map type types function functions library source target build
install configure check test tests report warning verbose quiet silent force
recursive recursively current working absolute relative temporary copy move
remove delete create change update sort order first last long short empty
full part parts section page pages manual device devices mount network host
address port socket signal child parent group owner permission permissions
time date zone locale encoding width height count total limit maximum minimum
specified given following described otherwise instead unless ignored enabled
disabled implies requires supported default""".split()

SYLLABLES = """ba be bi bo bu ca ce ci co cu da de di do du fa fe fi fo ga ge
go ka ke ki ko la le li lo lu ma me mi mo mu na ne ni no nu pa pe pi po pu ra
re ri ro ru sa se si so su ta te ti to tu va ve vi vo za ze str tr pl gr cl
fl sp st ex in un con pro per ment tion ing er ed al ly ize ous ive able""".split()


def make_vocabulary(rng, size):
    seen, words = set(), []
    for w in COMMON + TECHNICAL:
        if w not in seen:
            seen.add(w)
            words.append(w)
    while len(words) < size:
        w = "".join(rng.choice(SYLLABLES) for _ in range(rng.randrange(2, 5)))
        if w not in seen:
            seen.add(w)
            words.append(w)
    return words


def sentence(words, rng):
    """A sentence: capitalised, the odd comma, a full stop."""
    for i in range(3, len(words) - 2, 7):
        if rng.randrange(4) == 0:
            words[i] += ","
    words[0] = words[0].capitalize()
    words[-1] += "."
    return " ".join(words)


def wrap(text, width):
    out, line, length = [], [], 0
    for w in text.split(" "):
        if length + len(w) + (1 if line else 0) > width and line:
            out.append(" ".join(line))
            line, length = [], 0
        length += len(w) + (1 if line else 0)
        line.append(w)
    if line:
        out.append(" ".join(line))
    return out


# ---- text.txt ---------------------------------------------------------------------

def make_text(seed):
    rng = rng_for(seed, "text.txt")
    vocab = make_vocabulary(rng, 6000)
    words = ZipfPicker(rng, vocab)
    programs = [w for w in vocab[400:] if 3 <= len(w) <= 9][:800]
    sections = ["User Commands", "General Commands Manual", "System Administration"]
    target = 6 * MIB
    out, size = [], 0

    def prose(sentences):
        text = " ".join(sentence(words.picks(rng.randrange(6, 26)), rng) for _ in range(sentences))
        return wrap(text, rng.randrange(64, 80))

    def option_word():
        return "-".join(words.pick() for _ in range(rng.randrange(1, 3)))

    while size < target:
        prog = rng.choice(programs)
        page = [
            '.\\" generated manual page',
            '.TH %s 1 "%04d-%02d-%02d" "%s %d.%d" "%s"' % (
                prog.upper(), rng.randrange(2015, 2026), rng.randrange(1, 13), rng.randrange(1, 29),
                prog, rng.randrange(1, 10), rng.randrange(0, 40), rng.choice(sections)),
            ".SH NAME",
            "%s \\- %s" % (prog, " ".join(words.picks(rng.randrange(3, 9)))),
            ".SH SYNOPSIS",
            ".B %s" % prog,
            "[\\fIOPTION\\fR]... [\\fI%s\\fR]..." % rng.choice(["FILE", "NAME", "PATTERN", "DIRECTORY"]),
            ".SH DESCRIPTION",
        ]
        for _ in range(rng.randrange(1, 5)):
            page += prose(rng.randrange(2, 7))
            page.append(".PP")
        page.append(".SH OPTIONS")
        letters = rng.sample("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", rng.randrange(4, 30))
        for letter in letters:
            page.append(".TP")
            longname = option_word().replace("-", "\\-")
            if rng.randrange(3) == 0:
                page.append("\\fB\\-%s\\fR, \\fB\\-\\-%s\\fR=\\fI%s\\fR" % (letter, longname, rng.choice(
                    ["FILE", "NUM", "SIZE", "WORD", "MODE", "DIR", "WHEN"])))
            else:
                page.append("\\fB\\-%s\\fR, \\fB\\-\\-%s\\fR" % (letter, longname))
            page += prose(rng.randrange(1, 4))
        page += [".TP", "\\fB\\-\\-help\\fR", "display this help and exit",
                 ".TP", "\\fB\\-\\-version\\fR", "output version information and exit"]
        if rng.randrange(2) == 0:
            page.append(".SH EXAMPLES")
            for _ in range(rng.randrange(1, 4)):
                page += prose(1)
                page += [".PP", ".nf", ".RS", "%s -%s %s" % (prog, rng.choice(letters), words.pick()), ".RE", ".fi"]
        page.append(".SH EXIT STATUS")
        page += prose(rng.randrange(1, 3))
        page.append(".SH SEE ALSO")
        page.append(", ".join("\\fB%s\\fP(%d)" % (rng.choice(programs), rng.choice([1, 1, 1, 5, 7, 8]))
                              for _ in range(rng.randrange(1, 6))))
        chunk = ("\n".join(page) + "\n").encode("ascii")
        out.append(chunk)
        size += len(chunk)
    return b"".join(out)[:target]


# ---- x86.bin ----------------------------------------------------------------------

REGS = list(range(16))  # rax rcx rdx rbx rsp rbp rsi rdi r8..r15
LOW_REGS = [0, 1, 2, 3, 6, 7]  # no rsp/rbp as plain operands
NOPS = [b"", b"\x90", b"\x66\x90", b"\x0f\x1f\x00", b"\x0f\x1f\x40\x00", b"\x0f\x1f\x44\x00\x00",
        b"\x66\x0f\x1f\x44\x00\x00", b"\x0f\x1f\x80\x00\x00\x00\x00", b"\x0f\x1f\x84\x00\x00\x00\x00\x00",
        b"\x66\x0f\x1f\x84\x00\x00\x00\x00\x00", b"\x66\x2e\x0f\x1f\x84\x00\x00\x00\x00\x00"]


def rex(w, reg, rm):
    return 0x40 | (8 if w else 0) | (4 if reg >= 8 else 0) | (1 if rm >= 8 else 0)


def modrm(mod, reg, rm):
    return (mod << 6) | ((reg & 7) << 3) | (rm & 7)


class Block:
    """Machine code with places for 32-bit relative targets filled in on emission."""
    __slots__ = ("code", "calls", "datarefs")

    def __init__(self):
        self.code = bytearray()
        self.calls = []     # offsets of rel32 call operands
        self.datarefs = []  # offsets of rip-relative disp32 into the data


def random_instruction(rng, block):
    c = block.code
    kind = rng.randrange(20)
    r1, r2 = rng.choice(LOW_REGS + [8, 12, 13, 14, 15]), rng.choice(LOW_REGS + [9, 10, 12])
    if kind < 4:    # mov r64, [rbp-disp8]
        c += bytes([rex(1, r1, 5), 0x8B, modrm(1, r1, 5), (-8 * rng.randrange(1, 16)) & 0xFF])
    elif kind < 6:  # mov [rbp-disp8], r64
        c += bytes([rex(1, r1, 5), 0x89, modrm(1, r1, 5), (-8 * rng.randrange(1, 16)) & 0xFF])
    elif kind < 8:  # mov r64, r64
        c += bytes([rex(1, r2, r1), 0x89, modrm(3, r2, r1)])
    elif kind < 9:  # mov r32, imm32
        if r1 >= 8:
            c.append(0x41)
        c.append(0xB8 + (r1 & 7))
        c += struct.pack("<I", rng.choice([0, 1, 2, 8, 16, 0xFFFFFFFF, rng.randrange(1 << 16)]))
    elif kind < 11:  # lea r64, [rip+disp32] into the data
        c += bytes([rex(1, r1, 0), 0x8D, modrm(0, r1, 5)])
        block.datarefs.append(len(c))
        c += b"\0\0\0\0"
    elif kind < 13:  # call rel32
        if rng.randrange(3) == 0:  # set up arguments first
            c += bytes([0x48, 0x89, modrm(3, rng.choice([0, 3, 12]), 7)])
        block.calls.append(len(c) + 1)
        c += b"\xe8\0\0\0\0"
    elif kind < 14:  # cmp r64, imm8 / test r64, r64, then a short conditional jump
        if rng.randrange(2):
            c += bytes([rex(1, 0, r1), 0x83, modrm(3, 7, r1), rng.choice([0, 1, 0x20, 0x2f, 0xff])])
        else:
            c += bytes([rex(1, r1, r1), 0x85, modrm(3, r1, r1)])
        c += bytes([0x70 + rng.choice([4, 5, 0xC, 0xE, 2, 6]), rng.randrange(4, 0x60)])
    elif kind < 15:  # add/sub r64, imm8
        c += bytes([rex(1, 0, r1), 0x83, modrm(3, rng.choice([0, 5]), r1), rng.choice([1, 8, 16, 24, 0x20])])
    elif kind < 16:  # movzx eax, byte [rdi+disp8]
        c += bytes([0x0F, 0xB6, modrm(1, rng.choice([0, 1, 2]), rng.choice([6, 7])), rng.randrange(0, 64)])
    elif kind < 17:  # xor r32, r32
        c += bytes([0x31, modrm(3, r1 & 7, r1 & 7)]) if r1 < 8 else bytes([0x45, 0x31, modrm(3, r1, r1)])
    elif kind < 18:  # call through the import table: call [rip+disp32]
        c += b"\xff\x15"
        block.datarefs.append(len(c))
        c += b"\0\0\0\0"
    elif kind < 19:  # mov r64, [r64+disp8] (a member load)
        c += bytes([rex(1, r1, 7), 0x8B, modrm(1, r1, 7), 8 * rng.randrange(0, 12)])
    else:           # jmp rel32 or jne rel32 further on
        c += b"\xe9" if rng.randrange(2) else b"\x0f\x85"
        c += struct.pack("<i", rng.randrange(0x10, 0x400))


def make_blocks(rng, count):
    blocks = []
    for _ in range(count):
        b = Block()
        for _ in range(rng.randrange(3, 14)):
            random_instruction(rng, b)
        blocks.append(b)
    return blocks


def prologue(rng):
    saved = rng.sample([3, 12, 13, 14, 15], rng.randrange(0, 6))
    code = bytearray(b"\xf3\x0f\x1e\xfa")  # endbr64
    if rng.randrange(3):
        code += b"\x55\x48\x89\xe5"      # push rbp; mov rbp, rsp
    for r in saved:
        code += bytes([0x41, 0x50 + (r & 7)]) if r >= 8 else bytes([0x50 + r])
    frame = rng.choice([0x08, 0x18, 0x28, 0x38, 0x48, 0x58, 0x98, 0x118])
    code += bytes([0x48, 0x83, 0xEC, frame]) if frame < 0x80 else b"\x48\x81\xec" + struct.pack("<I", frame)
    epilogue = bytearray(bytes([0x48, 0x83, 0xC4, frame]) if frame < 0x80 else b"\x48\x81\xc4" + struct.pack("<I", frame))
    for r in reversed(saved):
        epilogue += bytes([0x41, 0x58 + (r & 7)]) if r >= 8 else bytes([0x58 + r])
    epilogue += b"\x5d\xc3" if code[4:5] == b"\x55" else b"\xc3"
    return code, epilogue


def make_x86(seed):
    rng = rng_for(seed, "x86.bin")
    text_size, data_size = 6 * MIB + 512 * 1024, 1536 * 1024
    rela_size, eh_size = 768 * 1024, 512 * 1024
    header_size = 0x1000
    text_base = header_size
    data_base = text_base + text_size

    blocks = make_blocks(rng, 2500)
    picker = ZipfPicker(rng, blocks)
    text = bytearray()
    starts = []
    pack_into = struct.pack_into
    while True:
        start = len(text)
        code, epilogue = prologue(rng)
        body = picker.picks(rng.randrange(2, 12))
        need = len(code) + sum(len(b.code) for b in body) + len(epilogue) + 15
        if start + need > text_size:
            break
        starts.append(start)
        text += code
        for b in body:
            at = len(text)
            text += b.code
            for off in b.calls:
                # Mostly nearby functions, sometimes far ones: as a linker lays them out.
                if len(starts) > 1 and rng.randrange(4):
                    target = starts[max(0, len(starts) - 1 - rng.randrange(1, 40))]
                else:
                    target = starts[rng.randrange(len(starts))]
                pack_into("<i", text, at + off, target - (at + off + 4))
            for off in b.datarefs:
                target = text_size + rng.randrange(data_size) - 8
                pack_into("<i", text, at + off, target - (at + off + 4))
        text += epilogue
        pad = -len(text) % 16
        text += NOPS[pad] if pad < len(NOPS) else b"\xcc" * pad
    text += b"\xcc" * (text_size - len(text))

    # Read-only data: strings (messages, symbol names), each NUL-terminated.
    vocab = make_vocabulary(rng, 3000)
    words = ZipfPicker(rng, vocab)
    data = bytearray()
    while len(data) < data_size:
        kind = rng.randrange(3)
        if kind == 0:
            parts = words.picks(rng.randrange(2, 5))
            s = "_ZN" + "".join("%d%s" % (len(p), p.capitalize()) for p in parts) + "E" + rng.choice(
                ["v", "RKS_", "PKc", "i", "m", "NS_6vectorIS_EE"])
        elif kind == 1:
            s = " ".join(words.picks(rng.randrange(3, 12))).capitalize() + rng.choice([".", ":", " %s", " '%s'\\n"])
        else:
            s = rng.choice(["/", "--", ""]) + "_".join(words.picks(rng.randrange(1, 3)))
        data += s.encode("ascii") + b"\0"
    del data[data_size:]

    # Relocations: (offset, type, addend) with offsets climbing by 8.
    rela = bytearray()
    offset = data_base + data_size
    for _ in range(rela_size // 24):
        offset += 8 * rng.choice([1, 1, 1, 1, 2, 3])
        rela += struct.pack("<QQQ", offset, 8, text_base + starts[rng.randrange(len(starts))])
    rela += b"\0" * (rela_size - len(rela))

    # Unwind records: one short record per function, alike but for the numbers.
    eh = bytearray()
    i = 0
    while len(eh) + 32 <= eh_size:
        f = starts[i % len(starts)]
        eh += struct.pack("<IiI", 28, len(eh) + 4, (f - len(eh)) & 0xFFFFFFFF)
        eh += struct.pack("<I", rng.choice([0x20, 0x40, 0x80, 0x120]))
        eh += bytes([0, 0x41, 0x0E, 0x10, 0x86, 0x02, 0x43, 0x0D, 0x06, rng.choice([0x45, 0x48, 0x4A]),
                     0x8F, 0x03, 0x8E, 0x04, 0, 0])
        i += 1
    eh += b"\0" * (eh_size - len(eh))

    total = header_size + text_size + data_size + rela_size + eh_size
    elf = bytearray(header_size)
    elf[0:16] = b"\x7fELF\x02\x01\x01" + b"\0" * 9
    struct.pack_into("<HHIQQQIHHHHHH", elf, 16, 3, 0x3E, 1, text_base + 0x40, 64, total - 64 * 6,
                     0, 64, 56, 4, 64, 6, 5)
    # Program headers: text (r-x), data (r--), relocations, unwind.
    pos = 64
    for ptype, flags, off, size in [(1, 5, text_base, text_size), (1, 4, data_base, data_size),
                                    (1, 6, data_base + data_size, rela_size),
                                    (0x6474E550, 4, data_base + data_size + rela_size, eh_size)]:
        struct.pack_into("<IIQQQQQQ", elf, pos, ptype, flags, off, off, off, size, size, 0x1000)
        pos += 56
    return bytes(elf + text + data + rela + eh)


# ---- image.rgba -------------------------------------------------------------------

def make_image(seed):
    rng = rng_for(seed, "image.rgba")
    w = h = 1024
    ramp = bytes((i * 255 // (w - 1)) for i in range(w))
    wave = bytes((((i >> 2) & 0xFF) if (i >> 10) % 2 == 0 else 255 - ((i >> 2) & 0xFF)) for i in range(4 * w))
    shapes = []
    for _ in range(40):
        x0, y0 = rng.randrange(w - 64), rng.randrange(h - 64)
        shapes.append((x0, y0, x0 + rng.randrange(16, 200), y0 + rng.randrange(16, 200),
                       bytes([rng.randrange(256), rng.randrange(256), rng.randrange(256), 255])))
    out = bytearray()
    mask = int.from_bytes(b"\x03" * (4 * w), "little")
    for y in range(h):
        row = bytearray(4 * w)
        row[0::4] = ramp
        row[1::4] = bytes([y * 255 // (h - 1)]) * w
        s = (y * 3) % (3 * w)
        row[2::4] = wave[s:s + w]
        row[3::4] = b"\xff" * w
        for x0, y0, x1, y1, colour in shapes:
            if y0 <= y < y1:
                x1 = min(x1, w)
                row[4 * x0:4 * x1] = colour * (x1 - x0)
        noise = rng.getrandbits(32 * w) & mask
        out += (int.from_bytes(row, "little") ^ noise).to_bytes(4 * w, "little")
    return bytes(out)


# ---- audio.pcm --------------------------------------------------------------------

# Pi with 40 decimals, as an integer scaled by 2**60 below: sines from integer
# arithmetic only, so that no libm rounding can change a sample.
PI_DIGITS = 31415926535897932384626433832795028841971
PI_SCALE = 10**40


def sine_table(size, amplitude):
    one = 1 << 60
    pi = PI_DIGITS * one // PI_SCALE
    table = []
    for i in range(size):
        x = 2 * pi * i // size
        if x > pi:
            x -= 2 * pi
        term, total, k = x, x, 1
        while term:
            term = -(term * x // one) * x // one // ((2 * k) * (2 * k + 1))
            total += term
            k += 1
        table.append((total * amplitude + (one >> 1)) >> 60)
    return table


def make_audio(seed):
    rng = rng_for(seed, "audio.pcm")
    frames, rate = 786432, 44100
    bits = 12
    size = 1 << bits
    table = sine_table(size, 8000)
    mask = (1 << 32) - 1
    left = []
    # A scale of fixed-point phase steps (32-bit phase, top bits index the table).
    notes = [int(f * (1 << 32) / rate) for f in (110, 123.47, 130.81, 146.83, 164.81, 196, 220, 246.94, 261.63,
                                                   293.66, 329.63, 392, 440)]
    while len(left) < frames:
        length = min(frames - len(left), rng.choice([2205, 4410, 6615, 8820, 11025, 22050]))
        if rng.randrange(5) == 0:  # a rest: silence, where only the noise is left
            left += [0] * length
            continue
        step = rng.choice(notes)
        gain = rng.randrange(96, 256)
        attack = min(length, 441)
        release = min(length - attack, length // 3)
        sustain = length - attack - release
        env = ([gain * i // attack for i in range(attack)] + [gain] * sustain +
               [gain * (release - i) // release for i in range(release)])
        shift = 32 - bits
        s1, s2, s3 = step, 2 * step, 3 * step
        t = table
        left += [(t[((s1 * n) & mask) >> shift] + (t[((s2 * n) & mask) >> shift] >> 1) +
                  (t[((s3 * n) & mask) >> shift] >> 2)) * e >> 8 for n, e in zip(range(length), env)]
    noise = rand_bytes(rng, 2 * frames)
    delay = 37
    right = [0] * delay + left[:-delay]
    samples = [0] * (2 * frames)
    # Noise of a few steps, as a recording's floor.
    samples[0::2] = [v + (n & 7) - 4 for v, n in zip(left, noise[0::2])]
    samples[1::2] = [(3 * r + v) // 4 + (n & 7) - 4 for r, v, n in zip(right, left, noise[1::2])]
    return b"".join(struct.pack("<%dh" % 4096, *samples[i:i + 4096]) for i in range(0, len(samples), 4096))


# ---- repetitive.bin, random.bin ---------------------------------------------------

def make_repetitive(seed):
    return rand_bytes(rng_for(seed, "repetitive.bin"), 1024) * 4096


def make_random(seed):
    return rand_bytes(rng_for(seed, "random.bin"), 2 * MIB)


# ---- db.sqlite --------------------------------------------------------------------

def make_db(seed, folder):
    try:
        import sqlite3
    except ImportError:
        sys.exit("make-bench-corpus: this Python has no sqlite3 module; db.sqlite cannot be made")
    rng = rng_for(seed, "db.sqlite")
    words = ZipfPicker(rng, make_vocabulary(rng, 4000))
    fd, path = tempfile.mkstemp(prefix="db-", suffix=".tmp", dir=folder)
    os.close(fd)
    os.remove(path)
    try:
        con = sqlite3.connect(path, isolation_level=None)
        con.execute("PRAGMA page_size = 4096")
        con.execute("PRAGMA journal_mode = OFF")
        con.execute("PRAGMA auto_vacuum = NONE")
        con.execute("BEGIN")
        con.execute("CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT NOT NULL, category INTEGER NOT NULL, "
                    "price REAL NOT NULL, quantity INTEGER NOT NULL, added TEXT NOT NULL, note TEXT)")
        rows = []
        for i in range(1, 40001):
            name = "-".join(words.picks(rng.randrange(1, 4)))
            added = "%04d-%02d-%02d %02d:%02d:%02d" % (rng.randrange(2018, 2026), rng.randrange(1, 13),
                                                       rng.randrange(1, 29), rng.randrange(24), rng.randrange(60),
                                                       rng.randrange(60))
            note = None if rng.randrange(4) == 0 else " ".join(words.picks(rng.randrange(2, 14)))
            rows.append((i, name, rng.randrange(1, 60), rng.randrange(50, 500000) / 100,
                         rng.randrange(0, 1000), added, note))
        con.executemany("INSERT INTO item VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
        con.execute("CREATE INDEX item_by_category ON item (category, name)")
        con.execute("COMMIT")
        con.close()
        with open(path, "rb") as f:
            data = bytearray(f.read())
    finally:
        if os.path.exists(path):
            os.remove(path)
    # Bytes 96..99 hold the version of the SQLite library that wrote the file;
    # a fixed value keeps the file the same whichever library made it.
    struct.pack_into(">I", data, 96, 3040001)
    return bytes(data)


# ---- src.tar ----------------------------------------------------------------------

MTIME = 1767225600  # 2026-01-01 00:00:00 UTC


def tar_header(name, size, mode, typeflag):
    h = bytearray(512)

    def put(offset, length, value):
        h[offset:offset + len(value)] = value[:length]

    put(0, 100, name.encode("ascii"))
    put(100, 8, b"%07o\0" % mode)
    put(108, 8, b"%07o\0" % 0)
    put(116, 8, b"%07o\0" % 0)
    put(124, 12, b"%011o\0" % size)
    put(136, 12, b"%011o\0" % MTIME)
    put(148, 8, b" " * 8)
    put(156, 1, typeflag)
    put(257, 6, b"ustar\0")
    put(263, 2, b"00")
    put(265, 32, b"root")
    put(297, 32, b"root")
    put(148, 8, b"%06o\0 " % sum(h))
    return bytes(h)


CPP_TYPES = ["int", "unsigned", "size_t", "bool", "double", "std::string", "std::size_t", "char", "uint32_t",
             "std::vector<int>", "const char*", "int64_t"]


def cpp_file(rng, words, name, header):
    ident = lambda: "_".join(words.picks(rng.randrange(1, 3)))
    camel = lambda: "".join(w.capitalize() for w in words.picks(rng.randrange(1, 3)))
    lines = ["// %s" % name, "//"]
    lines += ["// " + l for l in wrap(" ".join(sentence(words.picks(rng.randrange(8, 20)), rng)
                                                for _ in range(rng.randrange(2, 5))), 76)]
    lines.append("")
    guard = name.upper().replace("/", "_").replace(".", "_") + "_"
    if header:
        lines += ["#ifndef " + guard, "#define " + guard, ""]
    for inc in sorted(set(rng.choice(["<cstddef>", "<cstdint>", "<string>", "<vector>", "<memory>", "<utility>",
                                      "<algorithm>", "<map>", "<optional>"]) for _ in range(rng.randrange(1, 6)))):
        lines.append("#include " + inc)
    lines += ["", "namespace %s {" % words.pick(), ""]
    for _ in range(rng.randrange(2, 9)):
        cls = camel()
        lines += ["/// " + l for l in wrap(sentence(words.picks(rng.randrange(6, 18)), rng), 76)]
        if rng.randrange(3) == 0:
            lines.append("template <typename %s>" % rng.choice(["T", "Tp", "Alloc", "Iter", "Key"]))
        lines += ["class %s {" % cls, " public:"]
        lines.append("  explicit %s(%s %s);" % (cls, rng.choice(CPP_TYPES), ident()))
        lines.append("  ~%s();" % cls)
        for _ in range(rng.randrange(2, 10)):
            fn, t = ident(), rng.choice(CPP_TYPES)
            args = ", ".join("%s %s" % (rng.choice(CPP_TYPES), ident()) for _ in range(rng.randrange(0, 4)))
            if rng.randrange(2):
                lines.append("  %s %s(%s)%s;" % (t, fn, args, rng.choice(["", " const", " noexcept"])))
                continue
            lines.append("  %s %s(%s) {" % (t, fn, args))
            var = ident()
            lines.append("    %s %s = %s;" % (t if t != "const char*" else "auto", var,
                                             rng.choice(["{}", "0", "nullptr", "%s_" % ident()])))
            for _ in range(rng.randrange(1, 8)):
                form = rng.randrange(5)
                if form == 0:
                    lines += ["    if (%s_ %s %d) {" % (ident(), rng.choice(["==", "!=", "<", ">="]),
                                                        rng.randrange(0, 64)),
                              "      %s = %s(%s);" % (var, ident(), var), "    }"]
                elif form == 1:
                    lines += ["    for (std::size_t i = 0; i < %s_.size(); ++i) {" % ident(),
                              "      %s += %s_[i];" % (var, ident()), "    }"]
                elif form == 2:
                    lines.append("    // " + " ".join(words.picks(rng.randrange(3, 10))))
                elif form == 3:
                    lines.append("    %s_.push_back(%s);" % (ident(), var))
                else:
                    lines.append("    %s = std::move(%s_);" % (var, ident()))
            lines += ["    return %s;" % var, "  }"]
        lines.append("")
        lines.append(" private:")
        for _ in range(rng.randrange(1, 6)):
            lines.append("  %s %s_;" % (rng.choice(CPP_TYPES), ident()))
        lines += ["};", ""]
    lines.append("}  // namespace")
    if header:
        lines += ["", "#endif  // " + guard]
    return ("\n".join(lines) + "\n").encode("ascii")


def make_src_tar(seed):
    rng = rng_for(seed, "src.tar")
    words = ZipfPicker(rng, make_vocabulary(rng, 2500))
    out = bytearray()
    total, target = 0, 4 * MIB
    folders = ["src/", "src/include/", "src/include/detail/", "src/lib/", "src/tools/"]
    for d in folders:
        out += tar_header(d, 0, 0o755, b"5")
    names = set()
    while total < target:
        folder = rng.choice(folders[1:])
        header = "include" in folder
        name = folder + "_".join(words.picks(rng.randrange(1, 3)))[:60] + (".h" if header else ".cc")
        if name in names:
            continue
        names.add(name)
        data = cpp_file(rng, words, name[4:], header)
        if rng.randrange(4) == 0:  # some big files: several chunks of declarations
            data += b"".join(cpp_file(rng, words, name[4:], False) for _ in range(rng.randrange(2, 8)))
        out += tar_header(name, len(data), 0o644, b"0")
        out += data + b"\0" * (-len(data) % 512)
        total += len(data)
    out += b"\0" * 1024
    out += b"\0" * (-len(out) % 10240)
    return bytes(out)


# ---- the corpus -------------------------------------------------------------------

MAKERS = [
    ("text.txt", make_text),
    ("x86.bin", make_x86),
    ("image.rgba", make_image),
    ("audio.pcm", make_audio),
    ("repetitive.bin", make_repetitive),
    ("random.bin", make_random),
    ("db.sqlite", None),
    ("src.tar", make_src_tar),
]


def script_digest():
    with open(os.path.abspath(__file__), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def manifest_header(seed):
    return "# KORVA benchmark corpus: tools/make-bench-corpus.py %s, seed %d\n" % (script_digest(), seed)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def up_to_date(folder, seed):
    """The folder holds this script's corpus for this seed, every file as listed."""
    try:
        with open(os.path.join(folder, "MANIFEST.txt"), encoding="ascii") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError):
        return False
    if not lines or lines[0] + "\n" != manifest_header(seed):
        return False
    listed = [l.split() for l in lines if l and not l.startswith("#")]
    if sorted(e[2] for e in listed if len(e) == 3) != sorted(n for n, _ in MAKERS):
        return False
    for size, digest, name in listed:
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.getsize(path) != int(size) or sha256_of(path) != digest:
            return False
    return True


def main():
    parser = argparse.ArgumentParser(description="Makes the RefPack benchmark corpus.")
    parser.add_argument("folder", nargs="?", default="bench-corpus")
    parser.add_argument("--seed", type=int, default=1, help="the seed every file is drawn from (default 1)")
    args = parser.parse_args()
    folder = args.folder
    os.makedirs(folder, exist_ok=True)
    if up_to_date(folder, args.seed):
        print("bench corpus in %s is up to date" % folder)
        return 0
    # Every regular file in the folder is benchmarked: refuse a folder that
    # holds anything else rather than mix it in or delete it.
    ours = {n for n, _ in MAKERS} | {"MANIFEST.txt"}
    for n in os.listdir(folder):
        # Left by a run that was stopped part-way.
        if n.endswith(".tmp") and (n[:-4] in ours or n.startswith("db-")):
            os.remove(os.path.join(folder, n))
    strangers = [n for n in sorted(os.listdir(folder)) if n not in ours]
    if strangers:
        sys.exit("make-bench-corpus: %s holds other files (%s); give an empty folder or a corpus folder"
                 % (folder, ", ".join(strangers[:5])))
    manifest = os.path.join(folder, "MANIFEST.txt")
    if os.path.exists(manifest):
        os.remove(manifest)
    entries = []
    for name, maker in MAKERS:
        data = make_db(args.seed, folder) if maker is None else maker(args.seed)
        if len(data) >= LIMIT:
            sys.exit("make-bench-corpus: %s is %d bytes, too large for RefPack" % (name, len(data)))
        tmp = os.path.join(folder, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(folder, name))
        entries.append((len(data), hashlib.sha256(data).hexdigest(), name))
    total = sum(e[0] for e in entries)
    with open(manifest + ".tmp", "w", encoding="ascii", newline="\n") as f:
        f.write(manifest_header(args.seed))
        f.write("# bytes sha256 file\n")
        for size, digest, name in entries:
            f.write("%d %s %s\n" % (size, digest, name))
        f.write("# %d bytes in %d files\n" % (total, len(entries)))
    os.replace(manifest + ".tmp", manifest)
    print("bench corpus: %d bytes in %d files, in %s" % (total, len(entries), folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
