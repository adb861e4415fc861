#!/usr/bin/python3
"""Checks the code signature of a thin Mach-O file, as macOS's kernel does
before it runs an arm64 program: the file has an LC_CODE_SIGNATURE whose
blob is an embedded signature holding a CodeDirectory, and every page hash
the CodeDirectory lists matches the file's bytes.

    macho_signature.py FILE

Prints "signed ad hoc, N pages of P bytes, SHA-256" (or the flags that are
there) and exits 0; prints the fault and exits 1 otherwise.
"""

import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_ADHOC = 0x2
HASHES = {1: ("sha1", 20), 2: ("sha256", 32), 3: ("sha256", 20), 4: ("sha384", 48)}


def fail(text):
    print(text)
    sys.exit(1)


def signature_blob(data):
    magic, _cpu, _sub, _ftype, ncmds, _size, _flags, _res = struct.unpack_from("<IiiIIIII", data)
    if magic != MH_MAGIC_64:
        fail("not a thin 64-bit Mach-O file")
    offset = 32
    for _ in range(ncmds):
        cmd, cmdsize = struct.unpack_from("<II", data, offset)
        if cmd == LC_CODE_SIGNATURE:
            dataoff, datasize = struct.unpack_from("<II", data, offset + 8)
            return dataoff, data[dataoff:dataoff + datasize]
        offset += cmdsize
    fail("no LC_CODE_SIGNATURE: the file is not signed")


def main():
    data = open(sys.argv[1], "rb").read()
    sigoff, blob = signature_blob(data)
    magic, _length, count = struct.unpack_from(">III", blob)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        fail("the signature is not an embedded signature (magic %#x)" % magic)
    directory = None
    for i in range(count):
        slot, off = struct.unpack_from(">II", blob, 12 + 8 * i)
        if slot == CSSLOT_CODEDIRECTORY:
            directory = off
    if directory is None:
        fail("the signature holds no CodeDirectory")
    (magic, _length, _version, flags, hash_offset, _ident, _special, code_slots,
     code_limit, hash_size, hash_type, _platform, page_log2) = struct.unpack_from(
        ">IIIIIIIIIBBBB", blob, directory)
    if magic != CSMAGIC_CODEDIRECTORY:
        fail("bad CodeDirectory magic %#x" % magic)
    if hash_type not in HASHES or HASHES[hash_type][1] != hash_size:
        fail("unknown hash type %d (size %d)" % (hash_type, hash_size))
    if code_limit != sigoff:
        fail("the signature covers %d bytes, the code ends at %d" % (code_limit, sigoff))
    page = 1 << page_log2
    if code_slots != (code_limit + page - 1) // page:
        fail("%d page hashes for %d bytes in pages of %d" % (code_slots, code_limit, page))
    name = HASHES[hash_type][0]
    for i in range(code_slots):
        start = directory + hash_offset + i * hash_size
        want = blob[start:start + hash_size]
        got = hashlib.new(name, data[i * page:min((i + 1) * page, code_limit)]).digest()[:hash_size]
        if got != want:
            fail("page %d of the code does not match its hash in the signature" % i)
    kind = "ad hoc" if flags & CS_ADHOC else "with flags %#x" % flags
    print("signed %s, %d pages of %d bytes, %s" % (kind, code_slots, page, name.upper()))


if __name__ == "__main__":
    main()
