#!/usr/bin/env python3
"""Independent reference for the encryption formats, on Debian's python3-cryptography
(AES-GCM) and python3-mnemonic (BIP-39). Reads a JSON list of requests on stdin and
writes a JSON list of answers; byte values are hex.

  {"op": "open_blob", "key", "blob"}          -> {"plain"} or {"error"}
  {"op": "seal_blob", "key", "plain"}         -> {"blob"}
  {"op": "open_stream", "key", "sealed"}      -> {"plain"} or {"error"}
  {"op": "seal_stream", "key", "plain"}       -> {"sealed"}
  {"op": "mnemonic", "entropy"}               -> {"words"}
  {"op": "hkdf", "key", "info", "length"}     -> {"okm"} (SHA-256, no salt)
"""
import json
import os
import struct
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from mnemonic import Mnemonic

SEGMENT = 1 << 20


def open_blob(key, blob):
    if not blob or blob[0] != 1 or len(blob) < 29:
        raise ValueError("bad blob")
    return AESGCM(key).decrypt(blob[1:13], blob[13:], None)


def seal_blob(key, plain):
    nonce = os.urandom(12)
    return b"\x01" + nonce + AESGCM(key).encrypt(nonce, plain, None)


def open_stream(key, sealed):
    if len(sealed) < 9 or sealed[0] != 1:
        raise ValueError("bad header")
    prefix, at, segments = sealed[1:9], 9, []
    while at < len(sealed):
        (length,) = struct.unpack(">I", sealed[at:at + 4])
        body = sealed[at + 4:at + 4 + length]
        if len(body) != length or length < 16 or length > 0x100010:
            raise ValueError("bad segment")
        segments.append(body)
        at += 4 + length
    if not segments:
        raise ValueError("no segments")
    aes = AESGCM(key)
    out = b""
    for i, body in enumerate(segments):
        last = i == len(segments) - 1
        out += aes.decrypt(prefix + struct.pack(">I", i), body, b"\x01" if last else b"\x00")
    return out


def seal_stream(key, plain):
    prefix = os.urandom(8)
    aes = AESGCM(key)
    pieces = [plain[i:i + SEGMENT] for i in range(0, len(plain) - len(plain) % SEGMENT, SEGMENT)]
    pieces.append(plain[len(pieces) * SEGMENT:])
    out = b"\x01" + prefix
    for i, piece in enumerate(pieces):
        last = i == len(pieces) - 1
        body = aes.encrypt(prefix + struct.pack(">I", i), piece, b"\x01" if last else b"\x00")
        out += struct.pack(">I", len(body)) + body
    return out


def answer(request):
    op = request["op"]
    h = lambda name: bytes.fromhex(request[name])
    try:
        if op == "open_blob":
            return {"plain": open_blob(h("key"), h("blob")).hex()}
        if op == "seal_blob":
            return {"blob": seal_blob(h("key"), h("plain")).hex()}
        if op == "open_stream":
            return {"plain": open_stream(h("key"), h("sealed")).hex()}
        if op == "seal_stream":
            return {"sealed": seal_stream(h("key"), h("plain")).hex()}
        if op == "mnemonic":
            return {"words": Mnemonic("english").to_mnemonic(h("entropy"))}
        if op == "hkdf":
            kdf = HKDF(algorithm=hashes.SHA256(), length=request["length"], salt=None, info=h("info"))
            return {"okm": kdf.derive(h("key")).hex()}
    except (InvalidTag, ValueError) as e:
        return {"error": type(e).__name__}
    raise SystemExit("unknown op " + op)


def main():
    requests = json.load(sys.stdin)
    json.dump([answer(r) for r in requests], sys.stdout)


if __name__ == "__main__":
    main()
